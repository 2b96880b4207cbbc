#pragma once

// The tray side of StatusNotifierItem for the suites, on the session's private bus: a watcher that
// items register with (org.kde.StatusNotifierWatcher, answering on a thread of its own, since Qt
// asks it with blocking calls from the GUI thread), and what a tray reads of an item and does
// with its menu (com.canonical.dbusmenu).

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <memory>

class StatusNotifierWatcher;

class StatusNotifierHost : public QObject {
    Q_OBJECT

public:
    // Owns the watcher's name on the bus until it goes; false from isRunning() when it could not.
    StatusNotifierHost();
    ~StatusNotifierHost() override;
    bool isRunning() const { return m_running; }

    // The bus names of the items registered so far, in order.
    QStringList items() const { return m_items; }

    struct MenuEntry {
        int id = 0;
        QString label; // as the menu shows it, without its mnemonic mark
        bool enabled = true;
        bool separator = false;
    };

    // The item's largest icon pixmap; null when it cannot be read.
    static QImage iconPixmap(const QString& item);
    // The item's tooltip, title and text on lines of their own.
    static QString toolTip(const QString& item);
    // The entries of the item's menu, top to bottom, as a tray reads them just before it opens it.
    static QList<MenuEntry> menu(const QString& item);
    // Clicks the entry labelled label; false when the menu has no such entry, or it is disabled.
    static bool click(const QString& item, const QString& label);

Q_SIGNALS:
    void itemRegistered(const QString& item);

private:
    QThread m_thread;
    StatusNotifierWatcher* m_watcher = nullptr;
    QStringList m_items;
    bool m_running = false;
};
