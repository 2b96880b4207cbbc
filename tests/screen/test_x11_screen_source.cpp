// The X11 backend against the session's Xvfb screen (1280x800x24): a window over the whole screen
// shows known pictures, and grabs must find exactly those pixels, through shared memory and
// through plain GetImage alike.
#include "capture_pictures.h"
#include "extra_x_server.h"
#include "screen/x11/x11_screen_source.h"
#include "settings/config.h"
#include "support/stdout_capture.h"
#include "support/test_home.h"
#include "x11_screen_painter.h"
#include "x11_source_checks.h"

#include <QProcess>
#include <QtTest>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

using Transfer = X11ScreenSource::Transfer;
// The tables below pass Transfer through QTest columns, which hold their values by meta-type. The
// macro specialises a template of Qt's, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Transfer)

namespace {

// RGB32 wants the byte X11 leaves as padding at 0xff; QImage's own comparison never looks at it.
bool paddingIsOpaque(const QImage& image) {
    // Only the top byte of a pixel counts: 0xff336699 >> 24 is 0xff and passes, 0x00336699 gives 0
    // and fails. An image without rows passes too, so callers compare the picture itself first.
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (row[x] >> 24 != 0xff)
                return false;
    }
    return true;
}

// Adds the same case twice, once for each transfer, named like "odd size, shm" and "odd size,
// plain". The transfer is streamed first and rest adds what follows, so a table must declare its
// "transfer" column before its others.
void addTransferRows(const char* name, const std::function<void(QTestData&)>& rest) {
    // The first pair is spelled out because it fixes the element type of the list; the second
    // one's bare braces then convert to it.
    for (const auto& [label, transfer] :
         {std::pair{"shm", Transfer::SharedMemoryWhenPossible}, {"plain", Transfer::Plain}}) {
        QTestData& row = QTest::addRow("%s, %s", name, label) << transfer;
        rest(row);
    }
}

// Xorg with two monitors side by side (tests/support/two-monitor-session), for changes of the
// monitors that Xvfb cannot make. The session ends when the test lets go of it.
class TwoMonitorServer {
public:
    // The variable names the program that runs a command inside the session. Where it is unset or
    // the program does not start, m_display stays empty, and the test takes that as a reason to
    // skip.
    TwoMonitorServer() {
        const QString session = qEnvironmentVariable("SOVRA_TWO_MONITOR_SESSION");
        if (session.isEmpty())
            return;
        // The command inside prints the display and lives until its input closes.
        m_process.start(session, {u"sh"_s, u"-c"_s, u"echo \"$DISPLAY\"; exec cat >/dev/null"_s});
        // Output can arrive in pieces, so a successful wait does not yet mean a whole line; the
        // loop goes on until there is one. The second condition catches a line already buffered
        // when the wait fails because the process has ended. Each wait has 30 seconds of its own.
        while (m_process.waitForReadyRead(30000) || m_process.canReadLine()) {
            if (m_process.canReadLine()) {
                m_display = QString::fromLatin1(m_process.readLine().trimmed());
                break;
            }
        }
    }
    // Closing the input gives cat its end of file, so the command inside ends by itself and the
    // session can clean up after it. Killing is for a session that has not ended 30 seconds later.
    // When nothing was started, the wait returns false at once and there is no process to kill.
    ~TwoMonitorServer() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000))
            m_process.kill();
    }
    // Empty when it did not start (Xorg without a console needs root).
    QString display() const { return m_display; }

    // Runs xrandr with arguments on this server; true when it succeeded.
    bool xrandr(const QStringList& arguments) const {
        QProcess process;
        // A copy of this process's environment, so that xrandr is still found through PATH, while
        // the changed DISPLAY reaches the child alone and the test keeps its own.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_s, m_display);
        process.setProcessEnvironment(environment);
        process.start(u"xrandr"_s, arguments);
        // The wait also fails when xrandr could not be started or takes too long. The exit code
        // means something only after a normal exit, hence the order of the checks.
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace

// One painter covers the session's screen, and two long-lived sources read it, one for each
// transfer; the tests choose between them with source(). They are made once in initTestCase, and a
// skip there skips the tests as well, so the tests use the pointers without checking them. A test
// may paint what it likes, since init() puts m_screen back before the next. Tests that need
// untouched shared memory or another kind of server connect a source of their own.
class TestX11ScreenSource : public QObject {
    Q_OBJECT

    std::unique_ptr<X11ScreenPainter> m_painter;
    QImage m_screen; // what the screen shows at the start of every test
    std::unique_ptr<X11ScreenSource> m_sharedMemory;
    std::unique_ptr<X11ScreenSource> m_plain;
    // It starts at 0,0 and spans the whole screen, so a rect relative to this display is the same
    // rect in m_screen. The comparisons with m_screen.copy() rely on that.
    DisplayInfo m_display;

    X11ScreenSource& source(Transfer transfer) {
        return transfer == Transfer::Plain ? *m_plain : *m_sharedMemory;
    }

private Q_SLOTS:
    void initTestCase() {
        if (!insideIsolatedSession())
            QSKIP("draws over the whole screen; runs inside scripts/isolated-session");
        m_painter = std::make_unique<X11ScreenPainter>();
        QVERIFY2(m_painter->problem().isEmpty(), qPrintable(m_painter->problem()));
        QCOMPARE(m_painter->screenSize(), QSize(1280, 800));
        m_screen = pictures::unique(m_painter->screenSize());
        m_sharedMemory = connectTo({}, Transfer::SharedMemoryWhenPossible);
        m_plain = connectTo({}, Transfer::Plain);
        QVERIFY(m_sharedMemory && m_plain);
        // Both sources must really differ in their transfer; otherwise the "shm" and "plain" rows
        // would check one path twice and still pass.
        QVERIFY(m_sharedMemory->usesSharedMemory());
        QVERIFY(!m_plain->usesSharedMemory());
        const DisplayList displays = m_sharedMemory->displays();
        QVERIFY(std::holds_alternative<QList<DisplayInfo>>(displays));
        // value(0) gives an empty DisplayInfo for an empty list instead of reading past its end;
        // displaysAreTheRandrMonitors checks the contents.
        m_display = std::get<QList<DisplayInfo>>(displays).value(0);
    }

    // QTest calls this before each data row too, not just before each test function, so a row
    // never sees what the row before it painted.
    void init() { m_painter->paint(m_screen); }

    void displaysAreTheRandrMonitors() {
        for (X11ScreenSource* each : {m_sharedMemory.get(), m_plain.get()}) {
            const DisplayList displays = each->displays();
            QVERIFY(std::holds_alternative<QList<DisplayInfo>>(displays));
            const QList<DisplayInfo> list = std::get<QList<DisplayInfo>>(displays);
            QCOMPARE(list.size(), 1);
            QCOMPARE(list.first().geometry, QRect(0, 0, 1280, 800));
            QVERIFY(!list.first().name.isEmpty());
            // Named by RandR, not the whole-root fallback.
            QVERIFY2(list.first().name != u"X screen 0"_s, qPrintable(list.first().name));
        }
    }

    void wholePixelGrabsAreExactCopies_data() {
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<QRect>("area");
        // Returns the function that addTransferRows calls to fill the second column. The inner
        // lambda holds rect by value because it outlives the call that made it.
        const auto area = [](QRect rect) { return [rect](QTestData& row) { row << rect; }; };
        addTransferRows("whole screen", area(QRect(0, 0, 1280, 800)));
        addTransferRows("default region", area(QRect(200, 150, 640, 400)));
        addTransferRows("odd size", area(QRect(333, 517, 77, 3)));
        // The last pixel of a 1280x800 screen, where an end counted one too far would show.
        addTransferRows("one pixel", area(QRect(1279, 799, 1, 1)));
    }

    void wholePixelGrabsAreExactCopies() {
        QFETCH(Transfer, transfer);
        QFETCH(QRect, area);
        // The size asked for equals the size of the area, so nothing is scaled and the result can
        // be compared pixel by pixel.
        const QImage image = grabbed(source(transfer).grab(m_display, area.toRectF(), area.size()));
        QCOMPARE(image, m_screen.copy(area));
        QCOMPARE(image.format(), QImage::Format_RGB32);
        QVERIFY(paddingIsOpaque(image));
        // A source that quietly fell back to GetImage would still give the right pixels, so the
        // transfer is checked after the grab as well.
        QCOMPARE(source(transfer).usesSharedMemory(), transfer != Transfer::Plain);
    }

    // Shared memory is reused from grab to grab, and replaced when a grab outgrows it; each grab
    // must still show the screen of its moment. A new source, so the first grab is a small one.
    void everyGrabShowsTheScreenAsItIsNow_data() {
        QTest::addColumn<Transfer>("transfer");
        addTransferRows("", [](QTestData&) {});
    }

    void everyGrabShowsTheScreenAsItIsNow() {
        QFETCH(Transfer, transfer);
        const std::unique_ptr<X11ScreenSource> fresh = connectTo({}, transfer);
        QVERIFY(fresh);
        X11ScreenSource& grabber = *fresh;
        const QRectF small(100, 100, 50, 50);
        QCOMPARE(grabbed(grabber.grab(m_display, small, {50, 50})),
                 m_screen.copy(100, 100, 50, 50));

        // Paints over exactly the patch just grabbed. Memory left from the first grab would still
        // show the pixels of m_screen here.
        m_painter->paint(pictures::solid({50, 50}, Qt::magenta), QPoint(100, 100));
        QVERIFY(pictures::isUniform(grabbed(grabber.grab(m_display, small, {50, 50})),
                                    QRect(0, 0, 50, 50), Qt::magenta));

        // Starting from a copy of m_screen gives the expected picture the screen's size and
        // format; fill() detaches it, so m_screen keeps its pixels.
        QImage expected = m_screen;
        expected.fill(Qt::cyan);
        m_painter->paint(expected);
        // This is the grab that outgrows the first: at 4 bytes a pixel, 50x50 takes 10,000 bytes
        // and 1280x800 takes 4,096,000.
        QCOMPARE(grabbed(grabber.grab(m_display, QRectF(0, 0, 1280, 800), {1280, 800})), expected);

        m_painter->paint(m_screen);
        // Small again after large: cyan left over from the big grab, or rows read with its line
        // length, would differ from m_screen.
        QCOMPARE(grabbed(grabber.grab(m_display, small, {50, 50})),
                 m_screen.copy(100, 100, 50, 50));
        QCOMPARE(grabber.usesSharedMemory(), transfer != Transfer::Plain);
    }

    // Grabs write into memory handed back by earlier pictures: never into one still held, and a
    // region's next grab reuses what the last dropped picture of its size had.
    void aHeldGrabIsNeverWrittenOver_data() { everyGrabShowsTheScreenAsItIsNow_data(); }

    void aHeldGrabIsNeverWrittenOver() {
        QFETCH(Transfer, transfer);
        const std::unique_ptr<X11ScreenSource> fresh = connectTo({}, transfer);
        QVERIFY(fresh);
        const QRectF whole(QPointF(0, 0), m_painter->screenSize());
        const QSize size = m_painter->screenSize();
        // Not const, unlike the other two, because the test lets go of it below to hand its memory
        // back.
        QImage first = grabbed(fresh->grab(m_display, whole, size));
        QCOMPARE(first, m_screen);

        m_painter->paint(pictures::solid(size, Qt::cyan));
        const QImage second = grabbed(fresh->grab(m_display, whole, size));
        QVERIFY(pictures::isUniform(second, QRect(QPoint(0, 0), size), Qt::cyan));
        // The second grab must not have touched the first picture, which is still held here.
        QCOMPARE(first, m_screen);

        // Kept as an address to compare with and not read through once the picture is gone.
        // constBits() is used because bits() would copy the pixels if they were shared, and give
        // another address.
        const uchar* firstMemory = first.constBits();
        // Drops the picture before the third grab, while second is still held. The third must
        // therefore take the memory of first and leave second cyan.
        first = QImage();
        m_painter->paint(pictures::solid(size, Qt::magenta));
        const QImage third = grabbed(fresh->grab(m_display, whole, size));
        QVERIFY(pictures::isUniform(third, QRect(QPoint(0, 0), size), Qt::magenta));
        QVERIFY(pictures::isUniform(second, QRect(QPoint(0, 0), size), Qt::cyan));
        QCOMPARE(third.constBits(), firstMemory);
    }

    void partsOutsideTheDisplayAreBlack_data() {
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<QRect>("area");
        const auto area = [](QRect rect) { return [rect](QTestData& row) { row << rect; }; };
        // Of this 60x40 area 40x30 pixels lie on the screen; the first 20 columns and 10 rows are
        // black. The next row keeps 30x20 pixels at its top left. The last keeps 20 columns, with
        // 5 black rows above and 5 below the 800 real ones.
        addTransferRows("over the top left", area(QRect(-20, -10, 60, 40)));
        addTransferRows("over the bottom right", area(QRect(1250, 780, 60, 40)));
        addTransferRows("taller than the screen", area(QRect(1260, -5, 40, 810)));
    }

    void partsOutsideTheDisplayAreBlack() {
        QFETCH(Transfer, transfer);
        QFETCH(QRect, area);
        const QImage image = grabbed(source(transfer).grab(m_display, area.toRectF(), area.size()));
        QCOMPARE(image, pictures::cutWithBlack(m_screen, area));
    }

    // A display from a layout that has since shrunk: where the root window ends, the grab is black
    // instead of failing.
    void displayReachingPastTheScreenIsBlackThere() {
        // The rect is relative to the display, so it starts at 1000 + 200 = 1200 on the root
        // window. That window ends at 1280: the first 80 columns are real and the other 120 must
        // be black.
        const DisplayInfo stale{u"gone"_s, QRect(1000, 0, 1280, 800)};
        const QImage image =
            grabbed(m_sharedMemory->grab(stale, QRectF(200, 100, 200, 50), QSize(200, 50)));
        QCOMPARE(image, pictures::cutWithBlack(m_screen, QRect(1200, 100, 200, 50)));
    }

    void whollyOutsideIsAnError_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QString>("shown");
        QTest::newRow("right of it") << QRectF(1280, 0, 10, 10) << u"1280,0 10x10"_s;
        // It covers y from -10 up to 0 and only touches the top edge, so it shares no pixel with
        // the screen.
        QTest::newRow("ends at its top edge") << QRectF(5, -10, 10, 10) << u"5,-10 10x10"_s;
        // Normalised, this covers y from 800 to 830, just below the last row, 799. The error must
        // still show the rect as it was given, with its negative height.
        QTest::newRow("below, given upside down") << QRectF(0, 830, 10, -30) << u"0,830 10x-30"_s;
    }

    void whollyOutsideIsAnError() {
        QFETCH(QRectF, rect);
        QFETCH(QString, shown);
        const GrabResult result = m_sharedMemory->grab(m_display, rect, QSize(10, 10));
        QVERIFY(std::holds_alternative<ScreenError>(result));
        const ScreenError error = std::get<ScreenError>(result);
        QCOMPARE(error.message, u"The capture region lies entirely outside the screen."_s);
        QVERIFY2(error.description.contains(shown), qPrintable(error.description));
        QVERIFY2(error.description.startsWith(u"X11 "_s), qPrintable(error.description));
    }

    // From 110,60 a size of -100 by -50 reaches back to 10,10, so the grab is the 100x50 area
    // starting there, neither mirrored nor refused.
    void negativeSizeGrabsTheNormalisedRect() {
        const QImage image =
            grabbed(m_sharedMemory->grab(m_display, QRectF(110, 60, -100, -50), QSize(100, 50)));
        QCOMPARE(image, m_screen.copy(10, 10, 100, 50));
    }

    void scaledGrabs_data() {
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QSize>("pixelSize");
        // Both values are captured by copy, since the returned function runs after this call has
        // ended. It streams them in the order of the columns, rect before pixelSize.
        const auto row = [](QRectF rect, QSize size) {
            return [rect, size](QTestData& data) { data << rect << size; };
        };
        addTransferRows("fractional", row(QRectF(10.5, 20.25, 1200.5, 700.75), QSize(1200, 700)));
        addTransferRows("halved", row(QRectF(0, 0, 1280, 800), QSize(640, 400)));
        addTransferRows("doubled", row(QRectF(320, 200, 640, 400), QSize(1280, 800)));
    }

    // Left half green, right half blue: the halves keep their places at any scale.
    void scaledGrabs() {
        QFETCH(Transfer, transfer);
        QFETCH(QRectF, rect);
        QFETCH(QSize, pixelSize);
        m_painter->paint(pictures::halves(m_painter->screenSize(), Qt::green, Qt::blue));
        const QImage image = grabbed(source(transfer).grab(m_display, rect, pixelSize));
        QCOMPARE(image.size(), pixelSize);
        // Where the screen's middle lands in the grab.
        const int middle = qRound((m_painter->screenSize().width() / 2 - rect.left()) *
                                  pixelSize.width() / rect.width());
        // For the "halved" row, middle is 640 * 640 / 1280 = 320 and margin is 640 / 100 + 2 = 8,
        // so columns 0 to 311 must be green and 328 to 639 blue. The "fractional" row puts the
        // middle at 629 with a margin of 14.
        const int margin = pixelSize.width() / 100 + 2; // where the smoothing blends the two
        QVERIFY(pictures::isUniform(image, QRect(0, 0, middle - margin, pixelSize.height()),
                                    Qt::green));
        QVERIFY(pictures::isUniform(
            image,
            QRect(middle + margin, 0, pixelSize.width() - middle - margin, pixelSize.height()),
            Qt::blue));
    }

    void sharedMemoryAndPlainGiveTheSamePixels_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QSize>("pixelSize");
        QTest::newRow("whole pixels") << QRectF(3, 5, 700, 300) << QSize(700, 300);
        QTest::newRow("fractional") << QRectF(3.5, 5.5, 700.25, 300.75) << QSize(700, 300);
        QTest::newRow("scaled down") << QRectF(0, 0, 1280, 800) << QSize(333, 222);
        // Starts half a pixel off the grid and reaches down to 900 on a screen 800 high, so
        // fractional placing and the black part are compared together.
        QTest::newRow("partly outside") << QRectF(-7.5, 700, 100, 200) << QSize(100, 200);
    }

    void sharedMemoryAndPlainGiveTheSamePixels() {
        QFETCH(QRectF, rect);
        QFETCH(QSize, pixelSize);
        const QImage shared = grabbed(m_sharedMemory->grab(m_display, rect, pixelSize));
        const QImage plain = grabbed(m_plain->grab(m_display, rect, pixelSize));
        // Two failed grabs would both be null and compare equal, so the picture has to be there
        // before the comparison means anything.
        QVERIFY(!shared.isNull());
        QCOMPARE(shared, plain);
        // Had the source fallen back, the test would have compared GetImage with itself.
        QVERIFY(m_sharedMemory->usesSharedMemory());
    }

    void grabsFromManyThreadsAtOnce() {
        // Sized before the threads start and not shared with another list, so writing results[i]
        // neither reallocates nor detaches. Each thread writes to its own element, which is why no
        // lock is needed.
        QList<QImage> results(8);
        std::vector<std::thread> workers;
        for (int i = 0; i < results.size(); ++i) {
            // The index is captured by value because the loop changes it while the threads run.
            workers.emplace_back([this, i, &results] {
                // Place and width differ for each thread, so an answer that reached the wrong one
                // shows up. The last, i = 7, is 370x200 at 700,350 and still lies inside the
                // screen.
                const QRectF rect(i * 100, i * 50, 300 + i * 10, 200);
                for (int round = 0; round < 5; ++round)
                    results[i] =
                        grabbed(m_sharedMemory->grab(m_display, rect, rect.size().toSize()));
            });
        }
        // All threads are joined before the first comparison: the results are complete then, and a
        // failing QCOMPARE returns from the test, which would end the program if a thread were
        // still joinable.
        for (std::thread& worker : workers)
            worker.join();
        for (int i = 0; i < results.size(); ++i)
            QCOMPARE(results[i], m_screen.copy(i * 100, i * 50, 300 + i * 10, 200));
    }

    void otherPixelFormatsAreAnError() {
        // Declared before the source that connects to it, so it is destroyed after it. The other
        // tests with a server of their own keep the same order.
        const ExtraXServer server({u"-screen"_s, u"0"_s, u"320x200x16"_s});
        QVERIFY2(!server.display().isEmpty(), "Xvfb did not start");
        const std::unique_ptr<X11ScreenSource> other =
            connectTo(server.display(), Transfer::SharedMemoryWhenPossible);
        QVERIFY(other);
        // Listing the displays must still work at depth 16; the pixel format matters only once
        // something is grabbed.
        const DisplayList displays = other->displays();
        QVERIFY(std::holds_alternative<QList<DisplayInfo>>(displays));
        const DisplayInfo display = std::get<QList<DisplayInfo>>(displays).value(0);
        QCOMPARE(display.geometry, QRect(0, 0, 320, 200));

        const GrabResult result = other->grab(display, QRectF(0, 0, 10, 10), QSize(10, 10));
        QVERIFY(std::holds_alternative<ScreenError>(result));
        const ScreenError error = std::get<ScreenError>(result);
        QCOMPARE(error.message, u"The screen uses a pixel format this program cannot read."_s);
        QVERIFY2(error.description.contains(u"depth 16"_s), qPrintable(error.description));
        QVERIFY2(error.description.contains(u"0,0 10x10"_s), qPrintable(error.description));
    }

    void withoutRandrTheRootWindowIsTheOneDisplay() {
        // Xvfb's -extension option switches the named extension off, which leaves the source no
        // monitors to ask for.
        const ExtraXServer server(
            {u"-screen"_s, u"0"_s, u"320x200x24"_s, u"-extension"_s, u"RANDR"_s});
        QVERIFY2(!server.display().isEmpty(), "Xvfb did not start");
        const std::unique_ptr<X11ScreenSource> other =
            connectTo(server.display(), Transfer::SharedMemoryWhenPossible);
        QVERIFY(other);
        const DisplayList displays = other->displays();
        QVERIFY(std::holds_alternative<QList<DisplayInfo>>(displays));
        const QList<DisplayInfo> list = std::get<QList<DisplayInfo>>(displays);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().name, u"X screen 0"_s);
        QCOMPARE(list.first().geometry, QRect(0, 0, 320, 200));
        // Half of this 40x20 rect lies past each edge of the 320x200 root: 20x10 pixels are real.
        // Pixel 39,19 would be 339,209 on the root, so it must be black, which shows that the
        // fallback display is clipped like a real one.
        const GrabResult grab = other->grab(list.first(), QRectF(300, 190, 40, 20), {40, 20});
        QVERIFY(std::holds_alternative<QImage>(grab));
        QCOMPARE(std::get<QImage>(grab).pixel(39, 19), QColor(Qt::black).rgb());
    }

    // A server without MIT-SHM is read through GetImage from the start.
    void withoutSharedMemoryGrabsStillWork() {
        const ExtraXServer server(
            {u"-screen"_s, u"0"_s, u"320x200x24"_s, u"-extension"_s, u"MIT-SHM"_s});
        QVERIFY2(!server.display().isEmpty(), "Xvfb did not start");
        const std::unique_ptr<X11ScreenSource> preferShared =
            connectTo(server.display(), Transfer::SharedMemoryWhenPossible);
        const std::unique_ptr<X11ScreenSource> plain = connectTo(server.display(), Transfer::Plain);
        QVERIFY(preferShared && plain);
        // Asked before the first grab: with the extension absent, the source must know at connect
        // time that it cannot share memory.
        QVERIFY(!preferShared->usesSharedMemory());
        const DisplayInfo display = std::get<QList<DisplayInfo>>(plain->displays()).value(0);
        const QImage viaPreferShared =
            grabbed(preferShared->grab(display, QRectF(0, 0, 320, 200), {320, 200}));
        QVERIFY(!viaPreferShared.isNull());
        QCOMPARE(viaPreferShared,
                 grabbed(plain->grab(display, QRectF(0, 0, 320, 200), {320, 200})));
    }

    // A server that cannot see this process's shared memory (remote, or in another container)
    // offers MIT-SHM but refuses the segment: grabs go on through GetImage, said once on the
    // console.
    void sharedMemoryTheServerCannotReachFallsBackToGetImage() {
        // unshare gives the X server an IPC namespace of its own, where this process's segments do
        // not exist. The user namespace is what lets an ordinary user create it.
        const ExtraXServer server({u"-screen"_s, u"0"_s, u"320x200x24"_s},
                                  {u"unshare"_s, u"--user"_s, u"--map-root-user"_s, u"--ipc"_s});
        if (server.display().isEmpty())
            QSKIP("no X server could be started in an IPC namespace of its own");
        const std::unique_ptr<X11ScreenSource> other =
            connectTo(server.display(), Transfer::SharedMemoryWhenPossible);
        QVERIFY(other);
        // Still true here, because the server does offer the extension; that it refuses the
        // segment comes out only with the first grab, after which this turns false.
        QVERIFY(other->usesSharedMemory());
        const DisplayInfo display = std::get<QList<DisplayInfo>>(other->displays()).value(0);

        // The capture spans both grabs, so the single line expected below also proves that the
        // second grab does not repeat the message.
        StdoutCapture out;
        const QImage first = grabbed(other->grab(display, QRectF(0, 0, 320, 200), {320, 200}));
        QCOMPARE(first.size(), QSize(320, 200));
        QVERIFY(!other->usesSharedMemory());
        const QImage second = grabbed(other->grab(display, QRectF(0, 0, 320, 200), {320, 200}));
        QCOMPARE(second, first);

        const QList<QByteArray> lines = out.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("Screen capture: the X server does not share memory"),
                 lines.first().constData());
        QVERIFY2(lines.first().contains("ShmAttach failed: X error"), lines.first().constData());
    }

    // The list of displays is kept between calls only while the server reports no change: a
    // monitor switched off, on again, or set and deleted by hand shows at the very next call.
    void displaysFollowTheMonitorsAtTheNextCall() {
        const TwoMonitorServer server;
        if (server.display().isEmpty())
            QSKIP("no Xorg with the dummy driver could be started here (it needs root)");
        const std::unique_ptr<X11ScreenSource> source =
            connectTo(server.display(), Transfer::SharedMemoryWhenPossible);
        QVERIFY(source);
        // Returns an empty list when the source answers with an error, so the comparison fails
        // with a readable difference instead of std::get throwing.
        const auto names = [&source] {
            QStringList listed;
            const DisplayList displays = source->displays();
            if (const auto* list = std::get_if<QList<DisplayInfo>>(&displays)) {
                for (const DisplayInfo& display : *list)
                    listed.append(display.name);
            }
            return listed;
        };
        const QStringList both{u"DUMMY0"_s, u"DUMMY1"_s};
        QCOMPARE(names(), both);
        // Asked again with nothing changed in between, so that an answer from the kept list is
        // checked as well as the first one.
        QCOMPARE(names(), both);

        // The steps build on each other and must stay in this order. DUMMY1 goes off and comes
        // back at 1280,0; then HALF, a monitor of 640x512 pixels (100x100 mm) at 0,0 without an
        // output, is added and deleted again. HALF is expected between the two others, so the
        // order of the list is checked too.
        const std::pair<QStringList, QStringList> steps[] = {
            {{u"--output"_s, u"DUMMY1"_s, u"--off"_s}, {u"DUMMY0"_s}},
            {{u"--output"_s, u"DUMMY1"_s, u"--mode"_s, u"1280x1024"_s, u"--pos"_s, u"1280x0"_s},
             both},
            {{u"--setmonitor"_s, u"HALF"_s, u"640/100x512/100+0+0"_s, u"none"_s},
             {u"DUMMY0"_s, u"HALF"_s, u"DUMMY1"_s}},
            {{u"--delmonitor"_s, u"HALF"_s}, both},
        };
        for (const auto& [change, expected] : steps) {
            // xrandr has to have ended with success before the names are asked for, or the answer
            // could be from before the change.
            QVERIFY2(server.xrandr(change), qPrintable(change.join(u' ')));
            QCOMPARE(names(), expected);
        }
        const DisplayList displays = source->displays();
        const DisplayInfo second = std::get<QList<DisplayInfo>>(displays).value(1);
        // This is the mode and place set in the second step, unchanged by HALF coming and going.
        // The grab below takes 0,0 of this display, which is 1280,0 on the root.
        QCOMPARE(second.geometry, QRect(1280, 0, 1280, 1024));
        QVERIFY(std::holds_alternative<QImage>(source->grab(second, QRectF(0, 0, 8, 8), {8, 8})));
    }

    void displayThatDoesNotAnswerFailsToConnect() {
        // A failed connection answers with a text instead of a source, and the text must name the
        // display that was tried.
        auto connected = X11ScreenSource::connect(u"/nonexistent/sovra-x11:0"_s);
        QVERIFY(std::holds_alternative<QString>(connected));
        QVERIFY2(std::get<QString>(connected).contains(u"/nonexistent/sovra-x11:0"_s),
                 qPrintable(std::get<QString>(connected)));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestX11ScreenSource)
#include "test_x11_screen_source.moc"
