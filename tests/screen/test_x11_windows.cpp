// The X11 window source against the session's Xvfb (1280x800x24) with openbox managing it
// (tests/support/window-manager-session): test windows of known names and pictures must be listed
// as the window manager stacks them, followed through their states, and grabbed as their own
// pictures through X Composite, by shared memory and by plain GetImage alike; on servers of the
// suite's own, without Composite the window's area of the screen is read instead.
#include "capture_pictures.h"
#include "extra_x_server.h"
#include "screen/window_source.h"
#include "screen/x11/x11_screen_source.h"
#include "settings/config.h"
#include "support/test_home.h"
#include "x11_source_checks.h"
#include "x11_test_window.h"

#include <QProcess>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/composite.h>
#include <xcb/xcb.h>

using namespace Qt::StringLiterals;

using Transfer = X11ScreenSource::Transfer;
Q_DECLARE_METATYPE(Transfer)

namespace {

// "shown", "minimised", "closed" or the error, for comparing.
// The ids of windows that are among ids, in the list's order.
QList<quint32> orderOf(const QList<WindowInfo>& windows, const QList<quint32>& ids) {
    QList<quint32> order;
    for (const WindowInfo& window : windows)
        if (ids.contains(window.id))
            order.append(window.id);
    return order;
}

void addTransferRows(const char* name, const std::function<void(QTestData&)>& rest) {
    for (const auto& [label, transfer] :
         {std::pair{"shm", Transfer::SharedMemoryWhenPossible}, {"plain", Transfer::Plain}}) {
        QTestData& row = QTest::addRow("%s, %s", name, label) << transfer;
        rest(row);
    }
}

X11TestWindow::Options placed(QPoint position, const QImage& picture) {
    X11TestWindow::Options options;
    options.position = position;
    options.picture = picture;
    return options;
}

// Takes _NET_CLIENT_LIST_STACKING off the root for as long as it lives, as under a window manager
// that keeps no such list, or puts instead there, as one that replaced another may leave the old
// one's list behind; and puts back what was there. The window tree stays the manager's.
class StackingListHidden {
public:
    explicit StackingListHidden(std::optional<QList<uint32_t>> instead = std::nullopt) {
        m_connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        const char name[] = "_NET_CLIENT_LIST_STACKING";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        m_atom = atom ? atom->atom : 0;
        std::free(atom);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, m_root, m_atom, XCB_ATOM_WINDOW, 0, 1 << 16),
            nullptr);
        if (reply && reply->format == 32)
            m_value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
        std::free(reply);
        if (instead)
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_atom,
                                XCB_ATOM_WINDOW, 32, uint32_t(instead->size()),
                                instead->constData());
        else
            xcb_delete_property(m_connection, m_root, m_atom);
        sync();
    }
    StackingListHidden(const StackingListHidden&) = delete;
    StackingListHidden& operator=(const StackingListHidden&) = delete;
    ~StackingListHidden() {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, m_atom, XCB_ATOM_WINDOW,
                            32, uint32_t(m_value.size() / 4), m_value.constData());
        sync();
        xcb_disconnect(m_connection);
    }
    // Whether the list was there to hide.
    bool hid() const { return !m_value.isEmpty(); }

private:
    void sync() {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_atom = 0;
    QByteArray m_value;
};

// The window manager's desktops, asked to be count for as long as it lives, and one again after.
class DesktopsAsked {
public:
    explicit DesktopsAsked(uint32_t count) {
        m_connection = xcb_connect(nullptr, nullptr);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const char name[] = "_NET_NUMBER_OF_DESKTOPS";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        m_atom = atom ? atom->atom : 0;
        std::free(atom);
        m_done = ask(count);
    }
    DesktopsAsked(const DesktopsAsked&) = delete;
    DesktopsAsked& operator=(const DesktopsAsked&) = delete;
    ~DesktopsAsked() {
        ask(1);
        xcb_disconnect(m_connection);
    }
    bool done() const { return m_done; }

private:
    bool ask(uint32_t count) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_root;
        message.type = m_atom;
        message.data.data32[0] = count;
        xcb_send_event(m_connection, 0, m_root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(m_connection);
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                m_connection,
                xcb_get_property(m_connection, 0, m_root, m_atom, XCB_ATOM_CARDINAL, 0, 1),
                nullptr);
            const bool there =
                reply && xcb_get_property_value_length(reply) == 4 &&
                *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == count;
            std::free(reply);
            if (there)
                return true;
            QTest::qWait(10);
        }
        return false;
    }
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_atom = 0;
    bool m_done = false;
};

// The window source's two ways of listing: the window manager's stacking list, the window tree.
void addSourceColumn() {
    QTest::addColumn<bool>("fromTree");
}

// Whether a client has window redirected: the server names the pixmap of a redirected window for
// any client, and of no other.
bool isRedirected(uint32_t window) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_composite_name_window_pixmap_checked(connection, window, pixmap));
    const bool named = !error;
    std::free(error);
    if (named)
        xcb_free_pixmap(connection, pixmap);
    xcb_disconnect(connection);
    return named;
}

// A line the program printed; empty when none came.
QByteArray lineFrom(QProcess& program) {
    while (!program.canReadLine() && program.waitForReadyRead(20000)) {
    }
    return program.readLine().trimmed();
}

} // namespace

class TestX11Windows : public QObject {
    Q_OBJECT

    std::unique_ptr<X11ScreenSource> m_sharedMemory;
    std::unique_ptr<X11ScreenSource> m_plain;
    DisplayInfo m_display;

    X11ScreenSource& screen(Transfer transfer) {
        return transfer == Transfer::Plain ? *m_plain : *m_sharedMemory;
    }
    WindowSource& windows(Transfer transfer = Transfer::SharedMemoryWhenPossible) {
        return *screen(transfer).windowSource();
    }

    // The window as the per-tick lookup finds it; fails the test when it is not shown.
    std::optional<WindowInfo> shown(quint32 id,
                                    Transfer transfer = Transfer::SharedMemoryWhenPossible) {
        const WindowState state = windows(transfer).window(id);
        if (!std::holds_alternative<WindowInfo>(state)) {
            qWarning("window 0x%x is %s", id, qPrintable(stateName(state)));
            return std::nullopt;
        }
        return std::get<WindowInfo>(state);
    }

private Q_SLOTS:
    void initTestCase() {
        if (!insideIsolatedSession())
            QSKIP("shows windows on the screen; runs inside scripts/isolated-session");
        m_sharedMemory = connectTo({}, Transfer::SharedMemoryWhenPossible);
        m_plain = connectTo({}, Transfer::Plain);
        QVERIFY(m_sharedMemory && m_plain);
        QVERIFY(m_sharedMemory->windowSource() && m_plain->windowSource());
        QVERIFY(m_sharedMemory->usesSharedMemory());
        // Xvfb has Composite: the session's windows are read as their own pictures.
        QVERIFY(windows().readsCoveredWindows());
        m_display = std::get<QList<DisplayInfo>>(m_sharedMemory->displays()).value(0);
        QCOMPARE(m_display.geometry, QRect(0, 0, 1280, 800));
    }

    void listsWindowsWithTheirNames_data() {
        QTest::addColumn<QString>("instanceName");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("netWmName");
        QTest::addColumn<bool>("ownPid");
        addSourceColumn();
        struct Row {
            const char* name;
            QString instanceName, className, title;
            bool netWmName, ownPid;
        };
        const Row rows[] = {
            {"plain names, own process", u"terminal64.exe"_s, u"terminal64.exe"_s, u"EURUSD,H1"_s,
             true, true},
            {"UTF-8 names, no pid", u"börse"_s, u"Börse"_s, u"Ölpreis — 1 € ☂"_s, true, false},
            {"title in WM_NAME only", u"xterm"_s, u"XTerm"_s, u"Café au lait"_s, false, false},
        };
        for (const Row& row : rows) {
            for (const bool fromTree : {false, true}) {
                QTest::addRow("%s, %s", row.name, fromTree ? "window tree" : "stacking list")
                    << row.instanceName << row.className << row.title << row.netWmName << row.ownPid
                    << fromTree;
            }
        }
    }

    void listsWindowsWithTheirNames() {
        QFETCH(QString, instanceName);
        QFETCH(QString, className);
        QFETCH(QString, title);
        QFETCH(bool, netWmName);
        QFETCH(bool, ownPid);
        QFETCH(bool, fromTree);
        X11TestWindow::Options options = placed({150, 130}, pictures::unique({240, 160}));
        options.instanceName = instanceName;
        options.className = className;
        options.title = title;
        options.netWmName = netWmName;
        if (ownPid)
            options.pid = qint64(getpid());
        X11TestWindow window(options);
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));

        std::optional<StackingListHidden> hidden;
        if (fromTree)
            QVERIFY(hidden.emplace().hid());
        const std::optional<WindowInfo> found = find(listed(windows()), window.id());
        QVERIFY(found);
        QCOMPARE(found->instanceName, instanceName);
        QCOMPARE(found->className, className);
        QCOMPARE(found->title, title);
        // The contents, not the window manager's frame around them.
        QCOMPARE(found->geometry, QRect(150, 130, 240, 160));
        QCOMPARE(found->minimised, false);
        QCOMPARE(found->ownWindow, ownPid);
    }

    // A stacking list left behind by a window manager that ended gives way to the window tree:
    // one that is empty while windows are managed, or names windows gone or never managed.
    void aStaleStackingListGivesWayToTheTree_data() {
        QTest::addColumn<QString>("left");
        QTest::newRow("empty") << u"empty"_s;
        QTest::newRow("windows gone") << u"gone"_s;
        QTest::newRow("a window not managed") << u"unmanaged"_s;
    }

    void aStaleStackingListGivesWayToTheTree() {
        QFETCH(QString, left);
        X11TestWindow window(placed({170, 140}, pictures::unique({220, 150})));
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        X11TestWindow::Options menuOptions = placed({600, 300}, pictures::unique({80, 60}));
        menuOptions.overrideRedirect = true;
        X11TestWindow menu(menuOptions);
        QVERIFY2(menu.problem().isEmpty(), qPrintable(menu.problem()));
        QList<uint32_t> stale;
        if (left == u"gone"_s)
            stale = {0x7ffffff0u, 0x7ffffff1u};
        else if (left == u"unmanaged"_s)
            stale = {menu.id()};
        StackingListHidden replaced(stale);
        QVERIFY(replaced.hid());
        const QList<WindowInfo> all = listed(windows());
        const std::optional<WindowInfo> found = find(all, window.id());
        QVERIFY(found);
        QCOMPARE(found->geometry, QRect(170, 140, 220, 150));
        QVERIFY(!find(all, menu.id()));
        QVERIFY(!find(all, 0x7ffffff0u));
    }

    // A Wine desktop the window manager manages holds the program's windows as X children of its
    // own, which it does not manage: they are listed, followed and grabbed all the same.
    void windowsInsideAManagedWineDesktop() {
        X11TestWindow::Options desktopOptions =
            placed({120, 90}, pictures::solid({640, 480}, Qt::blue));
        desktopOptions.instanceName = u"explorer.exe"_s;
        desktopOptions.className = u"explorer.exe"_s;
        desktopOptions.title = u"MT5 - Wine desktop"_s;
        X11TestWindow desktop(desktopOptions);
        QVERIFY2(desktop.problem().isEmpty(), qPrintable(desktop.problem()));
        X11TestWindow::Options chartOptions = placed({40, 30}, pictures::unique({260, 180}));
        chartOptions.parent = desktop.id();
        chartOptions.title = u"EURUSD,H1"_s;
        X11TestWindow chart(chartOptions);
        QVERIFY2(chart.problem().isEmpty(), qPrintable(chart.problem()));
        const std::optional<WindowInfo> found = find(listed(windows()), chart.id());
        QVERIFY(found);
        QCOMPARE(found->container, u"MT5 - Wine desktop"_s);
        QCOMPARE(found->geometry, QRect(160, 120, 260, 180));
        const QRect all(0, 0, 260, 180);
        QTRY_COMPARE(grabbed(windows().grabWindow(*shown(chart.id()), all.toRectF(), all.size())),
                     chart.picture());
        QVERIFY2(chart.withdraw(), qPrintable(chart.problem()));
        QCOMPARE(stateName(windows().window(chart.id())), u"minimised"_s);
        QVERIFY2(chart.restore(), qPrintable(chart.problem()));
        QCOMPARE(stateName(windows().window(chart.id())), u"shown"_s);
    }

    void listsBottomToTopAfterARaise_data() {
        addSourceColumn();
        QTest::newRow("stacking list") << false;
        QTest::newRow("window tree") << true;
    }

    void listsBottomToTopAfterARaise() {
        QFETCH(bool, fromTree);
        const QImage picture = pictures::solid({200, 150}, Qt::darkCyan);
        X11TestWindow first(placed({100, 100}, picture));
        X11TestWindow second(placed({150, 150}, picture));
        X11TestWindow third(placed({200, 200}, picture));
        for (const X11TestWindow* each : {&first, &second, &third})
            QVERIFY2(each->problem().isEmpty(), qPrintable(each->problem()));
        const QList<quint32> ids{first.id(), second.id(), third.id()};
        std::optional<StackingListHidden> hidden;
        if (fromTree)
            hidden.emplace();
        QCOMPARE(orderOf(listed(windows()), ids), ids);
        hidden.reset();
        QVERIFY2(first.raise(), qPrintable(first.problem()));
        if (fromTree)
            hidden.emplace();
        QCOMPARE(orderOf(listed(windows()), ids),
                 (QList<quint32>{second.id(), third.id(), first.id()}));
    }

    // Menus, tooltips and notifications are override-redirect: never a window to pick.
    void overrideRedirectWindowsAreNotListed_data() { listsBottomToTopAfterARaise_data(); }

    void overrideRedirectWindowsAreNotListed() {
        QFETCH(bool, fromTree);
        X11TestWindow::Options menu = placed({300, 300}, pictures::solid({120, 200}, Qt::gray));
        menu.overrideRedirect = true;
        X11TestWindow popup(menu);
        X11TestWindow normal(placed({500, 300}, pictures::solid({200, 100}, Qt::blue)));
        QVERIFY2(popup.problem().isEmpty(), qPrintable(popup.problem()));
        QVERIFY2(normal.problem().isEmpty(), qPrintable(normal.problem()));
        std::optional<StackingListHidden> hidden;
        if (fromTree)
            hidden.emplace();
        const QList<WindowInfo> all = listed(windows());
        QVERIFY(find(all, normal.id()));
        QVERIFY(!find(all, popup.id()));
        QCOMPARE(stateName(windows().window(popup.id())), u"closed"_s);
    }

    // What the per-tick lookup and the list say as the window goes through its states.
    void followsTheWindowsState_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("isListed");
        QTest::newRow("shown") << QStringList{} << u"shown"_s << true;
        QTest::newRow("iconified") << QStringList{u"iconify"_s} << u"minimised"_s << true;
        QTest::newRow("withdrawn") << QStringList{u"withdraw"_s} << u"closed"_s << false;
        QTest::newRow("destroyed") << QStringList{u"destroy"_s} << u"closed"_s << false;
        QTest::newRow("restored after iconify")
            << QStringList{u"iconify"_s, u"restore"_s} << u"shown"_s << true;
        QTest::newRow("restored after withdraw")
            << QStringList{u"withdraw"_s, u"restore"_s} << u"shown"_s << true;
        QTest::newRow("withdrawn while iconified")
            << QStringList{u"iconify"_s, u"withdraw"_s} << u"closed"_s << false;
        // Not minimised, and not to be called so: the panel names what the user can undo.
        QTest::newRow("shaded") << QStringList{u"shade"_s} << u"shaded"_s << true;
        QTest::newRow("on another desktop")
            << QStringList{u"to desktop 1"_s} << u"on another desktop"_s << true;
        QTest::newRow("back on the desktop shown")
            << QStringList{u"to desktop 1"_s, u"to desktop 0"_s} << u"shown"_s << true;
    }

    void followsTheWindowsState() {
        QFETCH(QStringList, steps);
        QFETCH(QString, state);
        QFETCH(bool, isListed);
        std::optional<DesktopsAsked> desktops;
        if (steps.contains(u"to desktop 1"_s)) {
            desktops.emplace(2);
            QVERIFY(desktops->done());
        }
        X11TestWindow window(placed({400, 200}, pictures::unique({300, 200})));
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        QCOMPARE(stateName(windows().window(window.id())), u"shown"_s);
        for (const QString& step : steps) {
            const bool done = step == u"iconify"_s        ? window.iconify()
                              : step == u"restore"_s      ? window.restore()
                              : step == u"withdraw"_s     ? window.withdraw()
                              : step == u"shade"_s        ? window.shade()
                              : step == u"to desktop 1"_s ? window.toDesktop(1)
                              : step == u"to desktop 0"_s ? window.toDesktop(0)
                                                          : window.destroy();
            QVERIFY2(done, qPrintable(window.problem()));
        }
        const WindowState now = windows().window(window.id());
        QCOMPARE(stateName(now), state);
        if (const auto* info = std::get_if<WindowInfo>(&now)) {
            QCOMPARE(info->geometry, window.geometry());
            QCOMPARE(info->title, u"Test window"_s);
        }
        const std::optional<WindowInfo> inList = find(listed(windows()), window.id());
        QCOMPARE(bool(inList), isListed);
        if (inList)
            QCOMPARE(inList->minimised, state != u"shown"_s);
    }

    // A window of another program (sovra-test-window) is not this program's own, and is followed
    // as it is iconified and as its program ends.
    void aWindowOfAnotherProgram() {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(qEnvironmentVariable("SOVRA_TEST_WINDOW"),
                      {u"--class"_s, u"Chart"_s, u"--instance"_s, u"chart"_s, u"--title"_s,
                       u"GBPUSD,M5"_s, u"--size"_s, u"360x240"_s, u"--pos"_s, u"420,260"_s,
                       u"--picture"_s, u"chart"_s});
        bool isNumber = false;
        const quint32 id = QString::fromLatin1(lineFrom(program)).toUInt(&isNumber, 0);
        QVERIFY2(isNumber, "sovra-test-window showed no window");

        const std::optional<WindowInfo> found = find(listed(windows()), id);
        QVERIFY(found);
        QCOMPARE(found->className, u"Chart"_s);
        QCOMPARE(found->instanceName, u"chart"_s);
        QCOMPARE(found->title, u"GBPUSD,M5"_s);
        QCOMPARE(found->geometry, QRect(420, 260, 360, 240));
        QCOMPARE(found->ownWindow, false);

        program.write("iconify\n");
        QCOMPARE(lineFrom(program), "ok");
        QCOMPARE(stateName(windows().window(id)), u"minimised"_s);

        program.terminate();
        QVERIFY(program.waitForFinished(20000));
        QTRY_COMPARE(stateName(windows().window(id)), u"closed"_s);
        // Openbox must be done with it before the next window may be given its id.
        QTRY_VERIFY(!find(listed(windows()), id));
    }

    void grabIsTheWindowsOwnPicture_data() {
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QRect>("rect");
        const auto row = [](const QString& situation, QRect rect) {
            return [situation, rect](QTestData& data) { data << situation << rect; };
        };
        const QRect whole(0, 0, 400, 300);
        const QRect beyond(-20, -10, 440, 320);
        addTransferRows("as placed, whole", row(u"as placed"_s, whole));
        addTransferRows("as placed, a part", row(u"as placed"_s, QRect(50, 40, 200, 100)));
        addTransferRows("as placed, beyond its edges", row(u"as placed"_s, beyond));
        addTransferRows("moved", row(u"moved"_s, whole));
        addTransferRows("covered before the first grab", row(u"covered"_s, whole));
        addTransferRows("covered after a grab", row(u"covered after a grab"_s, whole));
        addTransferRows("partly off-screen", row(u"partly off-screen"_s, whole));
        addTransferRows("partly off-screen, beyond its edges", row(u"partly off-screen"_s, beyond));
        addTransferRows("resized", row(u"resized"_s, QRect(0, 0, 520, 330)));
        addTransferRows("resized, beyond its edges", row(u"resized"_s, QRect(-5, -5, 530, 340)));
        addTransferRows("ARGB window", row(u"argb"_s, whole));
    }

    // The window's own pixels, whatever lies over it or wherever it is; black outside the window.
    void grabIsTheWindowsOwnPicture() {
        QFETCH(Transfer, transfer);
        QFETCH(QString, situation);
        QFETCH(QRect, rect);
        X11TestWindow::Options options = placed({200, 150}, pictures::unique({400, 300}));
        if (situation == u"argb"_s)
            options.depth = 32;
        X11TestWindow window(options);
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        WindowSource& source = windows(transfer);
        const auto grab = [&] {
            const std::optional<WindowInfo> info = shown(window.id(), transfer);
            return info ? grabbed(source.grabWindow(*info, rect.toRectF(), rect.size())) : QImage();
        };

        // Over it, a window of another colour: the screen shows the cover there.
        std::optional<X11TestWindow> cover;
        const auto coverIt = [&cover] {
            cover.emplace(placed({300, 250}, pictures::solid({400, 300}, Qt::red)));
            return cover->problem().isEmpty();
        };
        if (situation == u"moved"_s) {
            QVERIFY(!grab().isNull());
            QVERIFY2(window.move({640, 420}), qPrintable(window.problem()));
        } else if (situation == u"covered"_s) {
            QVERIFY2(coverIt(), qPrintable(cover->problem()));
        } else if (situation == u"covered after a grab"_s) {
            QVERIFY(!grab().isNull());
            QVERIFY2(coverIt(), qPrintable(cover->problem()));
            const QImage screenThere = grabbed(
                m_sharedMemory->grab(m_display, QRectF(300, 250, 100, 100), QSize(100, 100)));
            QVERIFY(pictures::isUniform(screenThere, QRect(0, 0, 100, 100), Qt::red));
        } else if (situation == u"partly off-screen"_s) {
            QVERIFY2(window.move({-150, 650}), qPrintable(window.problem()));
        } else if (situation == u"resized"_s) {
            QVERIFY(!grab().isNull()); // the pixmap named at the old size
            const QImage bigger = pictures::unique({520, 330}).mirrored(true, false);
            QVERIFY2(window.resize(bigger), qPrintable(window.problem()));
        }
        QCOMPARE(grab(), pictures::cutWithBlack(window.picture(), rect));
    }

    // A window redirected for its grabs is given back its redirection once it stops showing
    // (iconified, or hidden by its program), and redirected afresh at its next grab: one shown
    // again and never grabbed again costs the server no pixmap of its own. Any client may name
    // the pixmap of a redirected window, and of no other.
    void aHiddenWindowIsLetGoOfItsRedirection_data() {
        QTest::addColumn<QString>("hiding");
        QTest::newRow("iconified") << u"iconify"_s;
        QTest::newRow("withdrawn") << u"withdraw"_s;
    }

    void aHiddenWindowIsLetGoOfItsRedirection() {
        QFETCH(QString, hiding);
        X11TestWindow window(placed({260, 180}, pictures::unique({200, 150})));
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        const QRect all(0, 0, 200, 150);
        const auto grab = [&] {
            const std::optional<WindowInfo> info = shown(window.id());
            return info ? grabbed(windows().grabWindow(*info, all.toRectF(), all.size()))
                        : QImage();
        };
        QTRY_COMPARE(grab(), window.picture());
        QVERIFY(isRedirected(window.id()));

        QVERIFY2(hiding == u"iconify"_s ? window.iconify() : window.withdraw(),
                 qPrintable(window.problem()));
        QCOMPARE(stateName(windows().window(window.id())),
                 hiding == u"iconify"_s ? u"minimised"_s : u"closed"_s);
        QVERIFY2(window.restore(), qPrintable(window.problem()));
        QCOMPARE(stateName(windows().window(window.id())), u"shown"_s);
        QVERIFY(!isRedirected(window.id()));
        // Redirected afresh, it is to draw itself again; a window manager framing it anew may
        // hide and show it once more meanwhile.
        QTRY_COMPARE(grab(), window.picture());
        QVERIFY(isRedirected(window.id()));
    }

    // Scaled and fractional grabs of an uncovered window are the screen grab of the same area.
    void scaledGrabsMatchTheScreenGrab_data() {
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QSize>("pixelSize");
        const auto row = [](QRectF rect, QSize size) {
            return [rect, size](QTestData& data) { data << rect << size; };
        };
        addTransferRows("fractional", row(QRectF(10.5, 20.25, 300.5, 200.75), QSize(300, 200)));
        addTransferRows("halved", row(QRectF(0, 0, 400, 300), QSize(200, 150)));
        addTransferRows("doubled", row(QRectF(100, 100, 100, 50), QSize(200, 100)));
        addTransferRows("upside down", row(QRectF(300, 250, -200, -100), QSize(200, 100)));
    }

    void scaledGrabsMatchTheScreenGrab() {
        QFETCH(Transfer, transfer);
        QFETCH(QRectF, rect);
        QFETCH(QSize, pixelSize);
        X11TestWindow window(placed({333, 222}, pictures::unique({400, 300})));
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        const std::optional<WindowInfo> info = shown(window.id(), transfer);
        QVERIFY(info);
        const QImage ofWindow = grabbed(windows(transfer).grabWindow(*info, rect, pixelSize));
        const QImage ofScreen =
            grabbed(screen(transfer).grab(m_display, rect.translated(333, 222), pixelSize));
        QVERIFY(!ofWindow.isNull());
        QCOMPARE(ofWindow.size(), pixelSize);
        QCOMPARE(ofWindow, ofScreen);
    }

    void whollyOutsideTheWindowIsAnError_data() {
        QTest::addColumn<QRectF>("rect");
        QTest::newRow("right of it") << QRectF(300, 0, 10, 10);
        QTest::newRow("ends at its top edge") << QRectF(5, -10, 10, 10);
        QTest::newRow("below, given upside down") << QRectF(0, 230, 10, -30);
    }

    void whollyOutsideTheWindowIsAnError() {
        QFETCH(QRectF, rect);
        X11TestWindow window(placed({100, 100}, pictures::unique({300, 200})));
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        const std::optional<WindowInfo> info = shown(window.id());
        QVERIFY(info);
        const WindowGrab result = windows().grabWindow(*info, rect, QSize(10, 10));
        QVERIFY(std::holds_alternative<ScreenError>(result));
        QCOMPARE(std::get<ScreenError>(result).message,
                 u"The capture region lies entirely outside the window."_s);
    }

    // Without a window manager a window keeps its X border, which its pixmap holds too: the grab
    // is of the contents inside it, also when the border was not known before the grab.
    void aBorderedWindowIsReadInsideItsBorder_data() {
        QTest::addColumn<Transfer>("transfer");
        addTransferRows("", [](QTestData&) {});
    }

    void aBorderedWindowIsReadInsideItsBorder() {
        QFETCH(Transfer, transfer);
        X11TestWindow::Options options = placed({250, 200}, pictures::unique({300, 200}));
        options.overrideRedirect = true; // no window manager takes the border away
        options.borderWidth = 7;
        const X11TestWindow window(options);
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        WindowInfo info; // unmanaged, so not listed: made here as a lookup would
        info.id = window.id();
        info.geometry = window.geometry();
        const QRect beyond(-3, -3, 306, 206);
        for (int again = 0; again < 2; ++again) {
            QCOMPARE(grabbed(windows(transfer).grabWindow(info, beyond.toRectF(), beyond.size())),
                     pictures::cutWithBlack(window.picture(), beyond));
        }
    }

    // X ids are used again: a window closed after its grabs, then another one given its id,
    // which must be redirected and read as the new window it is.
    void aNewWindowWithAnOldIdIsReadAsItself() {
        quint32 oldId = 0;
        {
            const X11TestWindow old(placed({100, 100}, pictures::solid({200, 100}, Qt::green)));
            QVERIFY2(old.problem().isEmpty(), qPrintable(old.problem()));
            oldId = old.id();
            const std::optional<WindowInfo> info = shown(oldId);
            QVERIFY(info);
            QVERIFY(
                !grabbed(windows().grabWindow(*info, QRectF(0, 0, 200, 100), {200, 100})).isNull());
        }
        const X11TestWindow next(placed({500, 300}, pictures::unique({300, 150})));
        QVERIFY2(next.problem().isEmpty(), qPrintable(next.problem()));
        if (next.id() != oldId)
            QSKIP("the X server gave the new window an id of its own");
        const std::optional<WindowInfo> info = shown(next.id());
        QVERIFY(info);
        QCOMPARE(grabbed(windows().grabWindow(*info, QRectF(0, 0, 300, 150), {300, 150})),
                 next.picture());
    }

    // Between the lookup and the grab the window may go: the grab is an error that says so.
    void aWindowIsReadOnlyOnceItHasDrawnItself_data() {
        QTest::addColumn<QString>("change"); // what happens once it has drawn itself
        QTest::newRow("first shown") << QString();
        QTest::newRow("restored") << u"iconify"_s;
        QTest::newRow("shown again after a withdraw") << u"withdraw"_s;
        QTest::newRow("resized") << u"resize"_s;
    }

    // A window that draws itself a while after it is mapped: until it has, and again after it is
    // shown anew or resized, every grab says it has not drawn itself; every picture is its own,
    // never black or what lay beneath. Grabbed over and over, as ticks do.
    void aWindowIsReadOnlyOnceItHasDrawnItself() {
        QFETCH(QString, change);
        // What lies beneath it, for a picture that shows through to be told from its own.
        X11TestWindow below(placed({80, 80}, pictures::solid({400, 300}, Qt::magenta)));
        QVERIFY2(below.problem().isEmpty(), qPrintable(below.problem()));
        X11TestWindow::Options options = placed({100, 100}, pictures::unique({300, 200}));
        options.drawsAfterMs = 700;
        X11TestWindow window(options);
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        QVERIFY(window.raise());

        int notDrawn = 0;
        // Grabs until a picture comes: none before the window has drawn since drawnBefore.
        const auto readOnceDrawn = [&](int drawnBefore) {
            QDeadlineTimer deadline(20000);
            while (!deadline.hasExpired()) {
                const std::optional<WindowInfo> info = shown(window.id());
                if (!info)
                    return false;
                const QRectF whole(QPointF(0, 0), info->geometry.size());
                const WindowGrab grab = windows().grabWindow(*info, whole, info->geometry.size());
                if (std::holds_alternative<NotDrawnYet>(grab)) {
                    ++notDrawn;
                    QTest::qWait(20);
                    continue;
                }
                // Counted before it draws: none means nothing of its own was there to read.
                if (window.drawings() <= drawnBefore) {
                    qWarning("a picture was read before the window drew itself");
                    return false;
                }
                const QImage picture = grabbed(grab);
                if (picture != window.picture()) {
                    qWarning("the picture read is not the window's own");
                    return false;
                }
                return true;
            }
            qWarning("the window never counted as drawn");
            return false;
        };
        QVERIFY(readOnceDrawn(0));
        if (change.isEmpty())
            return;
        const int drawn = window.drawings();
        const bool done = change == u"iconify"_s    ? window.iconify() && window.restore()
                          : change == u"withdraw"_s ? window.withdraw() && window.restore()
                                                    : window.resize(pictures::unique({360, 240}));
        QVERIFY2(done, qPrintable(window.problem()));
        notDrawn = 0;
        QVERIFY(readOnceDrawn(drawn));
        // Shown again, it draws only after its delay: the grabs in between said so.
        if (change != u"resize"_s)
            QVERIFY(notDrawn > 0);
    }

    void aWindowGoneBeforeItsGrabIsAnError_data() {
        QTest::addColumn<Transfer>("transfer");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("state");
        const auto row = [](const QString& step, const QString& message, const QString& state) {
            return [=](QTestData& data) { data << step << message << state; };
        };
        addTransferRows("destroyed", row(u"destroy"_s, u"The window was closed."_s, u"closed"_s));
        addTransferRows("iconified",
                        row(u"iconify"_s, u"The window is minimised or hidden."_s, u"minimised"_s));
        addTransferRows("withdrawn",
                        row(u"withdraw"_s, u"The window is minimised or hidden."_s, u"closed"_s));
    }

    void aWindowGoneBeforeItsGrabIsAnError() {
        QFETCH(Transfer, transfer);
        QFETCH(QString, step);
        QFETCH(QString, message);
        QFETCH(QString, state);
        X11TestWindow window(placed({100, 100}, pictures::unique({300, 200})));
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        const std::optional<WindowInfo> info = shown(window.id(), transfer);
        QVERIFY(info);
        const QRectF whole(0, 0, 300, 200);
        QVERIFY(!grabbed(windows(transfer).grabWindow(*info, whole, {300, 200})).isNull());
        const bool done = step == u"destroy"_s   ? window.destroy()
                          : step == u"iconify"_s ? window.iconify()
                                                 : window.withdraw();
        QVERIFY2(done, qPrintable(window.problem()));
        for (int again = 0; again < 2; ++again) {
            const WindowGrab result = windows(transfer).grabWindow(*info, whole, {300, 200});
            QVERIFY(std::holds_alternative<ScreenError>(result));
            const ScreenError error = std::get<ScreenError>(result);
            QCOMPARE(error.message, message);
            QVERIFY2(error.description.contains(u"0x%1"_s.arg(window.id(), 0, 16)),
                     qPrintable(error.description));
        }
        QCOMPARE(stateName(windows(transfer).window(window.id())), state);
    }

    // Window grabs, screen grabs and lookups from many threads on one connection.
    void grabsFromManyThreadsAtOnce() {
        X11TestWindow window(placed({100, 100}, pictures::unique({500, 400})));
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        const std::optional<WindowInfo> info = shown(window.id());
        QVERIFY(info);
        QList<QImage> results(8);
        QList<QString> states(8);
        std::vector<std::thread> workers;
        for (int i = 0; i < results.size(); ++i) {
            workers.emplace_back([&, i] {
                const QRectF rect(i * 20, i * 10, 200 + i * 10, 150);
                for (int round = 0; round < 5; ++round) {
                    states[i] = stateName(windows().window(window.id()));
                    results[i] =
                        i % 2 ? grabbed(windows().grabWindow(*info, rect, rect.size().toSize()))
                              : grabbed(m_sharedMemory->grab(m_display, rect.translated(100, 100),
                                                             rect.size().toSize()));
                }
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        for (int i = 0; i < results.size(); ++i) {
            QCOMPARE(states[i], u"shown"_s);
            QCOMPARE(results[i], window.picture().copy(i * 20, i * 10, 200 + i * 10, 150));
        }
    }

    // The display is named as stored with a window's identity: no screen number, no local host.
    void displayNameIsCanonical_data() {
        const QString display = qEnvironmentVariable("DISPLAY");
        QTest::addColumn<QString>("connectTo");
        QTest::newRow("DISPLAY") << display;
        QTest::newRow("with a screen number") << display + u".0"_s;
        QTest::newRow("unix socket by name") << u"unix"_s + display + u".0"_s;
        QTest::newRow("none given") << QString();
    }

    void displayNameIsCanonical() {
        QFETCH(QString, connectTo);
        const std::unique_ptr<X11ScreenSource> source =
            ::connectTo(connectTo, Transfer::SharedMemoryWhenPossible);
        QVERIFY(source);
        const QString display = qEnvironmentVariable("DISPLAY");
        QVERIFY2(display.startsWith(u':') && !display.contains(u'.'), qPrintable(display));
        QCOMPARE(source->windowSource()->displayName(), display);
    }

    // Without Composite a window has no picture of its own: the grab reads what the screen shows
    // where the window is, covers and all, and black off the screen.
    void withoutCompositeTheScreenIsRead_data() {
        QTest::addColumn<Transfer>("transfer");
        addTransferRows("", [](QTestData&) {});
    }

    void withoutCompositeTheScreenIsRead() {
        QFETCH(Transfer, transfer);
        const ExtraXServer server(
            {u"-screen"_s, u"0"_s, u"640x480x24"_s, u"-extension"_s, u"Composite"_s});
        QVERIFY2(!server.display().isEmpty(), "Xvfb did not start");
        const WindowManagerOn manager(server.display());
        QVERIFY2(manager.running(), "openbox did not take the extra display");
        const std::unique_ptr<X11ScreenSource> source = connectTo(server.display(), transfer);
        QVERIFY(source);
        WindowSource& other = *source->windowSource();
        QVERIFY(!other.readsCoveredWindows());
        QCOMPARE(other.displayName(), server.display());
        const DisplayInfo display = std::get<QList<DisplayInfo>>(source->displays()).value(0);

        X11TestWindow::Options options = placed({100, 80}, pictures::unique({300, 200}));
        options.display = server.display();
        X11TestWindow window(options);
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        const auto lookUp = [&other, &window]() -> std::optional<WindowInfo> {
            const WindowState state = other.window(window.id());
            if (const auto* info = std::get_if<WindowInfo>(&state))
                return *info;
            qWarning("%s", qPrintable(stateName(state)));
            return std::nullopt;
        };
        const QRectF whole(0, 0, 300, 200);
        std::optional<WindowInfo> info = lookUp();
        QVERIFY(info);
        QCOMPARE(grabbed(other.grabWindow(*info, whole, {300, 200})), window.picture());

        {
            X11TestWindow::Options red = placed({200, 130}, pictures::solid({300, 200}, Qt::red));
            red.display = server.display();
            const X11TestWindow cover(red);
            QVERIFY2(cover.problem().isEmpty(), qPrintable(cover.problem()));
            // The screen there, frames and all; openbox may still be drawing the cover's frame.
            QImage image;
            const auto showsAsTheScreen = [&] {
                image = grabbed(other.grabWindow(*info, whole, {300, 200}));
                return image ==
                       grabbed(source->grab(display, QRectF(100, 80, 300, 200), {300, 200}));
            };
            QTRY_VERIFY(showsAsTheScreen());
            QVERIFY(pictures::isUniform(image, QRect(100, 50, 200, 150), Qt::red));
            // Clear of the cover and of its frame.
            QCOMPARE(image.copy(0, 0, 90, 20), window.picture().copy(0, 0, 90, 20));
        }

        // Moved after the lookup: the grab follows it.
        QVERIFY2(window.move({440, 380}), qPrintable(window.problem()));
        const QImage onScreenPart = window.picture().copy(0, 0, 200, 100);
        QCOMPARE(grabbed(other.grabWindow(*info, whole, {300, 200})),
                 pictures::cutWithBlack(onScreenPart, QRect(0, 0, 300, 200)));

        info = lookUp();
        QVERIFY(info);
        QVERIFY2(window.destroy(), qPrintable(window.problem()));
        const WindowGrab gone = other.grabWindow(*info, whole, {300, 200});
        QVERIFY(std::holds_alternative<ScreenError>(gone));
        QCOMPARE(std::get<ScreenError>(gone).message, u"The window was closed."_s);
    }

    // The X server ends and another starts on the same display (Xvfb restarted by its service):
    // while none answers, every call fails with the one same error; then the source is on the new
    // server, its monitors, atoms, windows and redirects its own.
    void aNewServerOnTheSameDisplayIsReadAfresh_data() {
        QTest::addColumn<Transfer>("transfer");
        addTransferRows("", [](QTestData&) {});
    }

    void aNewServerOnTheSameDisplayIsReadAfresh() {
        QFETCH(Transfer, transfer);
        auto server = extraXServerOnAnUnusualNumber({u"-screen"_s, u"0"_s, u"640x480x24"_s});
        QVERIFY2(server, "Xvfb did not start");
        const QString display = server->display();
        const std::unique_ptr<X11ScreenSource> source = connectTo(display, transfer);
        QVERIFY(source);
        WindowSource& other = *source->windowSource();
        const auto lookUp = [&other](quint32 id) -> std::optional<WindowInfo> {
            const WindowState state = other.window(id);
            if (const auto* info = std::get_if<WindowInfo>(&state))
                return *info;
            return std::nullopt;
        };
        const QRectF whole(0, 0, 300, 200);
        {
            auto manager = std::make_unique<WindowManagerOn>(display);
            QVERIFY2(manager->running(), "openbox did not take the extra display");
            X11TestWindow::Options options = placed({100, 80}, pictures::unique({300, 200}));
            options.display = display;
            X11TestWindow window(options);
            QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
            const std::optional<WindowInfo> info = lookUp(window.id());
            QVERIFY(info);
            // Redirected and watched on the old connection.
            QTRY_COMPARE(grabbed(other.grabWindow(*info, whole, {300, 200})), window.picture());
        }
        server.reset();

        const DisplayList lost = source->displays();
        QVERIFY(std::holds_alternative<ScreenError>(lost));
        const QString why = std::get<ScreenError>(lost).description;
        QVERIFY2(why.contains(u"is gone"_s), qPrintable(why));
        const WindowList listed = other.windows();
        QVERIFY(std::holds_alternative<ScreenError>(listed));
        QCOMPARE(std::get<ScreenError>(listed).description, why);
        const GrabResult grab =
            source->grab(DisplayInfo{u"screen"_s, QRect(0, 0, 640, 480)}, whole, {300, 200});
        QVERIFY(std::holds_alternative<ScreenError>(grab));
        QCOMPARE(std::get<ScreenError>(grab).description, why);

        server = std::make_unique<ExtraXServer>(
            QStringList{display, u"-screen"_s, u"0"_s, u"800x600x24"_s});
        QCOMPARE(server->display(), display);
        // Atoms of no use first, so that the ones the windows are listed by are numbered otherwise
        // than on the old server; its connection held, or the server would reset and forget them.
        const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> shifter(
            xcb_connect(qPrintable(display), nullptr), xcb_disconnect);
        for (int i = 0; i < 20; ++i) {
            const QByteArray name = "SOVRA_TEST_ATOM_" + QByteArray::number(i);
            std::free(xcb_intern_atom_reply(
                shifter.get(),
                xcb_intern_atom(shifter.get(), 0, uint16_t(name.size()), name.constData()),
                nullptr));
        }
        const WindowManagerOn manager(display);
        QVERIFY2(manager.running(), "openbox did not take the new server");
        X11TestWindow::Options options = placed({200, 150}, pictures::solid({300, 200}, Qt::cyan));
        options.display = display;
        const X11TestWindow window(options);
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));

        const auto monitors = [&source]() -> QList<QRect> {
            const DisplayList now = source->displays();
            QList<QRect> geometries;
            if (const auto* list = std::get_if<QList<DisplayInfo>>(&now)) {
                for (const DisplayInfo& each : *list)
                    geometries << each.geometry;
            }
            return geometries;
        };
        QTRY_COMPARE_WITH_TIMEOUT(monitors(), QList<QRect>{QRect(0, 0, 800, 600)}, 20000);
        const auto ids = [&other] {
            QList<quint32> found;
            const WindowList now = other.windows();
            if (const auto* list = std::get_if<QList<WindowInfo>>(&now)) {
                for (const WindowInfo& each : *list)
                    found << each.id;
            }
            return found;
        };
        QCOMPARE(ids(), QList<quint32>{window.id()});
        const std::optional<WindowInfo> info = lookUp(window.id());
        QVERIFY(info);
        QTRY_COMPARE(grabbed(other.grabWindow(*info, whole, {300, 200})), window.picture());
        const DisplayInfo screen{u"screen"_s, QRect(0, 0, 800, 600)};
        QCOMPARE(grabbed(source->grab(screen, QRectF(200, 150, 300, 200), {300, 200})),
                 window.picture());
    }

    void otherPixelFormatsAreAnError() {
        const ExtraXServer server({u"-screen"_s, u"0"_s, u"320x200x16"_s});
        QVERIFY2(!server.display().isEmpty(), "Xvfb did not start");
        const std::unique_ptr<X11ScreenSource> source =
            connectTo(server.display(), Transfer::SharedMemoryWhenPossible);
        QVERIFY(source);
        QVERIFY(source->windowSource()->readsCoveredWindows());
        // Unmanaged, so no window manager is needed: its WindowInfo is made here.
        X11TestWindow::Options options;
        options.display = server.display();
        options.overrideRedirect = true;
        options.size = QSize(100, 50);
        X11TestWindow window(options);
        QVERIFY2(window.problem().isEmpty(), qPrintable(window.problem()));
        WindowInfo info;
        info.id = window.id();
        info.geometry = window.geometry();
        const WindowGrab result =
            source->windowSource()->grabWindow(info, QRectF(0, 0, 100, 50), {100, 50});
        QVERIFY(std::holds_alternative<ScreenError>(result));
        const ScreenError error = std::get<ScreenError>(result);
        QCOMPARE(error.message, u"The window uses a pixel format this program cannot read."_s);
        QVERIFY2(error.description.contains(u"depth 16"_s), qPrintable(error.description));
    }
};

SOVRA_TEST_MAIN(QCoreApplication, TestX11Windows)
#include "test_x11_windows.moc"
