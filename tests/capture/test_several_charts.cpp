// Several charts in one ChartSet on the session's X server with a real window manager (openbox,
// see support/window-manager-session): each chart's region lies in a test window of its own, the
// X11 backend grabs them on the one screen thread and one HTTP client uploads to the local
// analysis server on 127.0.0.1. A chart whose window is minimised or whose reply is held keeps no
// other chart from going on at its own pace; the uploads share kept-alive connections; ticks that
// fall together are grabbed in one pass. The key lives in memory (see CMakeLists.txt).
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "capture/chart_ticks.h"
#include "capture_pictures.h"
#include "local_analysis_server.h"
#include "record/journal.h"
#include "record/journal_reader.h"
#include "record/journal_rows.h"
#include "screen/x11/x11_screen_source.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "settings/window_identity.h"
#include "support/server_settings.h"
#include "support/test_home.h"
#include "terminals/signal_file.h"
#include "x11_test_window.h"

#include <QtTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr int kWaitMs = 20000;
const QRectF kPart(20, 30, 120, 80); // in the window, points (one pixel each here)

X11TestWindow::Options chartWindow(QPoint at, const QString& title, const QImage& picture) {
    X11TestWindow::Options options;
    options.instanceName = u"terminal64.exe"_s;
    options.className = u"terminal64.exe"_s;
    options.title = title;
    options.position = at;
    options.picture = picture;
    return options;
}

// The X server's one screen, as a Start lists it.
QCoro::Task<DesktopScreenList> oneScreen(Config&) {
    co_return QList<DesktopScreen>{{u"screen"_s, QSizeF(1280, 800), 1.0}};
}

// Replies counted by a chart, and those of them that named its signal (not an older frame's).
struct ReplyCount {
    qint64 counted = 0;
    qint64 current = 0;
};

} // namespace

class TestSeveralCharts : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalAnalysisServer> m_server;
    std::shared_ptr<X11ScreenSource> m_source;
    std::unique_ptr<X11TestWindow> m_windows[2];
    std::unique_ptr<ChartSet> m_charts;
    ReplyCount m_replies[2];
    QImage m_pictures[2];

    void anchorTo(Config& config, const X11TestWindow& window, const QString& title,
                  double intervalSec) {
        config.setRegionX(kPart.x());
        config.setRegionY(kPart.y());
        config.setRegionW(kPart.width());
        config.setRegionH(kPart.height());
        config.setIntervalSec(intervalSec);
        WindowIdentity identity;
        identity.display = m_source->windowSource()->displayName();
        identity.id = window.id();
        identity.instanceName = u"terminal64.exe"_s;
        identity.className = u"terminal64.exe"_s;
        identity.title = title;
        config.setRegionWindow(windowIdentityText(identity));
    }

    // Two charts, each in its own window, the second's settings written as a user's file has
    // them; nothing started.
    void makeCharts(double firstIntervalSec = 0.1, double secondIntervalSec = 0.1) {
        const QString titles[2] = {u"EURUSD,H1"_s, u"GBPUSD,M5"_s};
        for (int i = 0; i < 2; ++i) {
            m_pictures[i] = pictures::unique(QSize(320, 200));
            if (i == 1)
                m_pictures[i].invertPixels(); // a picture of its own, told apart from the first
            m_windows[i] = std::make_unique<X11TestWindow>(
                chartWindow(QPoint(60 + 420 * i, 100), titles[i], m_pictures[i]));
            QVERIFY2(m_windows[i]->problem().isEmpty(), qPrintable(m_windows[i]->problem()));
        }
        {
            Config first;
            useLocalServer(first, m_server->baseUrl());
            anchorTo(first, *m_windows[0], titles[0], firstIntervalSec);
            first.setChartName(u"EURUSD_H1"_s);
            Config second(SecretStore::shared(), Config::chartGroupName(2));
            anchorTo(second, *m_windows[1], titles[1], secondIntervalSec);
            second.setChartName(u"GBPUSD_M5"_s);
        }
        Config::waitForSavedSettings(); // the charts read the settings as a new run finds them
        m_charts = std::make_unique<ChartSet>(m_source, &oneScreen);
        QVERIFY2(m_charts->count() == 2, qPrintable(m_charts->disabledCharts().join(u"; "_s)));
        for (int i = 0; i < 2; ++i) {
            m_replies[i] = {};
            CaptureService& capture = m_charts->chart(i).capture();
            connect(&capture, &CaptureService::screenshotCountChanged, this,
                    [this, i, &capture] { m_replies[i].counted = capture.screenshotCount(); });
            connect(&capture, &CaptureService::frameAnswered, this,
                    [this, i] { ++m_replies[i].current; });
        }
    }

    CaptureService& capture(int i) const { return m_charts->chart(i).capture(); }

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
    }

    void cleanup() {
        if (m_charts) {
            m_charts->stop();
            m_charts->finish();
        }
        m_charts.reset();
        for (auto& window : m_windows)
            window.reset();
        m_server.reset();
    }

    // Each chart uploads exactly its own window's part and gets its own words from the server:
    // each signal file and status file holds its chart's words, and the journal's rows carry
    // their chart.
    void eachChartKeepsItsPictureAndItsWords() {
        makeCharts();
        QImage parts[2];
        for (int i = 0; i < 2; ++i)
            parts[i] = m_pictures[i].copy(kPart.toRect()).convertToFormat(QImage::Format_RGB32);
        int seen[2] = {0, 0};
        int strangers = 0;
        // EURUSD's frames are answered BUY, then SELL; GBPUSD's HOLD, then BUY.
        const QByteArray words[2][2] = {{"BUY", "SELL"}, {"HOLD", "BUY"}};
        m_server->setAnswerer([&](const ReceivedRequest& request) -> std::optional<ScriptedReply> {
            const std::optional<QByteArray> png = LocalAnalysisServer::chartImageOf(request);
            if (!png)
                return std::nullopt;
            const QImage sent = QImage::fromData(*png).convertToFormat(QImage::Format_RGB32);
            ScriptedReply reply;
            for (int i = 0; i < 2; ++i) {
                if (sent == parts[i]) {
                    const QByteArray& word = words[i][seen[i]++ < 3 ? 0 : 1];
                    reply.body = R"({"signal":")" + word + R"(","rule":"R1"})";
                    return reply;
                }
            }
            ++strangers;
            reply.body = R"({"signal":"HOLD","rule":"stranger"})";
            return reply;
        });
        const qint64 startedMs = QDateTime::currentMSecsSinceEpoch();
        m_charts->start();
        QTRY_VERIFY_WITH_TIMEOUT(seen[0] >= 6 && seen[1] >= 6, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_charts->chart(0).signalWord(), u"SELL"_s, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_charts->chart(1).signalWord(), u"BUY"_s, kWaitMs);
        m_charts->stop();
        QCOMPARE(strangers, 0);

        const QString folder = QFileInfo(SignalFile::defaultPath()).path() + u'/';
        const auto read = [&folder](const QString& name) {
            QFile file(folder + name);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(read(u"sovra_signal_EURUSD_H1.txt"_s), "SELL"_ba, kWaitMs);
        QCOMPARE(read(u"sovra_signal_GBPUSD_M5.txt"_s), "BUY"_ba);
        QCOMPARE(read(u"sovra_signal.txt"_s), "SELL"_ba); // the first chart's
        QTRY_VERIFY_WITH_TIMEOUT(read(u"sovra_status_EURUSD_H1.txt"_s).startsWith("word=SELL\n"),
                                 kWaitMs);
        QVERIFY(read(u"sovra_status_GBPUSD_M5.txt"_s).startsWith("word=BUY\n"));

        QFuture<void> written = m_charts->journal().whenWritten();
        QTRY_VERIFY_WITH_TIMEOUT(written.isFinished(), kWaitMs);
        JournalReader reader(m_charts->journal().path());
        for (int i = 0; i < 2; ++i) {
            const QString chart = m_charts->chart(i).chartName();
            QStringList changes;
            for (const ChangeRow& row : reader.changesBefore(0, 20).result()) {
                if (row.utcMs >= startedMs && row.chart == chart)
                    changes.prepend(row.word);
            }
            QCOMPARE(changes, (QStringList{QString::fromLatin1(words[i][0]),
                                           QString::fromLatin1(words[i][1])}));
        }
    }

    // The first chart's window minimised: it says so and sends nothing, while the second goes on
    // at its interval; restored, the first goes on too.
    void aMinimisedWindowHoldsOnlyItsChart() {
        makeCharts();
        if (QTest::currentTestFailed())
            return;
        m_charts->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_replies[0].counted >= 2 && m_replies[1].counted >= 2, kWaitMs);

        QVERIFY(m_windows[0]->iconify());
        QTRY_VERIFY_WITH_TIMEOUT(capture(0).sightBlocks(), kWaitMs);
        QCOMPARE(capture(0).sight().kind, Sight::Kind::Minimised);
        QTest::qWait(300); // a frame grabbed before the iconify may still be on its way
        const qint64 firstBefore = m_replies[0].counted;
        const qint64 secondBefore = m_replies[1].counted;
        QTRY_VERIFY_WITH_TIMEOUT(m_replies[1].counted >= secondBefore + 10, kWaitMs);
        QCOMPARE(m_replies[0].counted, firstBefore);
        QVERIFY(capture(0).sightBlocks());
        QCOMPARE(capture(1).sightMessage(), QString());

        QVERIFY(m_windows[0]->restore());
        QTRY_VERIFY_WITH_TIMEOUT(m_replies[0].counted >= firstBefore + 3, kWaitMs);
        QCOMPARE(capture(0).sightMessage(), QString());
    }

    // The first upload of the first chart is answered 5 s late: meanwhile the second chart's
    // replies keep coming, and so do the first chart's newer ones; the late reply counts when it
    // comes and shows nothing over the newer answers.
    void aHeldReplyHoldsOnlyItsChart() {
        makeCharts();
        if (QTest::currentTestFailed())
            return;
        ScriptedReply held;
        held.body = R"({"signal":"SELL","rule_name":"late"})";
        held.delay = 5s;
        m_server->enqueueReply(held); // the next request: the first chart's first frame
        m_charts->chart(0).start();
        QTRY_VERIFY_WITH_TIMEOUT(m_server->analyzeTally().received >= 1, kWaitMs);
        m_charts->chart(1).start();

        // Every reply the first chart counted is one it showed: the held one has not come.
        QTRY_VERIFY_WITH_TIMEOUT(m_replies[1].counted >= 10, kWaitMs);
        QCOMPARE(m_replies[0].counted, m_replies[0].current);
        QVERIFY(m_replies[0].counted >= 1);

        // The held reply came: counted, but older than what the first chart shows.
        QTRY_VERIFY_WITH_TIMEOUT(m_replies[0].counted > m_replies[0].current, kWaitMs);
        QVERIFY(!m_charts->chart(0).signalText().contains(u"late"_s));
    }

    // Two charts uploading side by side share the client's kept-alive connections: a few for
    // many uploads.
    void uploadsKeepTheirConnections() {
        makeCharts();
        if (QTest::currentTestFailed())
            return;
        m_charts->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_replies[0].counted >= 15 && m_replies[1].counted >= 15, kWaitMs);
        const qint64 uploads = m_server->analyzeTally().received;
        qInfo("%lld connections for %lld uploads", m_server->connectionsAccepted(), uploads);
        QVERIFY2(m_server->connectionsAccepted() <= 4,
                 qPrintable(u"%1 connections for %2 uploads"_s.arg(m_server->connectionsAccepted())
                                .arg(uploads)));
    }

    // Charts that tick at the same moments are grabbed in one screen pass a tick.
    void ticksThatFallTogetherAreOnePass() {
        makeCharts();
        if (QTest::currentTestFailed())
            return;
        m_charts->start(); // both charts start in the same turn: their ticks fall together
        QTRY_VERIFY_WITH_TIMEOUT(m_replies[0].counted >= 2 && m_replies[1].counted >= 2, kWaitMs);
        const qint64 passesBefore = ChartTicks::shared().passes();
        const qint64 uploadsBefore = m_server->analyzeTally().received;
        QTRY_VERIFY_WITH_TIMEOUT(m_server->analyzeTally().received >= uploadsBefore + 20, kWaitMs);
        const qint64 passes = ChartTicks::shared().passes() - passesBefore;
        const qint64 uploads = m_server->analyzeTally().received - uploadsBefore;
        qInfo("%lld passes for %lld uploads", passes, uploads);
        // One pass for both charts' uploads, give or take the pass under way at either end.
        QVERIFY2(passes <= uploads / 2 + 2,
                 qPrintable(u"%1 passes for %2 uploads"_s.arg(passes).arg(uploads)));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestSeveralCharts)
#include "test_several_charts.moc"
