#pragma once

#include <QObject>
#include <QString>
#include <functional>

class CaptureSession;

// A desktop notification (org.freedesktop.Notifications on the session bus) when the signal word
// changes, if the user asked for them: one per change, none while the window is in front, where
// the change is seen anyway. The call never waits: a notification service that is missing or
// slow costs one console line and nothing else.
class SignalNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr int kCallTimeoutMs = 5000;

    // isWindowActive: whether the user looks at the window now; the session's settings are read
    // at every change.
    SignalNotifier(CaptureSession& session, std::function<bool()> isWindowActive,
                   QObject* parent = nullptr);

Q_SIGNALS:
    // The service answered a notification with its id.
    void delivered(uint id);

private:
    void onSignal();
    void notify(const QString& word, const QString& details);

    CaptureSession& m_session;
    std::function<bool()> m_isWindowActive;
    QString m_lastWord;
    uint m_shownId = 0; // replaced by the next one, so only the latest stays on screen
    bool m_reportedFailure = false;
};
