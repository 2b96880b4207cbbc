#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>

struct xcb_connection_t;

// A top-level window, on a connection of its own, as a program the user captures would show one:
// WM_CLASS, a title, optionally _NET_WM_PID, and a known picture as its background, which the
// server itself paints wherever the window shows (no event loop needed); or, with drawsAfterMs,
// no background and a thread of its own that draws the picture as a slow program does. Its position
// is that of its contents (static gravity), so a window manager's frame does not move them. Every
// change returns once the window manager has carried it out; false (and problem() says what) when
// it did not within a few seconds.
class X11TestWindow {
public:
    struct Options {
        QString instanceName = QStringLiteral("sovra-test-window");
        QString className = QStringLiteral("SovraTestWindow");
        QString title = QStringLiteral("Test window");
        // false: the title in WM_NAME only, as older programs set it; else also in _NET_WM_NAME.
        bool netWmName = true;
        QPoint position{100, 100}; // of the contents, in root coordinates
        // What it shows; its size is the window's. Null: black, of size.
        QImage picture;
        QSize size{320, 200};
        std::optional<qint64> pid; // _NET_WM_PID; none by default
        // Not managed: a menu or tooltip, which no window list may show.
        bool overrideRedirect = false;
        // false: no window manager runs, and none is waited for; the window is as a program shows
        // one on a bare X server (no WM_STATE), and every change is done once the server has it.
        bool windowManager = true;
        // Set: a child of this window rather than of the root (as a Wine desktop holds its
        // programs' windows), never managed; position is then in the parent's coordinates.
        uint32_t parent = 0;
        // false: created and never mapped, as programs keep hidden helper windows.
        bool mapped = true;
        // 0: the root window's depth; 32: an ARGB visual's (what compositing toolkits use).
        int depth = 0;
        // A yellow X border around the contents; window managers that frame windows set it to 0.
        int borderWidth = 0;
        QString display; // empty: the one DISPLAY names
        // Set: the window has no background and draws its picture itself, on a connection of its
        // own, this many milliseconds after each time it is mapped (until then it shows whatever
        // the server leaves there: black, or what lay beneath), and at once for an Expose or a
        // new picture after that.
        std::optional<int> drawsAfterMs;
    };

    // Creates and maps the window, and waits until the window manager shows it where asked.
    explicit X11TestWindow(const Options& options);
    ~X11TestWindow();
    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    // Empty while everything went as asked; otherwise what did not.
    QString problem() const { return m_problem; }
    uint32_t id() const { return m_window; }
    // Where its contents are asked to be, in its parent's coordinates (the root's, by default).
    QRect geometry() const { return QRect(m_position, m_size); }
    QImage picture() const { return m_picture; }

    bool move(QPoint position);
    // The window takes picture's size and shows it.
    bool resize(const QImage& picture);
    // Shows picture, of the window's size.
    bool setPicture(const QImage& picture);
    bool setTitle(const QString& title);
    // To the top of the stacking order.
    bool raise();
    // Asks the window manager to iconify it (WM_CHANGE_STATE).
    bool iconify();
    // Maps it again after iconify() or withdraw().
    bool restore();
    // Unmaps it, as a program hides a window it keeps: the window manager lets go of it.
    bool withdraw();
    bool destroy();
    // Asks the window manager to shade it (roll it up to its title bar), or to put it on another
    // desktop (numbered from 0; the manager is to have that many).
    bool shade();
    bool toDesktop(uint32_t desktop);

    // Blocks until the connection to the X server breaks; for a program that lives as long as the
    // server does.
    void waitUntilDisconnected();

    // With drawsAfterMs: how often it has drawn itself so far.
    int drawings() const;

private:
    class Painter;
    bool fail(const QString& what);
    bool settle(const QString& what, bool (X11TestWindow::*done)() const);
    bool paint(const QImage& picture);
    void setNormalHints();
    void sync() const;
    std::optional<uint32_t> wmState() const;
    bool viewable() const;
    std::optional<QPoint> contentsOrigin() const;
    std::optional<QSize> contentsSize() const;
    QList<uint32_t> stacking() const;
    bool isShownAsAsked() const;
    bool isWhereAsked() const;
    bool isOfAskedSize() const;
    bool isOnTop() const;
    bool isIconic() const;
    bool isLetGo() const;
    bool isShaded() const;
    bool isOnAskedDesktop() const;
    void askManager(uint32_t type, std::initializer_list<uint32_t> data);
    QList<uint32_t> numbers(uint32_t window, uint32_t property, uint32_t type) const;
    uint32_t m_desktop = 0; // as last asked for

    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    uint32_t m_parent = 0; // the root, or Options::parent
    uint32_t m_window = 0;
    uint32_t m_gc = 0;
    uint32_t m_pixmap = 0;
    uint32_t m_colormap = 0;
    uint8_t m_depth = 0;
    int m_border = 0;
    bool m_managed = true; // not override-redirect
    bool m_destroyed = false;
    QPoint m_position;
    QSize m_size;
    QImage m_picture;
    QString m_problem;
    std::unique_ptr<Painter> m_painter;
    struct Atoms {
        uint32_t wmState = 0, wmChangeState = 0, netWmName = 0, utf8String = 0, netWmPid = 0,
                 clientListStacking = 0, supportingWmCheck = 0, netWmState = 0,
                 netWmStateShaded = 0, netWmDesktop = 0;
    } m_atoms;
};
