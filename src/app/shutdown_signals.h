#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the GUI thread. The handler only writes
// the signal's number into a pipe (all a handler may safely do); the event loop reads it there.
// One per process.
class ShutdownSignals : public QObject {
    Q_OBJECT

public:
    explicit ShutdownSignals(QObject* parent = nullptr);
    ~ShutdownSignals() override;

    // False when the pipe or the handlers could not be set up; the signals then keep their
    // default action.
    bool isWatching() const { return m_notifier != nullptr; }

    // "SIGTERM" for SIGTERM, and so on.
    static QString name(int signalNumber);

Q_SIGNALS:
    void received(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};
