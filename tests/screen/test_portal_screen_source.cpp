// The desktop portal backend against the real xdg-desktop-portal frontend, a real PipeWire daemon
// and a fake portal backend, all started by portal/portal-session (see CMakeLists.txt). Which
// portal interfaces exist differs per run; SOVRA_PORTAL_OFFER names them, and
// SOVRA_PORTAL_SOURCE_TYPES what its ScreenCast can share (monitors, and maybe windows).
#include "capture/capture_service.h"
#include "capture/screen_thread.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "screen/desktop_freeze.h"
#include "screen/portal/portal_request.h"
#include "screen/portal/portal_screen_source.h"
#include "screen/portal/portal_screenshot.h"
#include "settings/config.h"
#include "settings/restore_token_store.h"
#include "settings/secret_store.h"
#include "settings/window_identity.h"
#include "support/keyring.h"
#include "support/stdout_capture.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "support/worker_call.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtTest>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kRefusal = u"Screen sharing was not allowed. Press Start to choose a screen again."_s;
const QString kWindowGone =
    u"The shared window is closed or no longer shared. Pick a window again."_s;
const DisplayInfo kWindow{kSharedWindowDisplay, QRect(0, 0, 300, 180)};

QString stateFile(const QString& name) {
    return QDir(qEnvironmentVariable("SOVRA_PORTAL_STATE")).filePath(name);
}

// What the fake backend was asked, one line per event, since the last clearEvents().
QStringList backendEvents() {
    QFile file(stateFile(u"events"_s));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void clearEvents() {
    QFile::remove(stateFile(u"events"_s));
}

// How the fake backend answers Start and Screenshot: "0", "1", "2" or "silent".
void setAnswer(const QByteArray& answer) {
    QFile file(stateFile(u"answer"_s));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(answer);
}

// The picture the fake screen ("screen") or the fake window ("window") shows, in stream pixels.
QImage pictureOf(const QString& name) {
    QFile file(stateFile(name + u".bgrx"_s));
    QFile sizeFile(stateFile(name + u".size"_s));
    if (!file.open(QIODevice::ReadOnly) || !sizeFile.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> sides = sizeFile.readAll().trimmed().split('x');
    const QByteArray bytes = file.readAll();
    QImage picture(sides.value(0).toInt(), sides.value(1).toInt(), QImage::Format_RGB32);
    if (picture.isNull() || bytes.size() != picture.sizeInBytes())
        return {};
    std::memcpy(picture.bits(), bytes.constData(), size_t(bytes.size()));
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            row[x] |= 0xff000000;
    }
    return picture;
}

QImage screenPicture() {
    return pictureOf(u"screen"_s);
}

QImage windowPicture() {
    return pictureOf(u"window"_s);
}

// Compares a grab with the screen picture: the pixel at (x, y) of grab shows the point
// rect.topLeft() + (x + 0.5, y + 0.5) * rect.size() / grab.size() of a display whose points are
// scale pixels of the picture wide, black outside the picture. Pixels near an edge between two
// colours are left out, as scaling blends them. Empty when all match.
QString compareWithPicture(const QImage& grab, const QImage& picture, const QRectF& rect,
                           double scale) {
    const auto colourAt = [&](double px, double py) {
        const QPoint at(int(std::floor(px)), int(std::floor(py)));
        return picture.rect().contains(at) ? picture.pixel(at) : qRgb(0, 0, 0);
    };
    const double reach = 1.5 * scale * std::max(rect.width() / grab.width(), 1.0);
    int compared = 0;
    for (int y = 0; y < grab.height(); ++y) {
        for (int x = 0; x < grab.width(); ++x) {
            const double px = (rect.x() + (x + 0.5) * rect.width() / grab.width()) * scale;
            const double py = (rect.y() + (y + 0.5) * rect.height() / grab.height()) * scale;
            const QRgb expected = colourAt(px, py);
            bool uniform = true;
            for (double dy : {-reach, 0.0, reach}) {
                for (double dx : {-reach, 0.0, reach})
                    uniform = uniform && colourAt(px + dx, py + dy) == expected;
            }
            if (!uniform)
                continue;
            ++compared;
            const QRgb actual = grab.pixel(x, y);
            if (std::abs(qRed(actual) - qRed(expected)) > 2 ||
                std::abs(qGreen(actual) - qGreen(expected)) > 2 ||
                std::abs(qBlue(actual) - qBlue(expected)) > 2)
                return u"pixel %1,%2 is %3, expected %4"_s.arg(x).arg(y).arg(
                    QString::number(actual, 16), QString::number(expected, 16));
        }
    }
    if (compared < grab.width() * grab.height() / 2)
        return u"only %1 of %2 pixels could be compared"_s.arg(compared).arg(grab.width() *
                                                                             grab.height());
    return {};
}

bool offers(const QString& interface) {
    return qEnvironmentVariable("SOVRA_PORTAL_OFFER").split(u',').contains(interface);
}

bool offersWindows() {
    return offers(u"ScreenCast"_s) &&
           (qEnvironmentVariableIntValue("SOVRA_PORTAL_SOURCE_TYPES") & 2);
}

bool keepsTokens() {
    return qEnvironmentVariable("SOVRA_PORTAL_KEYRING") == u"yes"_s;
}

std::optional<QString> savedToken(RestoreTokenStore::Choice choice) {
    return keyring::lookup(RestoreTokenStore::service(), RestoreTokenStore::key(choice));
}

// Ends the fake window: its PipeWire node goes away, as when a shared window is closed.
void closeTheWindow() {
    QFile file(stateFile(u"window.pid"_s));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(file.readAll().trimmed().toInt());
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid, SIGTERM), 0);
}

} // namespace

class TestPortalScreenSource : public QObject {
    Q_OBJECT

    SecretStore m_secrets{u"sovra-capture-portal-test"_s, u"api_key"_s};
    Config m_config{m_secrets};
    std::unique_ptr<PortalScreenSource> m_source; // shared by the ScreenCast cases in order

    // Start as the window's Start button does it, with no tick before the test ends.
    void probe(CaptureService& capture, QStringList& lines) {
        StdoutCapture console;
        m_config.setIntervalSec(3600);
        capture.startCapture(m_config, QRectF(0, 0, 10, 10));
        QTRY_VERIFY_WITH_TIMEOUT(console.text().contains("Screen recording permission"), 20000);
        capture.stopCapture();
        for (const QByteArray& line : console.lines())
            lines.append(QString::fromUtf8(line));
    }

private Q_SLOTS:
    void initTestCase() {
        if (!qEnvironmentVariableIsSet("SOVRA_PORTAL_STATE"))
            QSKIP("runs inside tests/capture/portal/portal-session");
        if (keepsTokens()) {
            keyring::clear(RestoreTokenStore::service(),
                           RestoreTokenStore::key(RestoreTokenStore::Choice::Screen));
            keyring::clear(RestoreTokenStore::service(),
                           RestoreTokenStore::key(RestoreTokenStore::Choice::Window));
        }
        QVERIFY(!screenPicture().isNull());
        QVERIFY(!windowPicture().isNull());
        QVERIFY(windowPicture().size() != screenPicture().size());
    }

    void init() {
        clearEvents();
        setAnswer("0");
    }

    // ScreenCast: the first session asks, keeps the choice, and streams the monitor.

    void firstSessionShowsTheChooserAndKeepsTheToken() {
        if (!offers(u"ScreenCast"_s))
            QSKIP("the portal offers no ScreenCast in this run");
        m_source = std::make_unique<PortalScreenSource>();
        const DisplayList listed = callOnWorker([this] { return m_source->displays(); });
        if (const auto* error = std::get_if<ScreenError>(&listed))
            QFAIL(qPrintable(error->description));
        const QList<DisplayInfo> displays = std::get<QList<DisplayInfo>>(listed);
        QCOMPARE(displays.size(), 1);
        QCOMPARE(displays.first().geometry, QRect(0, 0, 320, 200)); // the portal's logical size

        const QStringList events = backendEvents();
        QVERIFY2(events.contains(u"chooser"_s), qPrintable(events.join(u", "_s)));
        QVERIFY(events.contains(u"types 1"_s));        // monitors
        QVERIFY(events.contains(u"cursor_mode 1"_s));  // pointer hidden
        QVERIFY(events.contains(u"persist_mode 2"_s)); // kept until revoked
        if (keepsTokens()) {
            const std::optional<QString> token = savedToken(RestoreTokenStore::Choice::Screen);
            QVERIFY(token && !token->isEmpty());
        }
    }

    void sharesWindowsWhereThePortalOffersThem() {
        PortalScreenSource source;
        QCOMPARE(callOnWorker([&] { return source.sharesWindows(); }), offersWindows());
        if (offersWindows())
            return;
        // Where it cannot, asking for a window shows the user nothing.
        const SharedWindowResult shared = callOnWorker([&] { return source.shareWindow(); });
        QVERIFY(std::holds_alternative<ScreenError>(shared));
        QCOMPARE(std::get<ScreenError>(shared).message,
                 u"The desktop portal offers no way to share a window."_s);
        QCOMPARE(backendEvents().filter(u"chooser"_s), QStringList());
    }

    // A window is a session of its own beside the screen's: the window source type, its picture
    // at one pixel a point, and a token under its own key that leaves the screen's as it was.
    void sharedWindowIsAskedForAndKeptApart() {
        if (!m_source || !offersWindows())
            QSKIP(
                "needs the ScreenCast session of the first case and a portal that shares windows");
        const std::optional<QString> screenToken =
            keepsTokens() ? savedToken(RestoreTokenStore::Choice::Screen) : std::nullopt;
        const SharedWindowResult shared = callOnWorker([this] { return m_source->shareWindow(); });
        if (const auto* error = std::get_if<ScreenError>(&shared))
            QFAIL(qPrintable(error->description));
        const SharedWindow& window = std::get<SharedWindow>(shared);
        QCOMPARE(window.display.name, kSharedWindowDisplay);
        QCOMPARE(window.display.geometry, kWindow.geometry);
        QCOMPARE(window.picture, windowPicture());

        const QStringList events = backendEvents();
        QVERIFY2(events.contains(u"chooser"_s) && events.contains(u"types 2"_s) &&
                     events.contains(u"persist_mode 2"_s) && !events.contains(u"types 1"_s),
                 qPrintable(events.join(u", "_s)));
        if (keepsTokens()) {
            const std::optional<QString> windowToken =
                savedToken(RestoreTokenStore::Choice::Window);
            QVERIFY(windowToken && !windowToken->isEmpty());
            QVERIFY(windowToken != screenToken);
            QCOMPARE(savedToken(RestoreTokenStore::Choice::Screen), screenToken);
        }

        // The displays are still the monitors alone, from the session already open.
        clearEvents();
        const DisplayList listed = callOnWorker([this] { return m_source->displays(); });
        QVERIFY(std::holds_alternative<QList<DisplayInfo>>(listed));
        const QList<DisplayInfo> displays = std::get<QList<DisplayInfo>>(listed);
        QCOMPARE(displays.size(), 1);
        QCOMPARE(displays.first().geometry, QRect(0, 0, 320, 200));
        QCOMPARE(backendEvents(), QStringList());
    }

    // Turning the chooser down keeps the window shared before.
    void refusedWindowChoiceKeepsTheWindowBefore() {
        if (!m_source || !offersWindows())
            QSKIP("needs the window shared by the case before");
        setAnswer("1");
        const SharedWindowResult refused = callOnWorker([this] { return m_source->shareWindow(); });
        QVERIFY(std::holds_alternative<ScreenError>(refused));
        const ScreenError& error = std::get<ScreenError>(refused);
        QCOMPARE(error.message, u"No window was shared."_s);
        QVERIFY2(error.description.contains(u"ScreenCast.Start"_s), qPrintable(error.description));
        const GrabResult grabbed = callOnWorker(
            [this] { return m_source->grab(kWindow, QRectF(0, 0, 30, 30), QSize(30, 30)); });
        QVERIFY(std::holds_alternative<QImage>(grabbed));
        QCOMPARE(std::get<QImage>(grabbed), windowPicture().copy(0, 0, 30, 30));
    }

    void grabCutsAndScalesTheNewestFrame_data() {
        QTest::addColumn<bool>("window");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QSize>("pixelSize");

        // The display is 320x200 points over a 640x400 stream: two pixels a point.
        QTest::newRow("one pixel a point") << false << QRectF(20, 10, 100, 60) << QSize(100, 60);
        QTest::newRow("at the stream's resolution")
            << false << QRectF(20, 10, 100, 60) << QSize(200, 120);
        QTest::newRow("odd position and size") << false << QRectF(37, 23, 71, 45) << QSize(71, 45);
        QTest::newRow("whole display") << false << QRectF(0, 0, 320, 200) << QSize(320, 200);
        QTest::newRow("reaching past the corner")
            << false << QRectF(300, 180, 40, 40) << QSize(40, 40);
        // The shared window is 300x180 points over a stream of as many pixels, relative to its
        // own top-left wherever it is on the desktop.
        QTest::newRow("window: one pixel a point")
            << true << QRectF(20, 10, 100, 60) << QSize(100, 60);
        QTest::newRow("window: twice the pixels")
            << true << QRectF(20, 10, 100, 60) << QSize(200, 120);
        QTest::newRow("window: odd position and size")
            << true << QRectF(37, 23, 71, 45) << QSize(71, 45);
        QTest::newRow("window: whole") << true << QRectF(0, 0, 300, 180) << QSize(300, 180);
        QTest::newRow("window: reaching past the corner")
            << true << QRectF(280, 160, 40, 40) << QSize(40, 40);
        QTest::newRow("window: starting left of and above it")
            << true << QRectF(-10, -20, 50, 50) << QSize(50, 50);
    }

    void grabCutsAndScalesTheNewestFrame() {
        QFETCH(bool, window);
        QFETCH(QRectF, rect);
        QFETCH(QSize, pixelSize);
        if (!m_source)
            QSKIP("needs the ScreenCast session of the first case");
        if (window && !offersWindows())
            QSKIP("the portal shares no windows in this run");
        const DisplayInfo display =
            window ? kWindow : std::get<QList<DisplayInfo>>(callOnWorker([this] {
                                   return m_source->displays();
                               })).first();
        const GrabResult grabbed =
            callOnWorker([&] { return m_source->grab(display, rect, pixelSize); });
        if (const auto* error = std::get_if<ScreenError>(&grabbed))
            QFAIL(qPrintable(error->description));
        const QImage& image = std::get<QImage>(grabbed);
        QCOMPARE(image.size(), pixelSize);
        const QString mismatch = window ? compareWithPicture(image, windowPicture(), rect, 1.0)
                                        : compareWithPicture(image, screenPicture(), rect, 2.0);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // Grabs use the streams that are open: nothing is asked of the portal again.
        QCOMPARE(backendEvents(), QStringList());
    }

    // What the region picker shows: each shared monitor whole, one pixel a point.
    void theFrozenDesktopIsTheStream() {
        if (!m_source)
            QSKIP("needs the ScreenCast session of the first case");
        const QList<FrozenDisplay> frozen =
            callOnWorker([this] { return freezeDesktop(*m_source); });
        QCOMPARE(frozen.size(), 1);
        QCOMPARE(frozen.first().picture.size(), QSize(320, 200));
        const QString mismatch = compareWithPicture(frozen.first().picture, screenPicture(),
                                                    QRectF(0, 0, 320, 200), 2.0);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QVERIFY(m_source->measuresInPoints()); // so no screen scale is applied on top
        QCOMPARE(backendEvents(), QStringList());
    }

    // The capture loop on a screen of scale 2: the portal measures in points and scales from its
    // stream itself, so the stored rectangle goes to it unscaled and one pixel a point comes back.
    void theCaptureReadsTheChosenStreamAtOnePixelAPoint() {
        if (!m_source)
            QSKIP("needs the ScreenCast session of the first case");
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        m_config.setServerURL(server.baseUrl().toString());
        m_config.setAccountID(u"acct"_s);
        m_config.setApiKey(testApiKey());
        m_config.setIntervalSec(0.2);
        CaptureService capture(std::shared_ptr<ScreenSource>(m_source.get(), [](ScreenSource*) {}));
        DisplayChoice choice; // the screen's name is none of the portal's: matched by order
        choice.name = u"HEADLESS-1"_s;
        choice.screenNames = {u"HEADLESS-1"_s};
        choice.scale = 2.0;
        const QRectF rect(37, 23, 71, 45);
        capture.startCapture(m_config, rect, choice);
        QTRY_VERIFY_WITH_TIMEOUT(!server.received().isEmpty(), 20000);
        capture.stopCapture();
        screenThread().waitForDone(); // no grab of a later tick outlives the case's source
        const QByteArray body = server.received().first().body;
        const QByteArray marker = "Content-Type: image/png\r\n\r\n";
        const qsizetype start = body.indexOf(marker) + marker.size();
        const QImage sent =
            QImage::fromData(body.mid(start, body.lastIndexOf("\r\n--") - start), "PNG")
                .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(sent.size(), QSize(71, 45));
        const QString mismatch = compareWithPicture(sent, screenPicture(), rect, 2.0);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(backendEvents(), QStringList());
    }

    // A region stored in the shared window, started as the window's Start does: its part of the
    // window stream is sent, and no screen is asked for.
    void aRegionInTheSharedWindowIsSentFromIt() {
        if (!m_source || !offersWindows())
            QSKIP("needs the window shared by an earlier case");
        LocalAnalysisServer server;
        QVERIFY(server.listen());
        m_config.setServerURL(server.baseUrl().toString());
        m_config.setAccountID(u"acct"_s);
        m_config.setApiKey(testApiKey());
        m_config.setIntervalSec(0.2);
        const QRectF rect(12, 9, 64, 40);
        m_config.setRegionX(rect.x());
        m_config.setRegionY(rect.y());
        m_config.setRegionW(rect.width());
        m_config.setRegionH(rect.height());
        WindowIdentity shared;
        shared.system = WindowIdentity::System::Portal;
        m_config.setRegionWindow(windowIdentityText(shared));
        clearEvents();
        CaptureService capture(std::shared_ptr<ScreenSource>(m_source.get(), [](ScreenSource*) {}));
        capture.startCapture(m_config,
                             QList<DesktopScreen>{{u"HEADLESS-1"_s, QSizeF(160, 100), 2.0}});
        QVERIFY(capture.isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!server.received().isEmpty(), 20000);
        capture.stopCapture();
        screenThread().waitForDone();
        m_config.clearRegionWindow();
        const QImage sent = pictures::uploadedImage(server.received().first().body)
                                .convertToFormat(QImage::Format_RGB32);
        QCOMPARE(sent.size(), QSize(64, 40));
        const QString mismatch = compareWithPicture(sent, windowPicture(), rect, 1.0);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(backendEvents(), QStringList()); // no chooser, no screen session
    }

    void secondSessionRestoresTheChoiceWithoutAsking_data() {
        QTest::addColumn<bool>("window");
        QTest::newRow("screen") << false;
        QTest::newRow("window") << true;
    }

    // The next run's first grab (the screen's after its displays are listed; the window's at
    // once, as a run without a window does it) restores that choice alone, without asking.
    void secondSessionRestoresTheChoiceWithoutAsking() {
        QFETCH(bool, window);
        if (!keepsTokens())
            QSKIP("the token is kept in the credential store");
        const auto choice =
            window ? RestoreTokenStore::Choice::Window : RestoreTokenStore::Choice::Screen;
        const std::optional<QString> before = savedToken(choice);
        if (!before)
            QSKIP("needs the choice kept by the cases before");
        if (m_source) {
            m_source.reset(); // as at the end of a run: the sessions are closed
            QVERIFY(backendEvents().contains(u"session-closed"_s));
        }
        clearEvents();

        PortalScreenSource source;
        DisplayInfo display = kWindow;
        if (!window) {
            const DisplayList listed = callOnWorker([&] { return source.displays(); });
            QVERIFY(std::holds_alternative<QList<DisplayInfo>>(listed));
            display = std::get<QList<DisplayInfo>>(listed).first();
        }
        const QRectF rect(0, 0, 40, 40);
        const GrabResult grabbed = callOnWorker([&] {
            return source.grab(display, rect, {40, 40});
        });
        if (const auto* error = std::get_if<ScreenError>(&grabbed))
            QFAIL(qPrintable(error->description));
        const QString mismatch =
            window ? compareWithPicture(std::get<QImage>(grabbed), windowPicture(), rect, 1.0)
                   : compareWithPicture(std::get<QImage>(grabbed), screenPicture(), rect, 2.0);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        const QStringList events = backendEvents();
        QVERIFY2(events.contains(u"restored"_s) && !events.contains(u"chooser"_s) &&
                     events.contains(window ? u"types 2"_s : u"types 1"_s) &&
                     !events.contains(window ? u"types 1"_s : u"types 2"_s),
                 qPrintable(events.join(u", "_s)));
        // The token is good for one session: the new session's replaces it.
        const std::optional<QString> after = savedToken(choice);
        QVERIFY(after && !after->isEmpty());
    }

    void withoutCredentialStoreTheSessionStillWorks() {
        if (!offers(u"ScreenCast"_s) || qEnvironmentVariable("SOVRA_PORTAL_KEYRING") == u"yes"_s)
            QSKIP("runs with ScreenCast and without a credential store");
        for (int run = 0; run < 2; ++run) {
            clearEvents();
            PortalScreenSource source;
            const DisplayList listed = callOnWorker([&] { return source.displays(); });
            QVERIFY(std::holds_alternative<QList<DisplayInfo>>(listed));
            // Nothing could be kept, so every run asks again.
            QVERIFY(backendEvents().contains(u"chooser"_s));
        }
    }

    void refusalSaysHowToAskAgain_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("portalWords");
        QTest::newRow("cancelled") << QByteArray("1") << u"cancelled (response 1)"_s;
        QTest::newRow("failed") << QByteArray("2") << u"(response 2)"_s;
    }

    void refusalSaysHowToAskAgain() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, portalWords);
        if (!offers(u"ScreenCast"_s) || offers(u"Screenshot"_s))
            QSKIP("runs with ScreenCast alone");
        setAnswer(answer);
        auto source = std::make_shared<PortalScreenSource>();
        CaptureService capture(source);
        QStringList lines;
        probe(capture, lines);
        QTRY_COMPARE(capture.errorMessage(), kRefusal);
        const QStringList errors = lines.filter(u"Screen recording permission error: "_s);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(u"Screen recording permission error: desktop portal "
                                           u"ScreenCast.Start: "_s) &&
                     errors.first().contains(portalWords),
                 qPrintable(errors.first()));

        // The refusal stands for the run: the next grab fails without asking the user again.
        clearEvents();
        const GrabResult grabbed = callOnWorker([&] {
            return source->grab({u"any"_s, QRect(0, 0, 320, 200)}, QRectF(0, 0, 8, 8), QSize(8, 8));
        });
        QVERIFY(std::holds_alternative<ScreenError>(grabbed));
        QCOMPARE(std::get<ScreenError>(grabbed).message,
                 u"Screen sharing was not allowed. Press Start to choose a screen again."_s);
        // Nothing was asked of the portal; the refused session's close may still be on its way.
        const QStringList asked = backendEvents().filter(
            QRegularExpression(u"^(chooser|restored|start|screenshot|access-dialog)"_s));
        QCOMPARE(asked, QStringList());

        // Pressing Start again asks again, and this time the user shares the screen.
        setAnswer("0");
        lines.clear();
        probe(capture, lines);
        QVERIFY2(lines.contains(u"Screen recording permission granted: 1 displays"_s),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(backendEvents().contains(u"start"_s));
        QCOMPARE(capture.errorMessage(), QString());
    }

    void portalThatNeverAnswersIsGivenUp() {
        if (!offers(u"ScreenCast"_s) || offers(u"Screenshot"_s))
            QSKIP("runs with ScreenCast alone");
        setAnswer("silent");
        PortalTimeouts timeouts;
        timeouts.userChoice = 1s;
        PortalScreenSource source(QDBusConnection::sessionBus(), timeouts);
        const DisplayList listed = callOnWorker([&] { return source.displays(); });
        QVERIFY(std::holds_alternative<ScreenError>(listed));
        const ScreenError error = std::get<ScreenError>(listed);
        QCOMPARE(error.message, u"The desktop portal did not answer."_s);
        QVERIFY2(error.description.contains(u"ScreenCast.Start: no answer within 1 s"_s),
                 qPrintable(error.description));
    }

    void sharedWindowThatIsGoneSaysToPickAgain_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("why");
        QTest::newRow("none kept from an earlier run") << u"no token"_s << u"none was kept"_s;
        QTest::newRow("the portal refuses to restore it")
            << u"refused"_s << u"ScreenCast.Start: the request was refused"_s;
        // Ends the window for the rest of the run.
        QTest::newRow("its stream ended") << u"closed"_s << u"its stream ended"_s;
    }

    // Without its window, a grab of it says what happened and what to do; it asks the user
    // nothing, then or at the next grab, and no token is left that could only show the chooser.
    void sharedWindowThatIsGoneSaysToPickAgain() {
        QFETCH(QString, how);
        QFETCH(QString, why);
        if (!offersWindows() || offers(u"Screenshot"_s))
            QSKIP("runs with ScreenCast alone, sharing windows");
        if (how == u"refused"_s && !keepsTokens())
            QSKIP("a restore needs the token in the credential store");
        PortalScreenSource source;
        if (how == u"no token"_s && keepsTokens())
            keyring::clear(RestoreTokenStore::service(),
                           RestoreTokenStore::key(RestoreTokenStore::Choice::Window));
        if (how == u"refused"_s) {
            QVERIFY(std::holds_alternative<SharedWindow>(
                callOnWorker([&] { return source.shareWindow(); })));
            source.close();
            QVERIFY(savedToken(RestoreTokenStore::Choice::Window));
            setAnswer("2");
        }
        if (how == u"closed"_s) {
            QVERIFY(std::holds_alternative<SharedWindow>(
                callOnWorker([&] { return source.shareWindow(); })));
            QVERIFY(std::holds_alternative<QImage>(callOnWorker(
                [&] { return source.grab(kWindow, QRectF(0, 0, 8, 8), QSize(8, 8)); })));
            closeTheWindow();
        }
        clearEvents();

        const auto grab = [&] {
            return callOnWorker(
                [&] { return source.grab(kWindow, QRectF(0, 0, 8, 8), QSize(8, 8)); });
        };
        // The stream ends a moment after the window; until then its last frame is all there is.
        GrabResult grabbed;
        QTRY_VERIFY_WITH_TIMEOUT(std::holds_alternative<ScreenError>(grabbed = grab()), 10000);
        const ScreenError error = std::get<ScreenError>(grabbed);
        QCOMPARE(error.message, kWindowGone);
        QVERIFY2(error.description.contains(why), qPrintable(error.description));
        if (keepsTokens())
            QCOMPARE(savedToken(RestoreTokenStore::Choice::Window), std::nullopt);
        // The screens are none of its business.
        QVERIFY(!backendEvents().contains(u"types 1"_s));

        clearEvents();
        QVERIFY(std::holds_alternative<ScreenError>(grab()));
        QCOMPARE(backendEvents().filter(QRegularExpression(u"^(chooser|restored|start|types)"_s)),
                 QStringList());
    }

    // Quitting while the chooser is still open: the wait ends and the dialog is taken away, rather
    // than the process lingering until the user's time to choose runs out. Ends every portal wait
    // of this process for good, so it comes after every other ScreenCast case.
    void quitEndsAWaitForTheChooser() {
        if (!offers(u"ScreenCast"_s) || offers(u"Screenshot"_s))
            QSKIP("runs with ScreenCast alone");
        setAnswer("silent");
        PortalScreenSource source; // the user is given minutes to choose
        QFuture<DisplayList> listed = QtConcurrent::run([&] { return source.displays(); });
        QTRY_VERIFY_WITH_TIMEOUT(backendEvents().contains(u"start"_s), 20000);
        PortalRequest::abandonAll();
        waitWithEvents(listed);
        QVERIFY(std::holds_alternative<ScreenError>(listed.result()));
        const QString description = std::get<ScreenError>(listed.result()).description;
        QVERIFY2(description.contains(u"given up as the program quits"_s), qPrintable(description));
        QTRY_VERIFY(backendEvents().contains(u"request-closed"_s));

        // Nothing waits any more, and nothing new is asked of the user.
        clearEvents();
        const DisplayList again = callOnWorker([&] { return source.displays(); });
        QVERIFY(std::holds_alternative<ScreenError>(again));
        QVERIFY(!backendEvents().contains(u"chooser"_s));
    }

    // No portal on the bus at all.

    void missingPortalSaysSo() {
        if (qEnvironmentVariable("SOVRA_PORTAL_OFFER") != u"none"_s)
            QSKIP("runs without a portal");
        CaptureService capture(std::make_shared<PortalScreenSource>());
        QStringList lines;
        probe(capture, lines);
        QTRY_COMPARE(capture.errorMessage(), u"The desktop portal offers no screen capture."_s);
        const QStringList errors = lines.filter(u"Screen recording permission error: "_s);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(u"org.freedesktop.DBus.Error.ServiceUnknown"_s),
                 qPrintable(errors.first()));
    }

    // Screenshot: the fallback when the portal offers no ScreenCast.

    void screenshotIsReadAndItsFileRemoved() {
        if (!offers(u"Screenshot"_s))
            QSKIP("the portal offers no Screenshot in this run");
        const auto taken =
            callOnWorker([] { return PortalScreenshot::take(QDBusConnection::sessionBus(), 20s); });
        if (const auto* error = std::get_if<PortalError>(&taken))
            QFAIL(qPrintable(error->description));
        QCOMPARE(std::get<QImage>(taken).convertToFormat(QImage::Format_RGB32), screenPicture());
        QVERIFY(backendEvents().contains(u"screenshot interactive 0"_s));
        QCOMPARE(QDir(QDir::tempPath()).entryList({u"sovra-test-screenshot-*"_s}), QStringList());
    }

    void refusedScreenCastFallsBackToScreenshots() {
        if (!offers(u"Screenshot"_s) || !offers(u"ScreenCast"_s))
            QSKIP("runs with both ScreenCast and Screenshot");
        setAnswer("2");
        StdoutCapture console;
        PortalScreenSource source;
        const DisplayList listed = callOnWorker([&] { return source.displays(); });
        if (const auto* error = std::get_if<ScreenError>(&listed))
            QFAIL(qPrintable(error->description));
        QCOMPARE(std::get<QList<DisplayInfo>>(listed).first().geometry, QRect(0, 0, 640, 400));
        QVERIFY(backendEvents().contains(u"start"_s));
        QVERIFY(backendEvents().contains(u"screenshot interactive 0"_s));
        QVERIFY(console.text().contains("ScreenCast.Start: the request was refused"));
    }

    void withoutScreenCastGrabsComeFromScreenshots() {
        if (!offers(u"Screenshot"_s) || offers(u"ScreenCast"_s))
            QSKIP("runs with Screenshot alone");
        StdoutCapture console;
        PortalScreenSource source;
        const DisplayList listed = callOnWorker([&] { return source.displays(); });
        if (const auto* error = std::get_if<ScreenError>(&listed))
            QFAIL(qPrintable(error->description));
        const DisplayInfo display = std::get<QList<DisplayInfo>>(listed).first();
        QCOMPARE(display.geometry, QRect(0, 0, 640, 400));
        QVERIFY(console.text().contains("using the portal's screenshots instead"));

        const QRectF rect(100, 60, 80, 40);
        const GrabResult grabbed =
            callOnWorker([&] { return source.grab(display, rect, QSize(80, 40)); });
        if (const auto* error = std::get_if<ScreenError>(&grabbed))
            QFAIL(qPrintable(error->description));
        QCOMPARE(std::get<QImage>(grabbed), screenPicture().copy(rect.toRect()));
        QCOMPARE(QDir(QDir::tempPath()).entryList({u"sovra-test-screenshot-*"_s}), QStringList());
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestPortalScreenSource)
#include "test_portal_screen_source.moc"
