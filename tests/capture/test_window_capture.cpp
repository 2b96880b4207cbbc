// Window mode end to end: the X server of the session with a real window manager (openbox, see
// support/window-manager-session), test windows showing known pictures, the X11 backend, the
// capture loop and the local analysis server on 127.0.0.1. What is uploaded is the chosen part of
// the chosen window, wherever it is and whatever lies over it; a window that is not there sends
// nothing and says so. A screen region covered by another window is named, and, when the user
// asks, not sent. The key lives in memory (see CMakeLists.txt). With SOVRA_NO_WINDOW_MANAGER set,
// the cases that need no window manager run on the session's display as it is, with none, as on a
// VPS: the windows are as programs show them there (no WM_STATE).
#include "capture/capture_service.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "screen/x11/x11_screen_source.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "settings/window_identity.h"
#include "support/server_settings.h"
#include "support/stdout_capture.h"
#include "support/test_api_key.h"
#include "support/test_home.h"
#include "x11_test_window.h"

#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitMs = 20000;
const QString kTitle = u"EURUSD,H1"_s;
const QRectF kPart(20, 30, 120, 80); // in the window, points (one pixel each here)

// Whether the suite runs without a window manager.
bool bareDisplay() {
    return qEnvironmentVariableIsSet("SOVRA_NO_WINDOW_MANAGER");
}

X11TestWindow::Options chartWindow(QPoint at = QPoint(100, 100), const QString& title = kTitle) {
    X11TestWindow::Options options;
    options.windowManager = !bareDisplay();
    options.instanceName = u"terminal64.exe"_s;
    options.className = u"terminal64.exe"_s;
    options.title = title;
    options.position = at;
    options.picture = pictures::unique(QSize(320, 200));
    return options;
}

// A chart window of a program slow to draw: a second after each time it is shown.
X11TestWindow::Options slowChartWindow() {
    X11TestWindow::Options options = chartWindow();
    options.drawsAfterMs = 1000;
    return options;
}

X11TestWindow::Options coverWindow(QPoint at, QSize size = QSize(200, 150)) {
    X11TestWindow::Options options;
    options.windowManager = !bareDisplay();
    options.instanceName = u"browser"_s;
    options.className = u"Browser"_s;
    options.title = u"News"_s;
    options.position = at;
    options.picture = pictures::solid(size, Qt::magenta);
    return options;
}

WindowIdentity identityOf(const X11TestWindow& window, const QString& display,
                          const QString& title = kTitle) {
    WindowIdentity identity;
    identity.display = display;
    identity.id = window.id();
    identity.instanceName = u"terminal64.exe"_s;
    identity.className = u"terminal64.exe"_s;
    identity.title = title;
    return identity;
}

// What one action does to the desktop while the capture runs.
enum class Change { None, Move, Cover, PartlyOffScreen };

// What becomes of the window a screen region was picked on.
enum class AnchorChange { Closed, MovedAway, RestartedNamed, RestartedIdAlone };

// Every picture the server received, as the server decoded it.
QList<QImage> uploadsOf(const LocalAnalysisServer& server) {
    QList<QImage> images;
    for (const auto& request : server.received())
        images.append(pictures::uploadedImage(request.body).convertToFormat(QImage::Format_RGB32));
    return images;
}

} // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(AnchorChange)

class TestWindowCapture : public QObject {
    Q_OBJECT

    SecretStore m_secrets{u"sovra-capture-window-test"_s, u"api_key"_s};
    Config m_config{m_secrets};
    std::unique_ptr<LocalAnalysisServer> m_server;
    std::shared_ptr<X11ScreenSource> m_source;

    // Starts capturing the stored settings as a Start does, with the X server's one screen.
    void start(CaptureService& capture) {
        capture.startCapture(m_config, QList<DesktopScreen>{{u"screen"_s, QSizeF(1280, 800), 1.0}});
    }

    void anchorTo(const X11TestWindow& window, QRectF part = kPart) {
        m_config.setRegionX(part.x());
        m_config.setRegionY(part.y());
        m_config.setRegionW(part.width());
        m_config.setRegionH(part.height());
        m_config.setRegionWindow(
            windowIdentityText(identityOf(window, m_source->windowSource()->displayName())));
    }

    // Uploads from now on, waited for until count have arrived.
    QImage nextUpload(int after) {
        if (!QTest::qWaitFor([&] { return m_server->received().size() > after; }, kWaitMs))
            return {};
        return pictures::uploadedImage(m_server->received().last().body)
            .convertToFormat(QImage::Format_RGB32);
    }

    // True when nothing arrives for a while.
    bool nothingSentFor(int ms) {
        const qsizetype before = m_server->received().size();
        QTest::qWait(ms);
        return m_server->received().size() == before;
    }

private Q_SLOTS:
    void initTestCase() {
        auto connected = X11ScreenSource::connect();
        if (auto* why = std::get_if<QString>(&connected))
            QFAIL(qPrintable(*why));
        m_source = std::move(std::get<std::unique_ptr<X11ScreenSource>>(connected));
        QVERIFY(m_source->windowSource());
    }

    void init() {
        TestHome::clearSettings();
        m_server = std::make_unique<LocalAnalysisServer>();
        QVERIFY(m_server->listen());
        useLocalServer(m_config, m_server->baseUrl());
    }

    void cleanup() { m_server.reset(); }

    void theWindowsPartIsSentWhereverItIs_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("needsComposite");
        QTest::newRow("as placed") << Change::None << false;
        QTest::newRow("moved") << Change::Move << false;
        QTest::newRow("covered by another window") << Change::Cover << true;
        QTest::newRow("partly off the screen") << Change::PartlyOffScreen << true;
    }

    // The first upload and one after the change both show exactly the part picked in the window.
    void theWindowsPartIsSentWhereverItIs() {
        QFETCH(Change, change);
        QFETCH(bool, needsComposite);
        if (needsComposite && !m_source->windowSource()->readsCoveredWindows())
            QSKIP("the X server has no Composite extension");
        X11TestWindow chart(chartWindow());
        QVERIFY2(chart.problem().isEmpty(), qPrintable(chart.problem()));
        const QImage expected = chart.picture().copy(kPart.toRect());
        anchorTo(chart);
        CaptureService capture(m_source);
        start(capture);
        QCOMPARE(nextUpload(0), expected);

        std::unique_ptr<X11TestWindow> cover;
        switch (change) {
        case Change::None:
            break;
        case Change::Move:
            QVERIFY(chart.move(QPoint(700, 450)));
            break;
        case Change::Cover:
            cover = std::make_unique<X11TestWindow>(coverWindow(QPoint(90, 90), QSize(400, 300)));
            QVERIFY2(cover->problem().isEmpty(), qPrintable(cover->problem()));
            QVERIFY(cover->raise());
            break;
        case Change::PartlyOffScreen:
            QVERIFY(chart.move(QPoint(-60, 700)));
            break;
        }
        const int seen = int(m_server->received().size());
        QCOMPARE(nextUpload(seen), expected);
        QCOMPARE(capture.sightMessage(), QString());
        capture.stopCapture();
    }

    // Minimised: nothing is sent and the panel says so in red; restored: it goes on by itself,
    // and the console has one line for each.
    void aMinimisedWindowSendsNothingUntilRestored() {
        X11TestWindow chart(chartWindow());
        QVERIFY2(chart.problem().isEmpty(), qPrintable(chart.problem()));
        anchorTo(chart);
        CaptureService capture(m_source);
        StdoutCapture out;
        start(capture);
        QVERIFY(!nextUpload(0).isNull());

        QVERIFY(chart.iconify());
        QTRY_VERIFY_WITH_TIMEOUT(!capture.sightMessage().isEmpty(), kWaitMs);
        QCOMPARE(capture.sightMessage(),
                 u"The chart window 'EURUSD,H1' is minimised: nothing is sent. Restore the window "
                 u"or pick the region again."_s);
        QVERIFY(capture.sightBlocks());
        QTest::qWait(300); // a frame grabbed before the iconify may still be on its way
        QVERIFY(nothingSentFor(800));

        QVERIFY(chart.restore());
        const int seen = int(m_server->received().size());
        QCOMPARE(nextUpload(seen), chart.picture().copy(kPart.toRect()));
        QTRY_COMPARE_WITH_TIMEOUT(capture.sightMessage(), QString(), kWaitMs);
        capture.stopCapture();
        const QString console = QString::fromUtf8(out.text());
        QCOMPARE(console.count(u"is minimised: nothing is sent"_s), 1);
        QCOMPARE(console.count(u"The chart window 'EURUSD,H1' is back: capture goes on."_s), 1);
    }

    void aClosedWindowIsLookedFor_data() {
        QTest::addColumn<int>("reopened"); // windows opened again with the same class and title
        QTest::addColumn<QString>("message");
        QTest::newRow("none yet")
            << 0
            << u"The chart window 'EURUSD,H1' is closed: looking for it. Open it again or pick "
               u"the region again."_s;
        QTest::newRow("one: found again") << 1 << QString();
        QTest::newRow("two: which one")
            << 2 << u"Several windows match the chart window 'EURUSD,H1' ("_s;
    }

    // A terminal restarted makes a new window: with one match it is found again and kept, with
    // several the error names them all, and meanwhile nothing is sent.
    void aClosedWindowIsLookedFor() {
        QFETCH(int, reopened);
        QFETCH(QString, message);
        auto chart = std::make_unique<X11TestWindow>(chartWindow());
        QVERIFY2(chart->problem().isEmpty(), qPrintable(chart->problem()));
        const quint32 firstId = chart->id();
        anchorTo(*chart);
        CaptureService capture(m_source);
        start(capture);
        QVERIFY(!nextUpload(0).isNull());

        // Destroyed, but its connection kept: the server hands the windows opened next other ids,
        // as a terminal restarted beside other programs gets.
        QVERIFY(chart->destroy());
        QTRY_VERIFY_WITH_TIMEOUT(capture.sightMessage().contains(u"is closed: looking for it"_s),
                                 kWaitMs);
        QTest::qWait(300);
        QVERIFY(nothingSentFor(600));

        std::vector<std::unique_ptr<X11TestWindow>> again;
        for (int i = 0; i < reopened; ++i) {
            again.push_back(
                std::make_unique<X11TestWindow>(chartWindow(QPoint(300 + 200 * i, 200))));
            QVERIFY2(again.back()->problem().isEmpty(), qPrintable(again.back()->problem()));
        }
        if (message.isEmpty()) {
            const int seen = int(m_server->received().size());
            QCOMPARE(nextUpload(seen), again.front()->picture().copy(kPart.toRect()));
            QTRY_COMPARE_WITH_TIMEOUT(capture.sightMessage(), QString(), kWaitMs);
            // Kept, so the next Start looks there first.
            const auto stored = readWindowIdentity(m_config.regionWindow().value_or(QString()));
            QVERIFY(std::holds_alternative<WindowIdentity>(stored));
            QCOMPARE(std::get<WindowIdentity>(stored).id, again.front()->id());
            QVERIFY(std::get<WindowIdentity>(stored).id != firstId);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(capture.sightMessage().startsWith(message), kWaitMs);
            for (const auto& window : again)
                QVERIFY2(capture.sightMessage().contains(u"0x%1"_s.arg(window->id(), 0, 16)),
                         qPrintable(capture.sightMessage()));
            QVERIFY(nothingSentFor(600));
        }
        QVERIFY(capture.sightMessage().isEmpty() || capture.sightBlocks());
        capture.stopCapture();
    }

    void aCoveredScreenRegionIsNamed_data() {
        QTest::addColumn<bool>("sendNothing");
        QTest::newRow("sent, with a warning") << false;
        QTest::newRow("nothing sent") << true;
    }

    // A region of the screen (no window stored) over the chart window, then a window put over it:
    // the panel names it; with the preference ticked, that tick sends nothing.
    void aCoveredScreenRegionIsNamed() {
        QFETCH(bool, sendNothing);
        X11TestWindow chart(chartWindow());
        QVERIFY2(chart.problem().isEmpty(), qPrintable(chart.problem()));
        m_config.setRegionX(chart.geometry().x() + kPart.x());
        m_config.setRegionY(chart.geometry().y() + kPart.y());
        m_config.setRegionW(kPart.width());
        m_config.setRegionH(kPart.height());
        m_config.setRegionAnchor(chart.id()); // as the picker stores it
        m_config.setSendNothingWhenCovered(sendNothing);
        CaptureService capture(m_source);
        StdoutCapture out;
        start(capture);
        QCOMPARE(nextUpload(0), chart.picture().copy(kPart.toRect()));
        QCOMPARE(capture.sightMessage(), QString());

        X11TestWindow cover(coverWindow(chart.geometry().topLeft() + QPoint(60, 60)));
        QVERIFY2(cover.problem().isEmpty(), qPrintable(cover.problem()));
        QVERIFY(cover.raise());
        QTRY_VERIFY_WITH_TIMEOUT(!capture.sightMessage().isEmpty(), kWaitMs);
        QVERIFY2(capture.sightMessage().startsWith(
                     u"Another window ('News') covers the capture region"_s),
                 qPrintable(capture.sightMessage()));
        QCOMPARE(capture.sightBlocks(), sendNothing);
        QTest::qWait(300);
        if (sendNothing) {
            QVERIFY(nothingSentFor(600));
        } else {
            const int seen = int(m_server->received().size());
            QVERIFY(!nextUpload(seen).isNull());
        }

        QVERIFY(cover.destroy());
        QTRY_COMPARE_WITH_TIMEOUT(capture.sightMessage(), QString(), kWaitMs);
        capture.stopCapture();
        const QString console = QString::fromUtf8(out.text());
        QCOMPARE(console.count(u"Another window ('News') covers the capture region"_s), 1);
        QCOMPARE(console.count(u"The capture region is no longer covered."_s), 1);
    }

    void aWindowThatComesBackIsSentOnceItHasDrawn_data() {
        QTest::addColumn<bool>("reopen");
        QTest::addColumn<bool>("screenRegion"); // picked on the screen over it, not in it
        QTest::newRow("minimised and restored") << false << false;
        QTest::newRow("closed and opened again") << true << false;
        QTest::newRow("screen region, minimised and restored") << false << true;
    }

    // A program that draws a second after its window is shown: from Start, and again after a
    // restore or a reopen, nothing is sent until it has drawn, the panel says it is coming back,
    // and every upload is its own picture, never black or what lay beneath it.
    void aWindowThatComesBackIsSentOnceItHasDrawn() {
        QFETCH(bool, reopen);
        QFETCH(bool, screenRegion);
        X11TestWindow below(coverWindow(QPoint(80, 80), QSize(400, 300)));
        QVERIFY2(below.problem().isEmpty(), qPrintable(below.problem()));
        auto chart = std::make_unique<X11TestWindow>(slowChartWindow());
        QVERIFY2(chart->problem().isEmpty(), qPrintable(chart->problem()));
        QVERIFY(chart->raise());
        const QImage expected = chart->picture().copy(kPart.toRect());
        if (screenRegion) {
            anchorTo(*chart, kPart.translated(chart->geometry().topLeft()));
            m_config.clearRegionWindow();
            m_config.setRegionAnchor(chart->id());
            m_config.setSendNothingWhenCovered(true); // nothing sent while it is away
        } else {
            anchorTo(*chart);
        }
        CaptureService capture(m_source);
        QList<Sight::Kind> seen;
        connect(&capture, &CaptureService::sightChanged, this,
                [&] { seen.append(capture.sight().kind); });
        start(capture);
        QCOMPARE(nextUpload(0), expected);
        QVERIFY(seen.contains(Sight::Kind::ComingBack));

        seen.clear();
        std::unique_ptr<X11TestWindow> closed;
        if (reopen) {
            QVERIFY(chart->destroy());
            closed = std::move(chart); // its connection kept: the next window has another id
            QTRY_VERIFY_WITH_TIMEOUT(seen.contains(Sight::Kind::Closed), kWaitMs);
            chart = std::make_unique<X11TestWindow>(slowChartWindow());
            QVERIFY2(chart->problem().isEmpty(), qPrintable(chart->problem()));
            QVERIFY(chart->raise());
        } else {
            QVERIFY(chart->iconify());
            QTRY_VERIFY_WITH_TIMEOUT(
                seen.contains(screenRegion ? Sight::Kind::AnchorAway : Sight::Kind::Minimised),
                kWaitMs);
            QVERIFY(chart->restore());
        }
        QTRY_VERIFY_WITH_TIMEOUT(seen.contains(Sight::Kind::ComingBack), kWaitMs);
        QVERIFY(capture.sightBlocks() || capture.sight().kind == Sight::Kind::Clear);
        QTRY_COMPARE_WITH_TIMEOUT(capture.sightMessage(), QString(), kWaitMs);
        const int sent = int(m_server->received().size());
        QCOMPARE(nextUpload(sent), expected);
        capture.stopCapture();
        const QList<QImage> uploads = uploadsOf(*m_server);
        for (qsizetype i = 0; i < uploads.size(); ++i)
            QVERIFY2(uploads[i] == expected, qPrintable(u"upload %1 of %2 is not the chart's "
                                                        u"picture"_s.arg(i + 1)
                                                            .arg(uploads.size())));
    }

    void aScreenRegionsWindowIsWatched_data() {
        QTest::addColumn<AnchorChange>("change");
        QTest::addColumn<bool>("sendNothing");
        QTest::addColumn<QString>("message"); // empty: it is found and the capture goes on
        const QString gone = u"The window the region was picked on ('EURUSD,H1') is gone: "_s;
        const QString away =
            u"The window the region was picked on ('EURUSD,H1') no longer lies under the "
            u"region: "_s;
        for (const bool sendNothing : {false, true}) {
            const char* how = sendNothing ? "nothing sent" : "sent, with a warning";
            QTest::addRow("closed, %s", how) << AnchorChange::Closed << sendNothing << gone;
            QTest::addRow("moved away, %s", how) << AnchorChange::MovedAway << sendNothing << away;
            QTest::addRow("stored id gone after a restart, %s", how)
                << AnchorChange::RestartedNamed << sendNothing << QString();
            QTest::addRow("stored id alone gone after a restart, %s", how)
                << AnchorChange::RestartedIdAlone << sendNothing << QString();
        }
    }

    // A region of the screen picked on the chart window, with another window ('News') beneath
    // it: the chart window closed or moved away leaves News in the region, which the panel says
    // (in red, sending nothing, with the preference ticked); a stored window whose id is gone
    // after a restart is found again under the region and kept with its new id.
    void aScreenRegionsWindowIsWatched() {
        QFETCH(AnchorChange, change);
        QFETCH(bool, sendNothing);
        QFETCH(QString, message);
        X11TestWindow news(coverWindow(QPoint(90, 90), QSize(400, 300)));
        QVERIFY2(news.problem().isEmpty(), qPrintable(news.problem()));
        // A chart window of an earlier run, gone; its connection kept, so that the chart's
        // window has another id.
        std::unique_ptr<X11TestWindow> earlier;
        if (change == AnchorChange::RestartedNamed || change == AnchorChange::RestartedIdAlone) {
            earlier = std::make_unique<X11TestWindow>(chartWindow());
            QVERIFY2(earlier->problem().isEmpty(), qPrintable(earlier->problem()));
            QVERIFY(earlier->destroy());
        }
        X11TestWindow chart(chartWindow());
        QVERIFY2(chart.problem().isEmpty(), qPrintable(chart.problem()));
        QVERIFY(chart.raise());
        m_config.setRegionX(chart.geometry().x() + kPart.x());
        m_config.setRegionY(chart.geometry().y() + kPart.y());
        m_config.setRegionW(kPart.width());
        m_config.setRegionH(kPart.height());
        const QString display = m_source->windowSource()->displayName();
        if (change == AnchorChange::RestartedNamed)
            m_config.setRegionAnchorWindow(windowIdentityText(identityOf(*earlier, display)));
        else if (change == AnchorChange::RestartedIdAlone)
            m_config.setRegionAnchor(earlier->id()); // as the picker and older files store it
        else
            m_config.setRegionAnchor(chart.id());
        m_config.setSendNothingWhenCovered(sendNothing);
        const QImage expected = chart.picture().copy(kPart.toRect());
        CaptureService capture(m_source);
        StdoutCapture out;
        start(capture);
        QCOMPARE(nextUpload(0), expected);
        QCOMPARE(capture.sightMessage(), QString());
        // Kept with its names (and its id now), so that a restart finds it by them.
        QTRY_VERIFY_WITH_TIMEOUT(m_config.regionAnchor() == chart.id(), kWaitMs);
        const auto kept = readAnchorIdentity(m_config.regionAnchorText());
        QVERIFY(std::holds_alternative<WindowIdentity>(kept));
        QCOMPARE(std::get<WindowIdentity>(kept).title, kTitle);
        QCOMPARE(std::get<WindowIdentity>(kept).className, u"terminal64.exe"_s);

        if (change == AnchorChange::Closed)
            QVERIFY(chart.destroy());
        else if (change == AnchorChange::MovedAway)
            QVERIFY(chart.move(QPoint(800, 500)));
        if (message.isEmpty()) {
            const int sent = int(m_server->received().size());
            QCOMPARE(nextUpload(sent), expected);
            QCOMPARE(capture.sightMessage(), QString());
            capture.stopCapture();
            const QString console = QString::fromUtf8(out.text());
            // An id alone tells nothing but where the window lay: taking another is said.
            QCOMPARE(console.contains(u"the region now watches 'EURUSD,H1'"_s),
                     change == AnchorChange::RestartedIdAlone);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(capture.sightMessage().startsWith(message), kWaitMs);
        QCOMPARE(capture.sightBlocks(), sendNothing);
        QTest::qWait(300); // a frame grabbed before the change may still be on its way
        if (sendNothing) {
            QVERIFY(nothingSentFor(600));
        } else {
            // What is sent is what lies there now: the window beneath, said in orange.
            const int sent = int(m_server->received().size());
            QCOMPARE(nextUpload(sent), pictures::solid(kPart.size().toSize(), Qt::magenta)
                                           .convertToFormat(QImage::Format_RGB32));
        }
        capture.stopCapture();
        QCOMPARE(QString::fromUtf8(out.text()).count(message), 1);
    }

    void aChartWindowShowingAnotherChartSendsNothing_data() {
        QTest::addColumn<QString>("picked");   // the title when the region was picked
        QTest::addColumn<QString>("retitled"); // the title it shows next
        QTest::addColumn<QString>("message");  // empty: still the chart
        const QString terminal = u"12345678 - Broker: Demo Account - [EURUSD,H1]"_s;
        const QString otherChart =
            u"The chart window now shows 'GBPUSD,M15' (picked on 'EURUSD,H1'): nothing is sent."_s;
        QTest::newRow("plain title changed") << kTitle << u"GBPUSD,M15"_s << otherChart;
        QTest::newRow("terminal's chart tab switched")
            << terminal << u"12345678 - Broker: Demo Account - [GBPUSD,M15]"_s << otherChart;
        QTest::newRow("terminal's account changed, same chart")
            << terminal << u"87654321 - Other Broker: Real Account - [EURUSD,H1]"_s << QString();
    }

    // The chart's window under the same id with a title that names another chart sends nothing
    // and says so in red, until the title names the chart again; an account or broker changed
    // before the chart's name is still the chart.
    void aChartWindowShowingAnotherChartSendsNothing() {
        QFETCH(QString, picked);
        QFETCH(QString, retitled);
        QFETCH(QString, message);
        X11TestWindow chart(chartWindow(QPoint(100, 100), picked));
        QVERIFY2(chart.problem().isEmpty(), qPrintable(chart.problem()));
        const QImage expected = chart.picture().copy(kPart.toRect());
        m_config.setRegionX(kPart.x());
        m_config.setRegionY(kPart.y());
        m_config.setRegionW(kPart.width());
        m_config.setRegionH(kPart.height());
        m_config.setRegionWindow(
            windowIdentityText(identityOf(chart, m_source->windowSource()->displayName(), picked)));
        CaptureService capture(m_source);
        StdoutCapture out;
        start(capture);
        QCOMPARE(nextUpload(0), expected);

        QVERIFY(chart.setTitle(retitled));
        if (message.isEmpty()) {
            QTest::qWait(300);
            const int sent = int(m_server->received().size());
            QCOMPARE(nextUpload(sent), expected);
            QCOMPARE(capture.sightMessage(), QString());
            capture.stopCapture();
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(capture.sightMessage().startsWith(message), kWaitMs);
        QVERIFY(capture.sightBlocks());
        QTest::qWait(300);
        QVERIFY(nothingSentFor(600));

        QVERIFY(chart.setTitle(picked));
        QTRY_COMPARE_WITH_TIMEOUT(capture.sightMessage(), QString(), kWaitMs);
        const int sent = int(m_server->received().size());
        QCOMPARE(nextUpload(sent), expected);
        capture.stopCapture();
        const QString console = QString::fromUtf8(out.text());
        QCOMPARE(console.count(message), 1);
        QCOMPARE(console.count(u"The chart window shows 'EURUSD,H1' again: capture goes on."_s), 1);
    }

    // A grab that fails tick after tick (the region lies outside the window) is one console line
    // a spell: when it starts, and one when grabs work again.
    void aFailingGrabIsOneConsoleLineASpell() {
        X11TestWindow chart(chartWindow());
        QVERIFY2(chart.problem().isEmpty(), qPrintable(chart.problem()));
        anchorTo(chart, QRectF(400, 250, 40, 30)); // beyond the window's 320 x 200
        CaptureService capture(m_source);
        StdoutCapture out;
        QList<QString> errors;
        connect(&capture, &CaptureService::errorMessageChanged, this,
                [&] { errors.append(capture.errorMessage()); });
        start(capture);
        const QString failed = u"Screen capture failed: The capture region lies entirely outside "
                               u"the window."_s;
        // Many ticks, each failing.
        QTRY_VERIFY_WITH_TIMEOUT(errors.count(failed) >= 5, kWaitMs);
        const auto failures = [&] {
            return out.text().count("Screen capture failed: X11 grab of");
        };
        QCOMPARE(failures(), 1);

        QVERIFY(chart.resize(pictures::unique(QSize(500, 300))));
        QVERIFY(!nextUpload(0).isNull());
        QTRY_COMPARE_WITH_TIMEOUT(out.text().count("Screen capture works again."), 1, kWaitMs);

        QVERIFY(chart.resize(pictures::unique(QSize(320, 200))));
        QTRY_COMPARE_WITH_TIMEOUT(failures(), 2, kWaitMs); // a spell of its own
        const qsizetype ticks = errors.count(failed);
        QTRY_VERIFY_WITH_TIMEOUT(errors.count(failed) >= ticks + 5, kWaitMs);
        capture.stopCapture();
        QCOMPARE(failures(), 2);
    }

    // An identity from another X display is not looked for here: its ids mean other windows.
    void anIdentityFromAnotherDisplayIsRefused() {
        X11TestWindow chart(chartWindow());
        anchorTo(chart);
        WindowIdentity elsewhere = identityOf(chart, u":97"_s);
        m_config.setRegionWindow(windowIdentityText(elsewhere));
        Config::waitForSavedSettings();
        const QByteArray before = TestHome::settingsText();
        CaptureService capture(m_source);
        start(capture);
        QVERIFY(!capture.isRunning());
        QCOMPARE(capture.errorMessage(),
                 u"The chart window 'EURUSD,H1' was chosen on display :97, not on this one (%1). "
                 u"Pick the region again."_s.arg(m_source->windowSource()->displayName()));
        QVERIFY(nothingSentFor(500));
        Config::waitForSavedSettings();
        QCOMPARE(TestHome::settingsText(), before);
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestWindowCapture)
#include "test_window_capture.moc"
