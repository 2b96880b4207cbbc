// Capture on a real Wayland desktop: headless sway with the real portal frontend and its wlr and
// GTK backends, all started by support/wayland-desktop-session. The desktop shows nothing but its
// solid background (SOVRA_DESKTOP_BACKGROUND), SOVRA_DESKTOP_SIZE pixels large, and whatever
// window the program opens on it.
#include "capture/capture_service.h"
#include "local_analysis_server.h"
#include "screen/portal/portal_screen_source.h"
#include "screen/portal/portal_screenshot.h"
#include "screen/screen_backend.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "support/keyring.h"
#include "support/stdout_capture.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "support/worker_call.h"

#include <QColor>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>
#include <csignal>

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

// The windows sway shows, as its tree gives them: "app_id shell" by the pid of their client.
QMap<qint64, QString> swayViews() {
    QProcess swaymsg;
    swaymsg.start(u"swaymsg"_s, {u"-t"_s, u"get_tree"_s, u"-r"_s});
    if (!swaymsg.waitForFinished(10000) || swaymsg.exitCode() != 0)
        return {};
    QMap<qint64, QString> views;
    QList<QJsonObject> nodes{QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object()};
    while (!nodes.isEmpty()) {
        const QJsonObject node = nodes.takeLast();
        if (node.contains(u"shell"_s))
            views.insert(node.value(u"pid"_s).toInteger(), node.value(u"app_id"_s).toString() +
                                                               u' ' +
                                                               node.value(u"shell"_s).toString());
        for (const QString& children : {u"nodes"_s, u"floating_nodes"_s}) {
            for (const QJsonValue& child : node.value(children).toArray())
                nodes.append(child.toObject());
        }
    }
    return views;
}

// The PNG picture of one analyze request.
QImage uploadedPicture(const ReceivedRequest& request) {
    const QByteArray marker = "Content-Type: image/png\r\n\r\n";
    const qsizetype start = request.body.indexOf(marker) + marker.size();
    return QImage::fromData(request.body.mid(start, request.body.lastIndexOf("\r\n--") - start),
                            "PNG");
}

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

    // This desktop's ScreenCast (wlr) shares whole outputs only: no window to pick.
    void sharesNoWindowWhereThePortalOffersNone() {
        PortalScreenSource source;
        QVERIFY(!callOnWorker([&] { return source.sharesWindows(); }));
    }

    void programOpensAsANativeWaylandWindowAndUploads_data() {
        QTest::addColumn<QString>("platform");
        QTest::newRow("QT_QPA_PLATFORM=wayland") << u"wayland"_s;
        QTest::newRow("Qt's own choice") << QString();
    }

    // The real program, as `sovra-capture --start` from the desktop's autostart: its window is a
    // Wayland client of its own (the desktop has no X server to fall back on), and it captures
    // through the portal and uploads.
    void programOpensAsANativeWaylandWindowAndUploads() {
        QFETCH(QString, platform);
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        Config config;
        config.setServerURL(server.baseUrl().toString());
        config.setAccountID(u"wayland-account"_s);
        config.setIntervalSec(1);
        config.setRegionDisplay(QString()); // the first display
        config.setRegionScale(0.0);
        // Left of the window, which the desktop puts in its middle: nothing but background.
        const QRect region(10, 300, 100, 80);
        config.setRegionX(region.x());
        config.setRegionY(region.y());
        config.setRegionW(region.width());
        config.setRegionH(region.height());
        Config::waitForSavedSettings(); // the program reads the file
        QVERIFY(keyring::store(SecretStore::programService(), u"api_key"_s, testApiKey()));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"DISPLAY"_s);
        // In a sanitized build: Qt 6.4's Wayland plugin leaves a few of its Wayland objects behind
        // at exit (a bare QWidget leaves the same 928 bytes), from a library unloaded by then, so
        // no suppression can name it. The suites that run the program on X11 check its leaks.
        env.insert(u"ASAN_OPTIONS"_s, env.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
        if (platform.isEmpty())
            env.remove(u"QT_QPA_PLATFORM"_s);
        else
            env.insert(u"QT_QPA_PLATFORM"_s, platform);
        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(SOVRA_CAPTURE_PROGRAM), {u"--start"_s});
        QVERIFY(program.waitForStarted());
        QByteArray output;
        QObject::connect(&program, &QProcess::readyRead, [&] { output += program.readAll(); });
        const auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished(5000);
        });

        QTRY_VERIFY2_WITH_TIMEOUT(swayViews().contains(program.processId()), output.constData(),
                                  30000);
        QCOMPARE(swayViews().value(program.processId()), u"sovra-capture xdg_shell"_s);

        QTRY_VERIFY2_WITH_TIMEOUT(!server.received().isEmpty(), output.constData(), 60000);
        const QImage sent = uploadedPicture(server.received().first());
        QCOMPARE(sent.size(), region.size());
        const QString stray = offBackground(sent.convertToFormat(QImage::Format_RGB32));
        QVERIFY2(stray.isEmpty(), qPrintable(stray));
        QVERIFY2(output.contains("Screen capture: desktop portal, as this is a Wayland session") &&
                     output.contains("Screen recording permission granted: 1 displays"),
                 output.constData());

        ::kill(pid_t(program.processId()), SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 20000);
        output += program.readAll();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                 output.constData());
        QVERIFY(!QFileInfo::exists(kWlrPictureFile));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestWaylandDesktopCapture)

#include "test_wayland_desktop_capture.moc"
