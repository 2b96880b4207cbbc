// Capture on a real Wayland desktop: headless sway with the real portal frontend and its wlr and
// GTK backends, all started by support/wayland-desktop-session. The desktop shows nothing but its
// solid background (SOVRA_DESKTOP_BACKGROUND), SOVRA_DESKTOP_SIZE pixels large.
#include "capture/capture_service.h"
#include "screen/portal/portal_screen_source.h"
#include "screen/portal/portal_screenshot.h"
#include "screen/screen_backend.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/stdout_capture.h"
#include "support/test_home.h"
#include "support/worker_call.h"

#include <QColor>
#include <QFileInfo>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

QRgb background() {
    return QColor(qEnvironmentVariable("SOVRA_DESKTOP_BACKGROUND")).rgb();
}

QSize desktopSize() {
    const QStringList sides = qEnvironmentVariable("SOVRA_DESKTOP_SIZE").split(u'x');
    return sides.size() == 2 ? QSize(sides[0].toInt(), sides[1].toInt()) : QSize();
}

// The first pixel of image that is not the desktop's background, or empty.
QString offBackground(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if ((image.pixel(x, y) | 0xff000000) != background())
                return u"pixel %1,%2 is %3"_s.arg(x).arg(y).arg(image.pixel(x, y), 0, 16);
        }
    }
    return {};
}

// The backend of this machine's wlr portal always writes its pictures to this file.
const QString kWlrPictureFile = u"/tmp/out.png"_s;

} // namespace

class TestWaylandDesktopCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (!qEnvironmentVariableIsSet("SOVRA_DESKTOP_BACKGROUND"))
            QSKIP("runs inside support/wayland-desktop-session");
        QVERIFY(desktopSize().isValid());
    }

    void screenshotShowsTheDesktopAndLeavesNoFile() {
        const auto taken =
            callOnWorker([] { return PortalScreenshot::take(QDBusConnection::sessionBus(), 30s); });
        if (const auto* error = std::get_if<PortalError>(&taken))
            QFAIL(qPrintable(error->description));
        const QImage picture = std::get<QImage>(taken);
        QCOMPARE(picture.size(), desktopSize());
        QCOMPARE(picture.pixel(picture.rect().center()) | 0xff000000, background());
        QVERIFY(!QFileInfo::exists(kWlrPictureFile));
    }

    // The session type picks the portal, Start's probe passes through it, and grabs are cut from
    // whatever the portal can give here: this desktop has no GPU, so its ScreenCast cannot stream
    // and the grabs come from screenshots.
    void captureLoopGrabsTheRegionThroughThePortal() {
        StdoutCapture console;
        const std::unique_ptr<ScreenSource> chosen = createScreenSource();
        QVERIFY(dynamic_cast<PortalScreenSource*>(chosen.get()));
        QVERIFY2(console.text().contains("Screen capture: desktop portal, as this is a Wayland "
                                         "session"),
                 console.text().constData());

        auto source = std::make_shared<PortalScreenSource>();
        CaptureService capture(source);
        SecretStore secrets(u"sovra-capture-wayland-test"_s, u"api_key"_s);
        Config config(secrets);
        config.setIntervalSec(3600);
        capture.startCapture(config, QRectF(0, 0, 10, 10));
        QTRY_VERIFY_WITH_TIMEOUT(console.text().contains("Screen recording permission"), 60000);
        capture.stopCapture();
        QVERIFY2(console.text().contains("Screen recording permission granted: 1 displays") &&
                     console.text().contains("using the portal's screenshots instead"),
                 console.text().constData());
        QVERIFY2(capture.errorMessage().isEmpty(), qPrintable(capture.errorMessage()));

        const DisplayList listed = callOnWorker([&] { return source->displays(); });
        if (const auto* error = std::get_if<ScreenError>(&listed))
            QFAIL(qPrintable(error->description));
        const DisplayInfo display = std::get<QList<DisplayInfo>>(listed).first();
        QCOMPARE(display.geometry.size(), desktopSize());

        const QRectF rect(101.5, 57.25, 64, 48);
        const GrabResult grabbed = callOnWorker([&] {
            return source->grab(display, rect, {32, 24});
        });
        if (const auto* error = std::get_if<ScreenError>(&grabbed))
            QFAIL(qPrintable(error->description));
        const QImage image = std::get<QImage>(grabbed);
        QCOMPARE(image.size(), QSize(32, 24));
        const QString stray = offBackground(image);
        QVERIFY2(stray.isEmpty(), qPrintable(stray));
        QVERIFY(!QFileInfo::exists(kWlrPictureFile));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestWaylandDesktopCapture)

#include "test_wayland_desktop_capture.moc"
