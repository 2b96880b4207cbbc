// Several charts, each relaying a window of its own shared through the desktop portal, as on a
// Wayland desktop where the program cannot see other windows. This desktop's own portal (wlr, see
// wayland-desktop-session) shares whole outputs only, so the suite runs against the real portal
// frontend, PipeWire and credential store with the fake backend of screen/portal/portal-session,
// whose chooser picks the window named in its state ("window-N", all showing one picture).
//
// The cases run in order, as the runs of one user: charts are given their windows, the program
// starts again, a chart is added, one is removed.
#include "capture/capture_service.h"
#include "capture/chart_set.h"
#include "capture/screen_thread.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "screen/portal/portal_screen_source.h"
#include "settings/config.h"
#include "settings/restore_token_store.h"
#include "settings/secret_store.h"
#include "settings/window_identity.h"
#include "support/keyring.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "support/worker_call.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;

// The keys a user of one chart has: the first chart keeps them.
const QString kWindowKey = u"screencast_window_restore_token"_s;
const QString kScreenKey = u"screencast_restore_token"_s;

const QString kWindowGone =
    u"The shared window is closed or no longer shared. Pick a window again."_s;
// As a chart's capture says it.
const QString kChartWithoutWindow = u"Screen capture failed: "_s + kWindowGone;

// Each chart's settings group, the window the chooser gives it, and its region in that window.
struct ChartWindow {
    QString name;
    QString group;
    QString window; // as the fake backend names it
    QRect region;
};
const ChartWindow kFirst{u"FIRST"_s, QString(), u"window-1"_s, QRect(10, 10, 40, 30)};
const ChartWindow kSecond{u"SECOND"_s, u"chart_2"_s, u"window-2"_s, QRect(20, 15, 64, 40)};
const ChartWindow kThird{u"THIRD"_s, u"chart_3"_s, u"window-3"_s, QRect(5, 30, 36, 24)};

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

// Which window the backend's chooser picks next: "window-N".
void pickWindow(const QString& window) {
    QFile file(stateFile(u"window-pick"_s));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(window.section(u'-', 1).toUtf8());
}

// How the fake backend answers Start: "0" shared, "2" failed.
void setAnswer(const QByteArray& answer) {
    QFile file(stateFile(u"answer"_s));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(answer);
}

QImage windowPicture() {
    QFile pixels(stateFile(u"window.bgrx"_s));
    QFile size(stateFile(u"window.size"_s));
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

std::optional<QString> savedToken(const QString& key) {
    return keyring::lookup(RestoreTokenStore::service(), key);
}

// The chart's window token as the credential store holds it.
std::optional<QString> windowToken(const ChartWindow& chart) {
    return savedToken(chart.group.isEmpty() ? kWindowKey : kWindowKey + u'/' + chart.group);
}

// The screens as the window knows them; a window chart never needs them.
CaptureSession::ScreenLister desktopScreens() {
    return [](Config&) -> QCoro::Task<DesktopScreenList> {
        co_return QList<DesktopScreen>{{u"HEADLESS-1"_s, QSizeF(160, 100), 2.0}};
    };
}

// What the region picker stores for a region in the chart's shared window.
void storeWindowRegion(Config& config, const QRect& region) {
    config.setIntervalSec(0.3);
    config.setRegionX(region.x());
    config.setRegionY(region.y());
    config.setRegionW(region.width());
    config.setRegionH(region.height());
    WindowIdentity shared;
    shared.system = WindowIdentity::System::Portal;
    config.setRegionWindow(windowIdentityText(shared));
}

} // namespace

class TestWaylandChartWindows : public QObject {
    Q_OBJECT

    LocalAnalysisServer m_server;
    std::shared_ptr<PortalScreenSource> m_source; // the run of the cases from the second on
    std::unique_ptr<ChartSet> m_charts;

    // Whether the server got a picture of the chart's region, cut from its window.
    bool received(const ChartWindow& chart) const {
        const QImage expected = windowPicture().copy(chart.region);
        for (const ReceivedRequest& request : m_server.received()) {
            if (pictures::uploadedImage(request.body).convertToFormat(QImage::Format_RGB32) ==
                expected)
                return true;
        }
        return false;
    }

    // The chart's frames still go out: two more than now, and its capture does not fail.
    static bool keepsSending(const CaptureSession& chart) {
        const qint64 before = chart.capture().screenshotCount();
        return QTest::qWaitFor([&] { return chart.capture().screenshotCount() >= before + 2; },
                               kWaitMs) &&
               !chart.capture().captureFailing();
    }

private Q_SLOTS:
    void initTestCase() {
        if (!qEnvironmentVariableIsSet("SOVRA_PORTAL_STATE"))
            QSKIP("runs inside tests/screen/portal/portal-session");
        QCOMPARE(qEnvironmentVariable("SOVRA_PORTAL_KEYRING"), u"yes"_s);
        QVERIFY(qEnvironmentVariableIntValue("SOVRA_PORTAL_SOURCE_TYPES") & 2);
        for (const ChartWindow& chart : {kFirst, kSecond, kThird})
            keyring::clear(RestoreTokenStore::service(),
                           chart.group.isEmpty() ? kWindowKey : kWindowKey + u'/' + chart.group);
        keyring::clear(RestoreTokenStore::service(), kScreenKey);
        QVERIFY(!windowPicture().isNull());
        QVERIFY(m_server.listen());

        Config config(SecretStore::shared());
        config.setServerURL(m_server.baseUrl().toString());
        config.setAccountID(u"charts-account"_s);
        config.setApiKey(testApiKey());
        config.setChartName(kFirst.name);
        storeWindowRegion(config, kFirst.region);
    }

    void cleanupTestCase() {
        if (m_charts)
            m_charts->stop();
        // Grabs still under way may wait for the credential store, reached through this thread.
        QVERIFY(QTest::qWaitFor([] { return screenThread().waitForDone(0); }, kWaitMs));
        m_charts.reset();
        m_source.reset();
    }

    void init() { clearEvents(); }

    // The first run: each chart's window is asked for once, and kept apart from the other's; the
    // first chart's token has the key a user of one chart already has.
    void eachChartIsAskedOnceForItsOwnWindow() {
        PortalScreenSource source;
        for (const ChartWindow& chart : {kFirst, kSecond}) {
            clearEvents();
            pickWindow(chart.window);
            const SharedWindowResult shared =
                callOnWorker([&] { return source.shareWindow(chart.group); });
            if (const auto* error = std::get_if<ScreenError>(&shared))
                QFAIL(qPrintable(error->description));
            const DisplayInfo& display = std::get<SharedWindow>(shared).display;
            QCOMPARE(display.name, sharedWindowDisplay(chart.group));
            const QStringList events = backendEvents();
            QVERIFY2(events.count(u"chooser"_s) == 1 &&
                         events.contains(u"shared "_s + chart.window),
                     qPrintable(events.join(u", "_s)));
            const std::optional<QString> token = windowToken(chart);
            QVERIFY(token && !token->isEmpty());
        }
        QCOMPARE(sharedWindowDisplay(kFirst.group), kSharedWindowDisplay);
        QVERIFY(savedToken(kWindowKey) != savedToken(kWindowKey + u"/chart_2"_s));
        QCOMPARE(savedToken(kScreenKey), std::nullopt); // no screen was asked for

        // Each chart's grabs come from its own window, asking nothing.
        clearEvents();
        for (const ChartWindow& chart : {kFirst, kSecond}) {
            const DisplayInfo display{sharedWindowDisplay(chart.group), {}};
            const GrabResult grabbed = callOnWorker(
                [&] { return source.grab(display, QRectF(chart.region), chart.region.size()); });
            if (const auto* error = std::get_if<ScreenError>(&grabbed))
                QFAIL(qPrintable(error->description));
            QCOMPARE(std::get<QImage>(grabbed), windowPicture().copy(chart.region));
        }
        QCOMPARE(backendEvents(), QStringList());
    }

    // The next run, every chart's window already shared: Start restores each chart's own window
    // and asks nothing, and no screen either.
    void aStartWithEveryChartSharedAsksNothing() {
        QVERIFY(windowToken(kFirst) && windowToken(kSecond));
        m_source = std::make_shared<PortalScreenSource>();
        m_charts = std::make_unique<ChartSet>(m_source, desktopScreens());
        QCOMPARE(m_charts->count(), 1);
        const auto added = m_charts->addChart(
            kSecond.name, [](Config& config) { storeWindowRegion(config, kSecond.region); });
        QVERIFY(std::holds_alternative<CaptureSession*>(added));
        QCOMPARE(std::get<CaptureSession*>(added)->config().chartGroup(), kSecond.group);
        clearEvents();

        m_charts->start();
        for (CaptureSession* chart : m_charts->charts())
            QVERIFY2(keepsSending(*chart), qPrintable(chart->capture().errorMessage()));
        const QStringList events = backendEvents();
        QVERIFY2(!events.contains(u"chooser"_s) && events.count(u"restored"_s) == 2 &&
                     events.contains(u"shared "_s + kFirst.window) &&
                     events.contains(u"shared "_s + kSecond.window) &&
                     !events.contains(u"types 1"_s),
                 qPrintable(events.join(u", "_s)));
        QVERIFY(received(kFirst));
        QVERIFY(received(kSecond));
    }

    // A chart added while the others run asks for its window once, when its window is picked, and
    // for nothing else; the others go on from their windows as they were.
    void addingAChartAsksOnceForItAlone() {
        if (!m_charts)
            QSKIP("needs the charts of the case before");
        const std::optional<QString> firstToken = windowToken(kFirst);
        const std::optional<QString> secondToken = windowToken(kSecond);
        const auto added = m_charts->addChart(
            kThird.name, [](Config& config) { storeWindowRegion(config, kThird.region); });
        QVERIFY(std::holds_alternative<CaptureSession*>(added));
        CaptureSession& third = *std::get<CaptureSession*>(added);
        QCOMPARE(third.config().chartGroup(), kThird.group);
        // Started at once; without a window of its own yet it says so, and shows no chooser.
        QTRY_COMPARE_WITH_TIMEOUT(third.capture().errorMessage(), kChartWithoutWindow, kWaitMs);
        QCOMPARE(backendEvents(), QStringList());

        pickWindow(kThird.window);
        const SharedWindowResult shared = callOnWorker([&] {
            return m_source->shareWindow(kThird.group); // as "Pick a Window…" of its panel does
        });
        if (const auto* error = std::get_if<ScreenError>(&shared))
            QFAIL(qPrintable(error->description));
        QVERIFY2(keepsSending(third), qPrintable(third.capture().errorMessage()));
        QVERIFY(received(kThird));
        QVERIFY(keepsSending(m_charts->chart(0)));
        QVERIFY(keepsSending(m_charts->chart(1)));

        const QStringList events = backendEvents();
        QVERIFY2(events.count(u"chooser"_s) == 1 && events.contains(u"shared "_s + kThird.window) &&
                     !events.contains(u"restored"_s) && !events.contains(u"types 1"_s),
                 qPrintable(events.join(u", "_s)));
        const std::optional<QString> thirdToken = windowToken(kThird);
        QVERIFY(thirdToken && !thirdToken->isEmpty());
        QCOMPARE(windowToken(kFirst), firstToken);
        QCOMPARE(windowToken(kSecond), secondToken);
    }

    // Removing a chart ends its window and forgets its token: a chart added later under its group
    // starts without a window rather than with the removed chart's, and the others go on.
    void aRemovedChartsWindowIsForgotten() {
        if (!m_charts || m_charts->count() != 3)
            QSKIP("needs the three charts of the cases before");
        const std::optional<QString> firstToken = windowToken(kFirst);
        m_charts->removeChart(2);
        m_source->forgetChart(kThird.group); // returns at once
        QTRY_COMPARE_WITH_TIMEOUT(windowToken(kThird), std::nullopt, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(backendEvents().contains(u"session-closed"_s), kWaitMs);

        const DisplayInfo removed{sharedWindowDisplay(kThird.group), {}};
        const GrabResult grabbed =
            callOnWorker([&] { return m_source->grab(removed, QRectF(0, 0, 8, 8), QSize(8, 8)); });
        QVERIFY(std::holds_alternative<ScreenError>(grabbed));
        QCOMPARE(std::get<ScreenError>(grabbed).message, kWindowGone);
        QVERIFY2(std::get<ScreenError>(grabbed).description.contains(u"its chart was removed"_s),
                 qPrintable(std::get<ScreenError>(grabbed).description));
        QVERIFY(keepsSending(m_charts->chart(0)));
        QVERIFY(keepsSending(m_charts->chart(1)));
        QCOMPARE(windowToken(kFirst), firstToken);

        const auto added = m_charts->addChart(
            u"FOURTH"_s, [](Config& config) { storeWindowRegion(config, kThird.region); });
        QVERIFY(std::holds_alternative<CaptureSession*>(added));
        CaptureSession& fourth = *std::get<CaptureSession*>(added);
        QCOMPARE(fourth.config().chartGroup(), kThird.group);
        QTRY_COMPARE_WITH_TIMEOUT(fourth.capture().errorMessage(), kChartWithoutWindow, kWaitMs);
        const QStringList asked =
            backendEvents().filter(QRegularExpression(u"^(chooser|restored|start|types|shared)"_s));
        QCOMPARE(asked, QStringList());
    }

    void aTokenThePortalWillNotTakeCostsOnlyItsChart_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("why");
        QTest::newRow("not of the portal's form")
            << u"not-a-token-of-this-portal"_s << QByteArray("0") << u"not a valid UUID"_s;
        // One the portal does not know (revoked): it would ask the user, who is not there.
        QTest::newRow("unknown to the portal") << u"3f1c8e6a-5b2d-4e8f-9a71-0c2d4b6e8f10"_s
                                               << QByteArray("2") << u"the request was refused"_s;
    }

    // A chart's token the portal will not restore costs that chart its window alone: it is told
    // to pick one again, its token goes, and the other charts' windows and tokens stay.
    void aTokenThePortalWillNotTakeCostsOnlyItsChart() {
        QFETCH(QString, token);
        QFETCH(QByteArray, answer);
        QFETCH(QString, why);
        if (!windowToken(kFirst))
            QSKIP("needs the first chart's window of the cases before");
        if (m_charts) { // the run of the cases before ends
            m_charts->stop();
            QVERIFY(QTest::qWaitFor([] { return screenThread().waitForDone(0); }, kWaitMs));
            m_charts.reset();
            m_source.reset();
        }
        const std::optional<QString> firstToken = windowToken(kFirst);
        QVERIFY(keyring::store(RestoreTokenStore::service(), kWindowKey + u"/chart_2"_s, token));
        PortalScreenSource source; // a new run
        setAnswer(answer);
        const DisplayInfo second{sharedWindowDisplay(kSecond.group), {}};
        const auto grab = [&] {
            return callOnWorker(
                [&] { return source.grab(second, QRectF(0, 0, 8, 8), QSize(8, 8)); });
        };
        const GrabResult refused = grab();
        QVERIFY(std::holds_alternative<ScreenError>(refused));
        const ScreenError& error = std::get<ScreenError>(refused);
        QVERIFY2(error.message == kWindowGone && error.description.contains(why),
                 qPrintable(error.message + u" / "_s + error.description));
        QCOMPARE(windowToken(kSecond), std::nullopt);
        QCOMPARE(windowToken(kFirst), firstToken);
        // Remembered: the next grab asks the portal nothing.
        clearEvents();
        QVERIFY(std::holds_alternative<ScreenError>(grab()));
        QCOMPARE(backendEvents(), QStringList());

        setAnswer("0");
        const DisplayInfo first{sharedWindowDisplay(kFirst.group), {}};
        const GrabResult grabbed = callOnWorker(
            [&] { return source.grab(first, QRectF(kFirst.region), kFirst.region.size()); });
        if (const auto* failed = std::get_if<ScreenError>(&grabbed))
            QFAIL(qPrintable(failed->description));
        QCOMPARE(std::get<QImage>(grabbed), windowPicture().copy(kFirst.region));
        QVERIFY(backendEvents().contains(u"shared "_s + kFirst.window));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestWaylandChartWindows)

#include "test_wayland_chart_windows.moc"
