// The colour guide as drawn on the Xvfb display, and opened from a real panel whose "Color Guide"
// button also loads the pair registry from the local analysis server on 127.0.0.1.
#include "bridge/trade_bridge.h"
#include "capture/capture_service.h"
#include "local_analysis_server.h"
#include "settings/config.h"
#include "support/test_home.h"
#include "ui/color_guide_view.h"
#include "ui/content_view.h"
#include "ui/swatch.h"
#include "ui_driver.h"

#include <QApplication>
#include <QGroupBox>
#include <QRegularExpression>
#include <QtTest>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using namespace ui_driver;

namespace {

constexpr int kWaitMs = 20000;

// "BB34 Upper = White (#FFFFFF)": the colour by its name and by its code, which must agree.
struct NamedColour {
    QColor byName;
    QColor byCode;
};

std::optional<NamedColour> namedColour(const QString& text) {
    static const QRegularExpression shape(uR"(^.+ = (\w+) \((#[0-9A-Fa-f]{6})\)$)"_s);
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return NamedColour{QColor::fromString(match.captured(1)),
                       QColor::fromString(match.captured(2))};
}

} // namespace

class TestColorGuideView : public QObject {
    Q_OBJECT

    // The rows of a group as they appear on the screen, top to bottom: each swatch with the text
    // drawn beside it and the colour the swatch is painted in.
    struct Row {
        QString text;
        QColor painted;
        QSize size;
    };
    static QList<Row> rowsOf(const QWidget* guide, const QString& title) {
        const QGroupBox* group = nullptr;
        for (const QGroupBox* box : guide->findChildren<QGroupBox*>()) {
            if (box->title() == title && box->isVisible())
                group = box;
        }
        if (!group)
            return {};
        QList<Swatch*> swatches = group->findChildren<Swatch*>();
        std::sort(swatches.begin(), swatches.end(),
                  [](const Swatch* a, const Swatch* b) { return a->y() < b->y(); });
        QList<Row> rows;
        for (Swatch* swatch : swatches) {
            QString beside;
            for (const QLabel* text : group->findChildren<QLabel*>()) {
                const QRect box = text->geometry();
                const int middle = swatch->geometry().center().y();
                if (text->isVisible() && box.top() <= middle && middle <= box.bottom() &&
                    box.left() > swatch->geometry().right())
                    beside = text->text();
            }
            const QImage painted = rendered(swatch);
            rows.append({beside, painted.pixelColor(painted.rect().center()), swatch->size()});
        }
        return rows;
    }

    // Every swatch is painted in the colour its text names, by name and by code alike.
    static void verifyRows(const QWidget* guide, const QString& title, qsizetype count) {
        const QList<Row> rows = rowsOf(guide, title);
        QCOMPARE(rows.size(), count);
        for (const Row& row : rows) {
            const std::optional<NamedColour> named = namedColour(row.text);
            QVERIFY2(named, qPrintable(u"no colour named in \""_s + row.text + u'"'));
            QVERIFY2(named->byName.isValid() && named->byName == named->byCode,
                     qPrintable(row.text));
            QCOMPARE(row.painted.name(), named->byCode.name());
            QCOMPARE(row.size, QSize(30, 20));
        }
    }

    static bool showsText(const QWidget* root, const QString& text) {
        for (const QLabel* label : root->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == text)
                return true;
        }
        return false;
    }

    static void verifyContent(QWidget* guide) {
        QCOMPARE(guide->size(), QSize(500, 600));
        QVERIFY(showsText(guide, u"MT5 Legacy color guide (optional)"_s));
        QVERIFY(
            showsText(guide, u"For SOVRA to work correctly, set these indicator colors in MT5:"_s));
        QVERIFY(showsText(guide, u"Make sure these colors match your MT5 chart exactly!"_s));
        verifyRows(guide, u"Main Window"_s, 6);
        verifyRows(guide, u"RSI Window"_s, 5);
        QVERIFY(find<QAbstractButton>(guide, u"Close"_s));
    }

private Q_SLOTS:
    void init() { TestHome::clearSettings(); }

    void rowsAndSwatches() {
        ColorGuideView guide;
        guide.show();
        QVERIFY(QTest::qWaitForWindowExposed(&guide));
        verifyContent(&guide);
        // The rows sit inside the scrolling area, whole: nothing is cut off at its edges.
        const QWidget* last = guide.findChildren<QLabel*>().last();
        QVERIFY(last->visibleRegion().boundingRect() == last->rect());
    }

    void openedFromThePanelLoadsTheRegistry() {
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        Config config;
        config.setServerURL(server.baseUrl().toString());
        ContentView panel;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QLabel* summary = label(&panel, u"registrySummary"_s);
        QVERIFY(summary->isHidden());

        click(find<QAbstractButton>(&panel, u"Color Guide"_s));
        ColorGuideView* first = panel.colorGuide();
        QVERIFY(first);
        QTRY_VERIFY(first->isVisible());
        QCOMPARE(first->windowModality(), Qt::WindowModal);
        QCOMPARE(first->parentWidget(), panel.window());
        verifyContent(first);

        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 1, kWaitMs);
        QCOMPARE(server.received().first().path, QByteArray("/api/registry/pairs"));
        QTRY_VERIFY_WITH_TIMEOUT(!summary->isHidden(), kWaitMs);
        QCOMPARE(summary->text(), panel.capture().bridge().registrySummary());
        QVERIFY(summary->text().startsWith(u"Registry HTTP 200"_s));

        QPointer<ColorGuideView> closing(first);
        click(find<QAbstractButton>(first, u"Close"_s));
        QTRY_VERIFY(!closing); // gone, not merely hidden
        QVERIFY(!panel.colorGuide());

        click(find<QAbstractButton>(&panel, u"Color Guide"_s));
        QVERIFY(panel.colorGuide());
        QTRY_VERIFY(panel.colorGuide()->isVisible());
        verifyContent(panel.colorGuide());
        QTRY_COMPARE_WITH_TIMEOUT(server.received().size(), 2, kWaitMs); // a load per press
        panel.colorGuide()->close();
    }
};

SOVRA_TEST_MAIN(QApplication, TestColorGuideView)
#include "test_color_guide_view.moc"
