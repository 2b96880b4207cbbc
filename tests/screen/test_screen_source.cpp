// The pixel size rule, which backend display a screen stands for, the source of a session without a
// display, and how the backend is chosen.
#include "screen/display_choice.h"
#include "screen/null_screen_source.h"
#include "screen/portal/portal_screen_source.h"
#include "screen/screen_backend.h"
#include "screen/x11/x11_screen_source.h"
#include "settings/config.h"
#include "support/stdout_capture.h"
#include "support/test_home.h"

#include <QtTest>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Sets an environment variable for one scope and puts the old value back afterwards.
class EnvironmentOverride {
public:
    // A null value removes the variable, which is not the same as setting it to an empty string.
    // The old state is read in the member initialisers, before the body changes anything; reading
    // it later would save the override itself.
    EnvironmentOverride(const char* name, const QByteArray* value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Runs on every way out of the scope, including the early return of a failed QCOMPARE or
    // QVERIFY, so one failing test does not leave its environment to the next.
    ~EnvironmentOverride() {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object. The callers pass string literals.
    const char* m_name;
    // qgetenv gives an empty array both for an unset variable and for an empty one, so this flag
    // decides whether to restore or to unset.
    bool m_wasSet;
    QByteArray m_old;
};

// A well-formed display for grabs that are expected to fail, so that the error comes from the
// source and not from a bad argument.
const DisplayInfo kAnyDisplay{u"DP-1"_s, QRect(0, 0, 1280, 800)};

// Expects the variable's name in the message and the specific reason in the description. A failed
// check returns from this helper only, so the calling test carries on, though it is already marked
// as failed.
void verifyNoDisplayError(const ScreenError& error, const QString& reason) {
    QVERIFY2(error.message.contains(u"DISPLAY"_s), qPrintable(error.message));
    QVERIFY2(error.description.contains(reason), qPrintable(error.description));
}

} // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending. Since the Q_OBJECT class lives in a .cpp file, the
// .moc file has to be included at the end.
class TestScreenSource : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pixelSize_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<std::optional<QSize>>("expected");

        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The sign is dropped and a side below one pixel is raised to one: 0.4 x -3 becomes 1 x 3.
        QTest::newRow("fractions below one and negative height")
            << QRectF(5, 5, 0.4, -3) << std::optional(QSize(1, 3));
        QTest::newRow("truncated, not rounded")
            << QRectF(0, 0, 640.9, 400.5) << std::optional(QSize(640, 400));
        QTest::newRow("zero") << QRectF(0, 0, 0, 0) << std::optional(QSize(1, 1));
        QTest::newRow("both negative")
            << QRectF(100, 100, -20.7, -10.2) << std::optional(QSize(20, 10));
        QTest::newRow("position does not matter")
            << QRectF(-1e9, 1e9, 3, 4) << std::optional(QSize(3, 4));
        // The limit applies after truncation: 32767.9 becomes 32767 and passes, while 32768 is
        // refused below.
        QTest::newRow("largest side") << QRectF(0, 0, 32767.9, 1) << std::optional(QSize(32767, 1));
        QTest::newRow("largest picture")
            << QRectF(0, 0, 16384, 16384) << std::optional(QSize(16384, 16384));
        QTest::newRow("side too large") << QRectF(0, 0, 32768, 1) << std::optional<QSize>();
        QTest::newRow("negative side too large")
            << QRectF(0, 0, 1, -40000) << std::optional<QSize>();
        // Both sides are within the side limit here, so it is the area that is refused: 16384 x
        // 16384 = 268435456 pixels passes, and one more row of 16384 does not.
        QTest::newRow("picture too large") << QRectF(0, 0, 16384, 16385) << std::optional<QSize>();
        // Such a value does not fit an int, and converting it would be undefined behaviour, so the
        // range has to be checked on the double first.
        QTest::newRow("huge") << QRectF(0, 0, 1e300, 10) << std::optional<QSize>();
        // Every ordering comparison with NaN is false, so a check that only asks whether a side is
        // too large would let it through.
        QTest::newRow("nan width") << QRectF(0, 0, nan, 10) << std::optional<QSize>();
        QTest::newRow("infinite height") << QRectF(0, 0, 10, inf) << std::optional<QSize>();
        QTest::newRow("negative infinity") << QRectF(0, 0, -inf, 10) << std::optional<QSize>();
    }

    void pixelSize() {
        QFETCH(QRectF, rect);
        QFETCH(std::optional<QSize>, expected);
        QCOMPARE(grabPixelSize(rect), expected);
    }

    // X11 names its displays as Qt names its screens; the portal's streams carry no screen's name
    // and go by order.
    void findDisplay_data() {
        QTest::addColumn<QStringList>("displays");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qsizetype>("order");
        QTest::addColumn<std::optional<qsizetype>>("found");
        const QStringList x11 = {u"DP-1"_s, u"HDMI-1"_s};
        const QStringList portal = {u"portal monitor 0"_s, u"portal monitor 1"_s};
        using Found = std::optional<qsizetype>;
        QTest::newRow("by name") << x11 << u"HDMI-1"_s << qsizetype(1) << Found(1);
        // The name wins over the position: HDMI-1 is at index 0 although order says 1.
        QTest::newRow("by name, whatever the order")
            << QStringList{u"HDMI-1"_s, u"DP-1"_s} << u"HDMI-1"_s << qsizetype(1) << Found(0);
        QTest::newRow("no name: the first") << x11 << QString() << qsizetype(0) << Found(0);
        QTest::newRow("named display gone")
            << QStringList{u"DP-1"_s} << u"HDMI-1"_s << qsizetype(1) << Found();
        // Neither stream name is among the screen names, so order 1 picks the second stream.
        QTest::newRow("portal, by order") << portal << u"HDMI-1"_s << qsizetype(1) << Found(1);
        // One stream is left and order 1 lies past its end, so the result is empty rather than the
        // nearest stream.
        QTest::newRow("portal, stream gone")
            << portal.mid(0, 1) << u"HDMI-1"_s << qsizetype(1) << Found();
        QTest::newRow("no displays") << QStringList() << QString() << qsizetype(0) << Found();
    }

    void findDisplay() {
        QFETCH(QStringList, displays);
        QFETCH(QString, name);
        QFETCH(qsizetype, order);
        QFETCH(std::optional<qsizetype>, found);
        QList<DisplayInfo> listed;
        for (const QString& display : displays)
            listed.append({display, QRect(0, 0, 100, 100)});
        DisplayChoice choice;
        choice.name = name;
        choice.order = order;
        choice.screenNames = {u"DP-1"_s, u"HDMI-1"_s};
        // The leading :: is needed because this slot has the same name and would hide the free
        // function.
        QCOMPARE(::findDisplay(listed, choice), found);
    }

    void placement_data() {
        QTest::addColumn<QRectF>("region");
        QTest::addColumn<int>("placement"); // on a display of 1280 x 800 points
        QTest::newRow("inside") << QRectF(10, 10, 100, 100) << int(Placement::Inside);
        QTest::newRow("the whole display") << QRectF(0, 0, 1280, 800) << int(Placement::Inside);
        // A negative size extends left and up from the position: 110 - 100 = 10, so this covers 10
        // to 110 on both axes.
        QTest::newRow("signed, inside") << QRectF(110, 110, -100, -100) << int(Placement::Inside);
        QTest::newRow("over the right edge")
            << QRectF(1200, 10, 100, 100) << int(Placement::PartlyOutside);
        // Covers x from 30 to 50 and y from 40 - 60 = -20 to 40, so the top 20 points are off the
        // display.
        QTest::newRow("signed, over the top")
            << QRectF(50, 40, -20, -60) << int(Placement::PartlyOutside);
        // The display spans 0 to 1280, so a region starting at 1280 only touches the edge and
        // shares no area with it.
        QTest::newRow("wholly right") << QRectF(1280, 10, 100, 100) << int(Placement::Outside);
        QTest::newRow("wholly above") << QRectF(10, -200, 100, 100) << int(Placement::Outside);
        // A region without width still has a place. QRectF::intersects returns false for such a
        // rectangle, so it could not give this answer by itself.
        QTest::newRow("a line on the edge") << QRectF(1279, 10, 0, 100) << int(Placement::Inside);
    }

    void placement() {
        QFETCH(QRectF, region);
        QFETCH(int, placement);
        QCOMPARE(int(placementOf(region, QSizeF(1280, 800))), placement);
    }

    void nullSourceFailsEveryCallWithItsReason() {
        NullScreenSource source(u"DISPLAY is not set"_s);
        const DisplayList displays = source.displays();
        QVERIFY(std::holds_alternative<ScreenError>(displays));
        verifyNoDisplayError(std::get<ScreenError>(displays), u"DISPLAY is not set"_s);

        const GrabResult grab = source.grab(kAnyDisplay, QRectF(0, 0, 10, 10), QSize(10, 10));
        QVERIFY(std::holds_alternative<ScreenError>(grab));
        verifyNoDisplayError(std::get<ScreenError>(grab), u"DISPLAY is not set"_s);
    }

    void withoutDisplayVariableTheNullSourceIsChosen() {
        EnvironmentOverride display("DISPLAY", nullptr);
        const std::unique_ptr<ScreenSource> source = createScreenSource();
        QVERIFY(source);
        const DisplayList displays = source->displays();
        QVERIFY(std::holds_alternative<ScreenError>(displays));
        verifyNoDisplayError(std::get<ScreenError>(displays), u"DISPLAY is not set"_s);
    }

    void backendIsChosenWithItsReasonInOneLine_data() {
        QTest::addColumn<QByteArray>("waylandDisplay"); // empty: unset
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QString>("backend"); // "portal", "x11" or "none"
        QTest::addColumn<QString>("line");

        // Read while the rows are built, before the test overrides DISPLAY, so this is the real
        // server's name.
        const QByteArray x11 = qgetenv("DISPLAY");
        // DISPLAY is set as well, as it is under XWayland, and the Wayland session must still take
        // precedence.
        QTest::newRow("Wayland display beside XWayland")
            << QByteArray("wayland-1") << QByteArray() << QByteArray(":0") << u"portal"_s
            << u"Screen capture: desktop portal, as this is a Wayland session (WAYLAND_DISPLAY is "
               u"wayland-1)"_s;
        QTest::newRow("Wayland session type alone")
            << QByteArray() << QByteArray("wayland") << QByteArray() << u"portal"_s
            << u"Screen capture: desktop portal, as this is a Wayland session (XDG_SESSION_TYPE "
               u"is wayland)"_s;
        // The X11 backend is only chosen when the server answers, so this row needs a real display
        // and is left out without one.
        if (!x11.isEmpty())
            QTest::newRow("X11 session")
                << QByteArray() << QByteArray("x11") << x11 << u"x11"_s
                << u"Screen capture: X11, as this is an X11 session (DISPLAY is %1)"_s.arg(
                       QString::fromLocal8Bit(x11));
        QTest::newRow("neither") << QByteArray() << QByteArray("tty") << QByteArray() << u"none"_s
                                 << u"Screen capture: none, as DISPLAY is not set and this is no "
                                    u"Wayland session"_s;
    }

    void backendIsChosenWithItsReasonInOneLine() {
        QFETCH(QByteArray, waylandDisplay);
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, display);
        QFETCH(QString, backend);
        QFETCH(QString, line);
        // Takes its argument by reference because it returns its address. The pointer then refers
        // to the fetched locals, which outlive the overrides; a by-value parameter would leave it
        // dangling.
        const auto orUnset = [](const QByteArray& value) {
            return value.isEmpty() ? nullptr : &value;
        };
        EnvironmentOverride wayland("WAYLAND_DISPLAY", orUnset(waylandDisplay));
        EnvironmentOverride session("XDG_SESSION_TYPE", orUnset(sessionType));
        EnvironmentOverride x11("DISPLAY", orUnset(display));

        // Must start before createScreenSource, which prints the line. Comparing the whole list
        // also fails on any extra line.
        StdoutCapture console;
        const std::unique_ptr<ScreenSource> source = createScreenSource();
        QCOMPARE(console.lines(), QList<QByteArray>{line.toUtf8()});
        // dynamic_cast gives null for another type and for a null source, so anything unexpected
        // ends as "?" and matches no row.
        const QString chosen = dynamic_cast<PortalScreenSource*>(source.get()) ? u"portal"_s
                               : dynamic_cast<X11ScreenSource*>(source.get())  ? u"x11"_s
                               : dynamic_cast<NullScreenSource*>(source.get()) ? u"none"_s
                                                                               : u"?"_s;
        QCOMPARE(chosen, backend);
    }

    void displayThatDoesNotAnswerGivesTheNullSource() {
        // /nonexistent cannot hold a server's socket.
        const QByteArray nowhere = "/nonexistent/sovra-x11:0";
        // DISPLAY is set this time, so the reason has to name the display that failed instead of
        // saying that the variable is missing.
        EnvironmentOverride display("DISPLAY", &nowhere);
        const std::unique_ptr<ScreenSource> source = createScreenSource();
        QVERIFY(source);
        const GrabResult grab = source->grab(kAnyDisplay, QRectF(0, 0, 10, 10), QSize(10, 10));
        QVERIFY(std::holds_alternative<ScreenError>(grab));
        verifyNoDisplayError(std::get<ScreenError>(grab), u"/nonexistent/sovra-x11:0"_s);
    }

    void runningDisplayGivesARealSource() {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display; runs inside scripts/isolated-session");
        const std::unique_ptr<ScreenSource> source = createScreenSource();
        const DisplayList displays = source->displays();
        // Fails with the backend's own description; otherwise the std::get below would throw on an
        // error result.
        if (const auto* error = std::get_if<ScreenError>(&displays))
            QFAIL(qPrintable(error->description));
        const QList<DisplayInfo> list = std::get<QList<DisplayInfo>>(displays);
        QVERIFY(!list.isEmpty());
        // The region has the size of the requested picture, 16 x 8, and the image must come back
        // with exactly that size. list.first() relies on the emptiness check above.
        const GrabResult grab = source->grab(list.first(), QRectF(0, 0, 16, 8), QSize(16, 8));
        QVERIFY(std::holds_alternative<QImage>(grab));
        QCOMPARE(std::get<QImage>(grab).size(), QSize(16, 8));
    }
};

// QCoreApplication is enough here: the tests use no windows, so Qt itself needs no display and the
// cases without one can still run.
SOVRA_TEST_MAIN(QCoreApplication, TestScreenSource)
#include "test_screen_source.moc"
