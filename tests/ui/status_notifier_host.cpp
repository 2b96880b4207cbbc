/*
 * Plays the desktop tray's end of the StatusNotifierItem protocol over D-Bus, so a test can see
 * and use a tray icon without a real desktop. The constructor puts a watcher object on a
 * connection and thread of its own; each registration it receives is passed by signal to the
 * host's thread, which keeps its own list of items. The static readers work apart from that: they
 * ask an item directly over the session bus, unpack the reply by hand from QDBusArgument, and give
 * an empty result when the call fails. click() builds on menu(), so it reads the layout afresh
 * before it sends the event.
 */
#include "status_notifier_host.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDateTime>

using namespace Qt::StringLiterals;

namespace {

const QString kWatcherService = u"org.kde.StatusNotifierWatcher"_s;
const QString kWatcherPath = u"/StatusNotifierWatcher"_s;
const QString kItemInterface = u"org.kde.StatusNotifierItem"_s;
const QString kItemPath = u"/StatusNotifierItem"_s;
const QString kMenuInterface = u"com.canonical.dbusmenu"_s;
const QString kConnectionName = u"status notifier watcher"_s;

// Calls answered by objects on this very thread: the call keeps its event loop going.
QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    // Events are handled during the wait, so slots, including those on itemRegistered, can run
    // before this returns.
    return QDBusConnection::sessionBus().call(message, QDBus::BlockWithGui);
}

QVariant itemProperty(const QString& item, const QString& name) {
    const QDBusMessage reply = call(item, kItemPath, u"org.freedesktop.DBus.Properties"_s, u"Get"_s,
                                    {kItemInterface, name});
    // An error reply becomes an invalid QVariant, which the callers turn into a null image, an
    // empty string or an empty path.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

// a(iiay): width, height, ARGB32 in network byte order.
QList<QImage> readPixmaps(const QDBusArgument& argument) {
    QList<QImage> images;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        // A 22 x 22 icon must bring 1936 bytes. The product is widened to qsizetype so that large
        // sizes do not overflow int. The structure is already closed here, so skipping an entry
        // leaves the argument at the next one.
        if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Alpha comes first in the bytes, while qRgba takes it last. At width 22, pixel
                // (3, 2) starts at byte 4 * (2 * 22 + 3) = 188.
                const auto* p =
                    reinterpret_cast<const uchar*>(bytes.constData()) + 4 * (y * width + x);
                image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
            }
        }
        images << image;
    }
    // toolTip() goes on reading the same argument after this, so the array has to be closed.
    argument.endArray();
    return images;
}

// A menu label as a tray shows it: an underscore marks the next character as the entry's
// shortcut, two of them are an underscore.
QString shownLabel(const QString& label) {
    QString shown;
    // "_Open" gives "Open", "a__b" gives "a_b" and "___x" gives "_x"; a single underscore at the
    // end is dropped.
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label[i] != u'_')
            shown += label[i];
        else if (i + 1 < label.size() && label[i + 1] == u'_')
            shown += label[++i];
    }
    return shown;
}

// (ia{sv}av), depth first.
void readLayout(const QDBusArgument& argument, QList<StatusNotifierHost::MenuEntry>& entries,
                bool top) {
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    // The root is only the container of the menu, so its id and properties are read to move past
    // them but not listed.
    if (!top) {
        StatusNotifierHost::MenuEntry entry;
        entry.id = id;
        entry.label = shownLabel(properties.value(u"label"_s).toString());
        // An entry that sends no "enabled" property counts as enabled.
        entry.enabled = properties.value(u"enabled"_s, true).toBool();
        entry.separator = properties.value(u"type"_s).toString() == u"separator"_s;
        entries << entry;
    }
    argument.beginArray();
    while (!argument.atEnd()) {
        // Each child is a variant wrapping the same structure. Its entries land right after their
        // parent's in one flat list, which does not keep the depth.
        QDBusVariant child;
        argument >> child;
        readLayout(qvariant_cast<QDBusArgument>(child.variant()), entries, false);
    }
    argument.endArray();
    argument.endStructure();
}

} // namespace

// What a desktop's tray offers items, as far as Qt asks for it.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    QStringList registeredItems() const { return m_items; }
    // Qt reads this property to decide whether a tray is there to show its icons.
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
        // An item names its bus name, or only its path on the caller's connection.
        const QString item = service.startsWith(u'/') ? message.service() : service;
        // An item that registers twice is listed twice.
        m_items << item;
        Q_EMIT registered(item);
    }
    void RegisterStatusNotifierHost(const QString& service) { Q_UNUSED(service); }

Q_SIGNALS:
    void registered(const QString& item);

private:
    QStringList m_items;
};

// The watcher gets no parent, because moveToThread() refuses an object that has one; the
// destructor deletes it instead.
StatusNotifierHost::StatusNotifierHost() : m_watcher(new StatusNotifierWatcher) {
    m_thread.setObjectName(u"status notifier watcher"_s);
    m_thread.start();
    m_watcher->moveToThread(&m_thread);
    // The signal is emitted on the watcher's thread and this object lives on another, so the
    // lambda is queued. The host's list is thus changed on its own thread, once that thread's
    // event loop runs.
    connect(m_watcher, &StatusNotifierWatcher::registered, this, [this](const QString& item) {
        m_items << item;
        Q_EMIT itemRegistered(item);
    });
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
    // The object goes up before the name, so whoever sees the name finds the object behind it. If
    // the object cannot be registered, the name is not requested.
    m_running = bus.registerObject(kWatcherPath, m_watcher,
                                   QDBusConnection::ExportAllSlots |
                                       QDBusConnection::ExportAllProperties) &&
                bus.registerService(kWatcherService);
}

StatusNotifierHost::~StatusNotifierHost() {
    QDBusConnection bus(kConnectionName);
    bus.unregisterService(kWatcherService);
    bus.unregisterObject(kWatcherPath);
    QDBusConnection::disconnectFromBus(kConnectionName);
    m_thread.quit();
    // The thread must have ended before the watcher is deleted, or a slot could still be running
    // in it.
    m_thread.wait();
    delete m_watcher;
}

QImage StatusNotifierHost::iconPixmap(const QString& item) {
    const QVariant value = itemProperty(item, u"IconPixmap"_s);
    if (!value.canConvert<QDBusArgument>())
        return {};
    QImage largest;
    for (const QImage& image : readPixmaps(qvariant_cast<QDBusArgument>(value))) {
        // The first of equally wide images is kept; a null image has width 0, so any image read
        // replaces it.
        if (image.width() > largest.width())
            largest = image;
    }
    return largest;
}

QString StatusNotifierHost::toolTip(const QString& item) {
    const QVariant value = itemProperty(item, u"ToolTip"_s);
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    QString icon;
    QString title;
    QString text;
    argument.beginStructure();
    argument >> icon;
    // The result is dropped: the call only moves the argument past the pixmaps to the title.
    readPixmaps(argument);
    argument >> title >> text;
    argument.endStructure();
    return text.isEmpty() ? title : title + u'\n' + text;
}

QList<StatusNotifierHost::MenuEntry> StatusNotifierHost::menu(const QString& item) {
    const QString path = qvariant_cast<QDBusObjectPath>(itemProperty(item, u"Menu"_s)).path();
    if (path.isEmpty())
        return {};
    // Gives the item the chance to update its menu before the layout is read; id 0 is the root,
    // and the reply is not needed.
    call(item, path, kMenuInterface, u"AboutToShow"_s, {0});
    // Depth -1 asks for all levels and the empty list for all properties. The reply holds a
    // revision number first, then the layout.
    const QDBusMessage reply =
        call(item, path, kMenuInterface, u"GetLayout"_s, {0, -1, QStringList()});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};
    QList<MenuEntry> entries;
    readLayout(qvariant_cast<QDBusArgument>(reply.arguments().at(1)), entries, true);
    return entries;
}

bool StatusNotifierHost::click(const QString& item, const QString& label) {
    for (const MenuEntry& entry : menu(item)) {
        // A disabled entry is passed over, so a later enabled one with the same label can still be
        // clicked.
        if (entry.label != label || !entry.enabled)
            continue;
        const QString path = qvariant_cast<QDBusObjectPath>(itemProperty(item, u"Menu"_s)).path();
        // The types have to match the method's signature: the data travels as a D-Bus variant and
        // the time as an unsigned 32-bit number.
        const QDBusMessage reply =
            call(item, path, kMenuInterface, u"Event"_s,
                 {entry.id, u"clicked"_s, QVariant::fromValue(QDBusVariant(0)),
                  uint(QDateTime::currentSecsSinceEpoch())});
        // True means that the item answered the event, not that what the entry sets off has
        // finished.
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    return false;
}

#include "status_notifier_host.moc"
