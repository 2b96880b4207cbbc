// The X11 window source on the session's Xvfb with no window manager, as traders run a terminal
// on a VPS (a bare X server with VNC): the windows programs show there (mapped, with WM_CLASS, no
// WM_STATE) must be listed, followed and grabbed as their own pictures; the hidden helper windows
// such programs keep (Wine's 1x1 "Default IME" ones) never.
#include "capture_pictures.h"
#include "screen/window_source.h"
#include "screen/x11/x11_screen_source.h"
#include "support/test_home.h"
#include "x11_source_checks.h"
#include "x11_test_window.h"

#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

namespace {

// A window as a program shows it without a window manager.
X11TestWindow::Options bare(QPoint position, const QImage& picture) {
    X11TestWindow::Options options;
    options.windowManager = false;
    options.instanceName = u"terminal64.exe"_s;
    options.className = u"terminal64.exe"_s;
    options.title = u"EURUSD,H1"_s;
    options.position = position;
    options.picture = picture;
    return options;
}

// The window _NET_SUPPORTING_WM_CHECK of window names; 0: none.
xcb_window_t checkNamedBy(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t atom) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t named = 0;
    if (reply && xcb_get_property_value_length(reply) == 4)
        named = *static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return named;
}

// The root's _NET_SUPPORTING_WM_CHECK, as a window manager sets it: to value, or (0) taken off,
// and put back as it was when this ends. A manager that ended leaves it naming a window gone.
class ManagerCheck {
public:
    ManagerCheck() {
        m_connection = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        m_atom = atom ? atom->atom : 0;
        std::free(atom);
        m_before = checkNamedBy(m_connection, m_root, m_atom);
    }
    ManagerCheck(const ManagerCheck&) = delete;
    ManagerCheck& operator=(const ManagerCheck&) = delete;
    ~ManagerCheck() {
        set(m_before);
        xcb_disconnect(m_connection);
    }
    // Whether a live manager is named: the window named names itself.
    bool live() const {
        const xcb_window_t named = checkNamedBy(m_connection, m_root, m_atom);
        return named && checkNamedBy(m_connection, named, m_atom) == named;
    }
    void set(xcb_window_t value) {
        if (value)
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_atom,
                                XCB_ATOM_WINDOW, 32, 1, &value);
        else
            xcb_delete_property(m_connection, m_root, m_atom);
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_atom = 0;
    xcb_window_t m_before = 0;
};

} // namespace

class TestX11BareWindows : public QObject {
    Q_OBJECT

    std::unique_ptr<X11ScreenSource> m_screen;

    WindowSource& windows() { return *m_screen->windowSource(); }

    std::optional<WindowInfo> shown(quint32 id) {
        const WindowState state = windows().window(id);
        if (!std::holds_alternative<WindowInfo>(state)) {
            qWarning("window 0x%x is %s", id, qPrintable(stateName(state)));
            return std::nullopt;
        }
        return std::get<WindowInfo>(state);
    }

    QImage grab(quint32 id, const QRect& rect) {
        const std::optional<WindowInfo> info = shown(id);
        return info ? grabbed(windows().grabWindow(*info, rect.toRectF(), rect.size())) : QImage();
    }

private Q_SLOTS:
    void initTestCase() {
        if (!insideIsolatedSession())
            QSKIP("shows windows on the screen; runs inside scripts/isolated-session");
        QVERIFY2(!ManagerCheck().live(), "the suite's display is to have no window manager");
        m_screen = connectTo({}, X11ScreenSource::Transfer::SharedMemoryWhenPossible);
        QVERIFY(m_screen && m_screen->windowSource());
        QVERIFY(windows().readsCoveredWindows());
    }

    // Listed with its names where it shows; the windows that show nothing of their own never.
    // Also where the root still names the check window of a manager that ended.
    void listsTheWindowsProgramsShow_data() {
        QTest::addColumn<bool>("managerGone");
        QTest::newRow("no manager named") << false;
        QTest::newRow("a manager gone named") << true;
    }

    void listsTheWindowsProgramsShow() {
        QFETCH(bool, managerGone);
        ManagerCheck check;
        check.set(managerGone ? xcb_window_t(0x7ffffff0) : 0);
        X11TestWindow window(bare({150, 130}, pictures::unique({240, 160})));
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        X11TestWindow::Options hiddenHelper = bare({0, 0}, {});
        hiddenHelper.size = {1, 1};
        hiddenHelper.title = u"Default IME"_s;
        hiddenHelper.mapped = false;
        X11TestWindow helper(hiddenHelper);
        X11TestWindow::Options menuOptions = bare({500, 300}, pictures::unique({100, 80}));
        menuOptions.overrideRedirect = true;
        X11TestWindow menu(menuOptions);
        for (const X11TestWindow* each : {&helper, &menu})
            QVERIFY2(each->problem().isEmpty(), qPrintable(each->problem()));

        const QList<WindowInfo> all = listed(windows());
        const std::optional<WindowInfo> found = find(all, window.id());
        QVERIFY(found);
        QCOMPARE(found->instanceName, u"terminal64.exe"_s);
        QCOMPARE(found->className, u"terminal64.exe"_s);
        QCOMPARE(found->title, u"EURUSD,H1"_s);
        QCOMPARE(found->geometry, QRect(150, 130, 240, 160));
        QCOMPARE(found->minimised, false);
        QVERIFY(!find(all, helper.id()));
        QVERIFY(!find(all, menu.id()));
        QCOMPARE(stateName(windows().window(menu.id())), u"closed"_s);
    }

    // Its own picture, exactly, after a move and under a window that covers it.
    void grabsItsOwnPicture_data() {
        QTest::addColumn<QString>("situation");
        QTest::newRow("shown") << u"shown"_s;
        QTest::newRow("moved after a grab") << u"moved"_s;
        QTest::newRow("covered") << u"covered"_s;
    }

    void grabsItsOwnPicture() {
        QFETCH(QString, situation);
        X11TestWindow window(bare({200, 150}, pictures::unique({400, 300})));
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        const QRect rect(30, 20, 300, 250);
        std::optional<X11TestWindow> cover;
        if (situation == u"moved"_s) {
            QTRY_VERIFY(!grab(window.id(), rect).isNull());
            QVERIFY2(window.move({640, 420}), qPrintable(window.problem()));
            QCOMPARE(shown(window.id())->geometry.topLeft(), QPoint(640, 420));
        } else if (situation == u"covered"_s) {
            cover.emplace(bare({300, 250}, pictures::solid({400, 300}, Qt::red)));
            QVERIFY2(cover->problem().isEmpty(), qPrintable(cover->problem()));
        }
        QTRY_COMPARE(grab(window.id(), rect), pictures::cutWithBlack(window.picture(), rect));
    }

    // Minimised is what the window shows of itself: unmapped, it is minimised and no longer
    // listed; shown again, it is followed as before; destroyed, it is closed.
    void followsTheWindowsState() {
        X11TestWindow window(bare({400, 200}, pictures::unique({300, 200})));
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        QCOMPARE(stateName(windows().window(window.id())), u"shown"_s);
        QVERIFY2(window.withdraw(), qPrintable(window.problem()));
        QCOMPARE(stateName(windows().window(window.id())), u"minimised"_s);
        QVERIFY(!find(listed(windows()), window.id()));
        QVERIFY2(window.restore(), qPrintable(window.problem()));
        QCOMPARE(stateName(windows().window(window.id())), u"shown"_s);
        QVERIFY(find(listed(windows()), window.id()));
        QTRY_COMPARE(grab(window.id(), QRect(0, 0, 300, 200)), window.picture());
        QVERIFY2(window.destroy(), qPrintable(window.problem()));
        QCOMPARE(stateName(windows().window(window.id())), u"closed"_s);
    }

    // A program started again shows a new window of another id, listed by the same names.
    void aRestartedProgramsWindowIsListedAnew() {
        quint32 before = 0;
        {
            X11TestWindow window(bare({100, 100}, pictures::unique({200, 120})));
            QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
            before = window.id();
            QVERIFY(find(listed(windows()), before));
            QVERIFY2(window.destroy(), qPrintable(window.problem()));
        }
        QCOMPARE(stateName(windows().window(before)), u"closed"_s);
        X11TestWindow again(bare({120, 110}, pictures::unique({200, 120})));
        QVERIFY2(again.problem().isEmpty(), qPrintable(again.problem()));
        const std::optional<WindowInfo> found = find(listed(windows()), again.id());
        QVERIFY(found);
        QCOMPARE(found->title, u"EURUSD,H1"_s);
        QTRY_COMPARE(grab(again.id(), QRect(0, 0, 200, 120)), again.picture());
    }

    // Inside a window that stands for Wine's virtual desktop (explorer.exe, "MT5 - Wine
    // desktop"), the program's windows are X children of it: listed after it, in desktop
    // coordinates and naming it; grabbed as their own pictures, also after a move inside it and
    // under another of its windows; minimised as Wine shows it (unmapped, or moved off the
    // desktop); closed when gone, and listed anew when the program starts again. Its hidden
    // helper windows never.
    void windowsInsideAWineDesktop() {
        X11TestWindow::Options desktopOptions =
            bare({100, 80}, pictures::solid({800, 600}, Qt::blue));
        desktopOptions.instanceName = u"explorer.exe"_s;
        desktopOptions.className = u"Explorer.exe"_s;
        desktopOptions.title = u"MT5 - Wine desktop"_s;
        X11TestWindow desktop(desktopOptions);
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        const auto inside = [&](QPoint position, const QImage& picture) {
            X11TestWindow::Options options = bare(position, picture);
            options.parent = desktop.id();
            return options;
        };
        std::optional<X11TestWindow> chart(std::in_place,
                                           inside({50, 40}, pictures::unique({300, 200})));
        QVERIFY2(chart->problem().isEmpty(), qPrintable(chart->problem()));
        X11TestWindow::Options helperOptions = inside({0, 0}, {});
        helperOptions.size = {1, 1};
        helperOptions.mapped = false;
        X11TestWindow helper(helperOptions);
        QVERIFY2(helper.problem().isEmpty(), qPrintable(helper.problem()));

        QList<WindowInfo> all = listed(windows());
        std::optional<WindowInfo> found = find(all, chart->id());
        QVERIFY(found);
        QCOMPARE(found->title, u"EURUSD,H1"_s);
        QCOMPARE(found->container, u"MT5 - Wine desktop"_s);
        QCOMPARE(found->geometry, QRect(150, 120, 300, 200));
        QCOMPARE(found->minimised, false);
        const auto placeOf = [&all](quint32 id) {
            return std::find_if(all.cbegin(), all.cend(),
                                [id](const WindowInfo& each) { return each.id == id; }) -
                   all.cbegin();
        };
        QVERIFY(placeOf(desktop.id()) < placeOf(chart->id()));
        QVERIFY(!find(all, helper.id()));
        QVERIFY(find(all, desktop.id())->container.isEmpty());

        const QRect rect(20, 10, 250, 180);
        QTRY_COMPARE(grab(chart->id(), rect), pictures::cutWithBlack(chart->picture(), rect));
        QVERIFY2(chart->move({300, 250}), qPrintable(chart->problem()));
        QCOMPARE(shown(chart->id())->geometry.topLeft(), QPoint(400, 330));
        {
            X11TestWindow cover(inside({350, 300}, pictures::solid({200, 150}, Qt::red)));
            QVERIFY2(cover.problem().isEmpty(), qPrintable(cover.problem()));
            QTRY_COMPARE(grab(chart->id(), rect), pictures::cutWithBlack(chart->picture(), rect));
        }

        QVERIFY2(chart->move({-32000, -32000}), qPrintable(chart->problem()));
        QCOMPARE(stateName(windows().window(chart->id())), u"minimised"_s);
        found = find(listed(windows()), chart->id());
        QVERIFY(found && found->minimised);
        QVERIFY2(chart->move({60, 50}), qPrintable(chart->problem()));
        QCOMPARE(stateName(windows().window(chart->id())), u"shown"_s);
        QVERIFY2(chart->withdraw(), qPrintable(chart->problem()));
        QCOMPARE(stateName(windows().window(chart->id())), u"minimised"_s);
        QVERIFY2(chart->restore(), qPrintable(chart->problem()));
        QCOMPARE(stateName(windows().window(chart->id())), u"shown"_s);

        const quint32 before = chart->id();
        QVERIFY2(chart->destroy(), qPrintable(chart->problem()));
        QCOMPARE(stateName(windows().window(before)), u"closed"_s);
        chart.emplace(inside({70, 60}, pictures::unique({300, 200})));
        QVERIFY2(chart->problem().isEmpty(), qPrintable(chart->problem()));
        found = find(listed(windows()), chart->id());
        QVERIFY(found);
        QCOMPARE(found->title, u"EURUSD,H1"_s);
        QTRY_COMPARE(grab(chart->id(), QRect(0, 0, 300, 200)), chart->picture());
    }
};

QTEST_GUILESS_MAIN(TestX11BareWindows)
#include "test_x11_bare_windows.moc"
