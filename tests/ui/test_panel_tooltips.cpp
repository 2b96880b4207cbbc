// The panel's tooltips on the Xvfb display, opened as the pointer rests on a line: outside text
// (a window's title, a server's text) in them shows as it is, they follow their text while open,
// and they open while another window is the active one, as the terminal is beside the panel.
#include "app/main_window.h"
#include "settings/config.h"
#include "support/test_home.h"
#include "ui/eliding_label.h"
#include "ui/notice_list.h"
#include "ui/panel_text.h"
#include "ui_driver.h"

#include <QApplication>
#include <QCursor>
#include <QPushButton>
#include <QToolTip>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
// Rendered as markup, it is big and green.
const QString kTitle = u"<b><font size=7 color=green>BUY NOW</font></b> & <i>hold</i>"_s;

// The tooltip that is open now, as Qt draws it.
QLabel* openToolTip() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"qtooltip_label"_s && widget->isVisible())
            return qobject_cast<QLabel*>(widget);
    }
    return nullptr;
}

// What the open tooltip says to the eye.
QString shownText(const QLabel* tip) {
    return tip ? ui_driver::toolTipShown(tip->text()) : u"(no tooltip open)"_s;
}

int greenPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            count += pixel.green() > 96 && pixel.green() > 2 * std::max(pixel.red(), pixel.blue());
        }
    }
    return count;
}

// Opens the tooltip of widget as a rest of the pointer at its middle does.
void openToolTipOf(QWidget* widget) {
    const QPoint middle = widget->rect().center();
    QHelpEvent rest(QEvent::ToolTip, middle, widget->mapToGlobal(middle));
    QCoreApplication::sendEvent(widget, &rest);
}

} // namespace

class TestPanelToolTips : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> m_box;
    NoticeList* m_notices = nullptr;
    ElidingLabel* m_label = nullptr;

private Q_SLOTS:
    void init() {
        m_box = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(m_box.get());
        m_notices = new NoticeList;
        m_notices->addLine(u"first"_s, Qt::red);
        m_notices->addLine(u"second"_s, Qt::darkYellow);
        column->addWidget(m_notices);
        m_label = new ElidingLabel;
        column->addWidget(m_label);
        m_box->setFixedWidth(220); // narrow: the label elides, so its tooltip has the whole text
        m_box->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_box.get()));
    }

    void cleanup() {
        QToolTip::hideText();
        QTRY_VERIFY(!openToolTip());
        m_box.reset();
    }

    void outsideTextShowsAsItIs_data() {
        QTest::addColumn<QString>("widget");
        QTest::newRow("the notices' line") << u"notices"_s;
        QTest::newRow("a label cut short") << u"label"_s;
    }

    // A window's title with markup, in a notice and in a label too narrow for it: the tooltip
    // shows the characters, not big green text.
    void outsideTextShowsAsItIs() {
        QFETCH(QString, widget);
        const QString sight = u"Nothing sent: the chart window '"_s + kTitle + u"' is minimised"_s;
        QWidget* owner = m_label;
        QString expected = sight;
        if (widget == u"notices"_s) {
            m_notices->setText(u"first"_s, sight);
            m_notices->setText(u"second"_s, u"The server said: "_s + kTitle);
            owner = m_notices;
            expected = sight + u'\n' + u"The server said: "_s + kTitle;
        } else {
            m_label->setText(sight);
        }
        openToolTipOf(owner);
        QTRY_VERIFY(openToolTip());
        QCOMPARE(shownText(openToolTip()), expected);
        QTRY_COMPARE(greenPixels(ui_driver::rendered(openToolTip())), 0);
    }

    // A notice that changes while the pointer rests on the line changes in the open tooltip; when
    // only one notice is left there is nothing more to tell, and it closes.
    void followsItsTextWhileOpen() {
        m_notices->setText(u"first"_s, u"No reply from the server for 31 s"_s);
        m_notices->setText(u"second"_s, u"The journal cannot be written"_s);
        openToolTipOf(m_notices);
        QTRY_VERIFY(openToolTip());
        QCOMPARE(shownText(openToolTip()),
                 u"No reply from the server for 31 s\nThe journal cannot be written"_s);

        m_notices->setText(u"first"_s, u"No reply from the server for 32 s"_s);
        QTRY_COMPARE(shownText(openToolTip()),
                     u"No reply from the server for 32 s\nThe journal cannot be written"_s);
        m_notices->setText(u"second"_s, QString());
        QTRY_VERIFY(!openToolTip());

        m_label->setText(u"Nothing sent: the chart window 'EURUSD,H1' is minimised (for 5 s)"_s);
        openToolTipOf(m_label);
        QTRY_VERIFY(openToolTip());
        m_label->setText(u"Nothing sent: the chart window 'EURUSD,H1' is minimised (for 6 s)"_s);
        QTRY_COMPARE(shownText(openToolTip()),
                     u"Nothing sent: the chart window 'EURUSD,H1' is minimised (for 6 s)"_s);
    }

    // With another window active, the pointer resting on one of the panel's buttons still opens
    // its tooltip.
    void opensWhileAnotherWindowIsActive() {
        MainWindow window;
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.move(0, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QWidget terminal;
        terminal.setGeometry(700, 0, 200, 200);
        terminal.show();
        terminal.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&terminal));
        QVERIFY(!window.isActiveWindow());

        QPushButton* history = ui_driver::find<QPushButton>(&window, u"History\u2026"_s);
        QVERIFY(history);
        QVERIFY(!history->toolTip().isEmpty());
        QCursor::setPos(history->mapToGlobal(history->rect().center() + QPoint(1, 0)));
        QCursor::setPos(history->mapToGlobal(history->rect().center()));
        QTRY_VERIFY_WITH_TIMEOUT(openToolTip(), kWaitMs);
        QCOMPARE(shownText(openToolTip()), history->toolTip());
        QVERIFY(terminal.isActiveWindow());
    }
};

SOVRA_TEST_MAIN(QApplication, TestPanelToolTips)
#include "test_panel_tooltips.moc"
