// Picking the region in a window shared through the desktop portal, as on a Wayland desktop where
// the program cannot see other windows: against the real portal frontend, PipeWire and the fake
// backend of screen/portal/portal-session, which shares a window of a known picture. "Pick a
// Window…" asks for the window, the picker shows its picture, a drag there stores the rectangle in
// that window, and Start uploads that part of the window's stream.
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "screen/portal/portal_screen_source.h"
#include "settings/config.h"
#include "settings/window_identity.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "ui/content_view.h"
#include "ui/region_picker.h"
#include "ui/region_picker_window.h"
#include "ui_driver.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace ui_driver;

namespace {

constexpr int kWaitMs = 20000;

// The window the fake backend shares, as it wrote it down.
QImage sharedWindowPicture() {
    const QString state = qEnvironmentVariable("SOVRA_PORTAL_STATE");
    QFile pixels(state + u"/window.bgrx"_s);
    QFile size(state + u"/window.size"_s);
    if (!pixels.open(QIODevice::ReadOnly) || !size.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> sides = size.readAll().trimmed().split('x');
    const QByteArray bytes = pixels.readAll();
    QImage picture(sides.value(0).toInt(), sides.value(1).toInt(), QImage::Format_RGB32);
    if (picture.isNull() || bytes.size() != picture.sizeInBytes())
        return {};
    std::memcpy(picture.bits(), bytes.constData(), size_t(bytes.size()));
    return picture;
}

} // namespace

class TestSharedWindowPick : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRegionPickedOnTheSharedWindowIsSentFromIt() {
        const QImage window = sharedWindowPicture();
        QVERIFY(!window.isNull());
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        auto source = std::make_shared<PortalScreenSource>();
        ChartSet charts(source, windowSystemScreenLister());
        CaptureSession& session = charts.chart(0);
        ContentView panel(charts);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        retype(find<QLineEdit>(&panel, u"Server URL"_s), server.baseUrl().toString());
        retype(find<QLineEdit>(&panel, u"Account ID"_s), u"acct-7"_s);
        retype(find<QLineEdit>(&panel, u"API Key"_s), testApiKey());
        retype(find<QLineEdit>(&panel, u"Interval"_s), u"0.5"_s);
        QTest::keyClick(find<QLineEdit>(&panel, u"Interval"_s), Qt::Key_Return);

        click(find<QAbstractButton>(&panel, u"Pick a Window\u2026"_s));
        QTRY_VERIFY_WITH_TIMEOUT(panel.picker(), kWaitMs);
        const QList<RegionPickerWindow*> pickers = panel.picker()->windows();
        QCOMPARE(pickers.size(), 1);
        RegionPickerWindow* picker = pickers.first();
        QVERIFY(QTest::qWaitForWindowExposed(picker));
        // The window's picture at its top-left, one pixel a point.
        QCOMPARE(picker->picture().copy(window.rect()), window);

        QTest::mousePress(picker, Qt::LeftButton, {}, QPoint(20, 15));
        QTest::mouseMove(picker, QPoint(60, 40));
        QTest::mouseMove(picker, QPoint(120, 75));
        QCOMPARE(picker->readoutText(), u"100 \u00D7 60 in the shared window"_s);
        QTest::mouseRelease(picker, Qt::LeftButton, {}, QPoint(120, 75));
        QTRY_VERIFY_WITH_TIMEOUT(!panel.picker(), kWaitMs);

        const Config& config = session.config();
        QCOMPARE(config.regionRect(), QRectF(20, 15, 100, 60));
        const auto stored = readWindowIdentity(config.regionWindow().value_or(QString()));
        QVERIFY(std::holds_alternative<WindowIdentity>(stored));
        QCOMPARE(std::get<WindowIdentity>(stored).system, WindowIdentity::System::Portal);
        QCOMPARE(label(&panel, u"regionWindow"_s)->text(), u"In the shared window"_s);

        click(find<QAbstractButton>(&panel, u"Start"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!server.received().isEmpty(), kWaitMs);
        click(find<QAbstractButton>(&panel, u"Stop"_s));
        QCOMPARE(pictures::uploadedImage(server.received().first().body)
                     .convertToFormat(QImage::Format_RGB32),
                 window.copy(QRect(20, 15, 100, 60)));
        QCOMPARE(session.capture().errorMessage(), QString());
    }
};

SOVRA_TEST_MAIN(QApplication, TestSharedWindowPick)
#include "test_shared_window_pick.moc"
