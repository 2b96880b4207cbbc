#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class CaptureSession;
class ChartSet;
class FailureSpell;

// Desktop notifications (org.freedesktop.Notifications on the session bus), as the user asked
// for them in the settings, read each time, for every chart of the set, each named by the chart
// in its title ("EURUSD_H1: BUY"):
//  - when a chart's signal word changes: one per change, none while the window is in front,
//    where the change is seen anyway;
//  - when a chart's signal stops being relayed (see FailureSpell, one per chart): once as the
//    spell has lasted, and once as it ends ("works again"), replacing the first; also while the
//    window is in front, as the terminal beside it goes on trading on the last word.
// Each chart's notification of each kind replaces that chart's last one on screen, never another
// chart's. Charts added and removed are followed. Outside text in a body (a rule, an error) is
// escaped where the service reads the body as markup. The calls never wait: a notification
// service that is missing or slow costs one console line and nothing else.
class SignalNotifier : public QObject {
    Q_OBJECT

public:
    static constexpr int kCallTimeoutMs = 5000;

    // windowIsActive: whether the user looks at the window now.
    SignalNotifier(ChartSet& charts, std::function<bool()> windowIsActive,
                   QObject* parent = nullptr);
    ~SignalNotifier() override;

    // The spells the failure notifications of chart follow; null for a chart not in the set.
    FailureSpell* failureSpell(const CaptureSession& chart) const;

Q_SIGNALS:
    // The service answered a notification with its id.
    void delivered(uint id);

private:
    class ChartWatch;
    enum class Kind { Change, Relay }; // each replaces the chart's last of its kind on screen
    struct Notice {
        QPointer<ChartWatch> chart;
        Kind kind;
        QString summary;
        QString body; // plain text
        bool urgent = false;
    };

    void follow(CaptureSession& chart);
    void forget(const CaptureSession& chart);
    void onSignal(ChartWatch& watch);
    void onSpellBegan(ChartWatch& watch);
    void onSpellEnded(ChartWatch& watch);
    void notify(Notice notice);
    void askCapabilities();
    void send(const Notice& notice);

    ChartSet& m_charts;
    std::function<bool()> m_windowIsActive;
    QList<ChartWatch*> m_watches;
    bool m_reportedFailure = false;
    std::optional<bool> m_bodyMarkup; // the service's "body-markup", once it has said
    bool m_asking = false;
    QList<Notice> m_waiting; // for the service's capabilities
};
