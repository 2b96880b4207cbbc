#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class CaptureSession;
class FailureSpell;

// Desktop notifications (org.freedesktop.Notifications on the session bus), as the user asked
// for them in the settings, read each time:
//  - when the signal word changes: one per change, none while the window is in front, where the
//    change is seen anyway;
//  - when the signal stops being relayed (see FailureSpell): once as the spell has lasted, and
//    once as it ends ("works again"), replacing the first; also while the window is in front, as
//    the terminal beside it goes on trading on the last word.
// Outside text in a body (a rule, an error) is escaped where the service reads the body as
// markup. The calls never wait: a notification service that is missing or slow costs one console
// line and nothing else.
class SignalNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr int kCallTimeoutMs = 5000;

    // isWindowActive: whether the user looks at the window now.
    SignalNotifier(CaptureSession& session, std::function<bool()> isWindowActive,
                   QObject* parent = nullptr);

    // The spells the failure notifications follow.
    FailureSpell& failureSpell() const { return *m_spell; }

Q_SIGNALS:
    // The service answered a notification with its id.
    void delivered(uint id);

private:
    enum class Kind { Change, Relay }; // each replaces the last of its kind on screen
    struct Notice {
        Kind kind;
        QString summary;
        QString body; // plain text
        bool urgent = false;
    };

    void onSignal();
    void onSpellBegan();
    void onSpellEnded();
    void notify(Notice notice);
    void askCapabilities();
    void send(const Notice& notice);

    CaptureSession& m_session;
    std::function<bool()> m_isWindowActive;
    FailureSpell* m_spell;
    QString m_lastWord;
    uint m_changeId = 0;
    uint m_relayId = 0;
    bool m_reportedFailure = false;
    std::optional<bool> m_bodyMarkup; // the service's "body-markup", once it has said
    bool m_asking = false;
    QList<Notice> m_waiting; // for the service's capabilities
};
