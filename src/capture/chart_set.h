#pragma once

#include "capture/capture_session.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <variant>

class Journal;
class ScreenSource;

// Every chart the program relays, each a CaptureSession with its own target, interval, signal
// files and status file, sharing the server, the account, the chosen terminals, the preferences,
// the screen thread, the HTTP client and one journal. The window and the run without one both
// drive this: Start and Stop act on every chart.
//
// The first chart is the settings' top-level keys, so a file from before there were charts is one
// chart; each further chart is a group of its own (Config::chartGroupName), written when the chart
// is added and removed with it. A group that cannot be used (no name or a bad one, a name another
// chart has, a region that is not numbers) is left alone in the file and its chart not run, with
// one line naming it (disabledCharts()).
//
// Lives on the GUI thread.
class ChartSet : public QObject {
    Q_OBJECT

public:
    // Reads the charts from the settings.
    ChartSet(std::shared_ptr<ScreenSource> source, CaptureSession::ScreenLister screens,
             QObject* parent = nullptr);
    ~ChartSet() override;

    int count() const { return int(m_charts.size()); }
    // By position: the first chart first, then the others in the order they were added.
    CaptureSession& chart(int index) const { return *m_charts.at(index); }
    const QList<CaptureSession*>& charts() const { return m_charts; }
    // The chart named name (in any case), or null.
    CaptureSession* chartNamed(const QString& name) const;
    int indexOf(const CaptureSession* chart) const { return int(m_charts.indexOf(chart)); }
    QStringList names() const;
    // One line for each group of the settings whose chart is not run, naming it and saying why.
    QStringList disabledCharts() const { return m_disabled; }

    // The charts the settings hold, read from them alone (for a listing beside a run): the groups
    // of the further charts that are run, in order, and the groups that are not with their lines
    // (as disabledCharts()). firstName: the first chart's name.
    struct StoredCharts {
        QStringList groups;
        QStringList disabledGroups;
        QStringList disabled;
    };
    static StoredCharts storedCharts(const QString& firstName);

    Journal& journal() const { return *m_journal; }
    std::shared_ptr<ScreenSource> screenSource() const { return m_source; }
    // The settings shared by every chart (and the first chart's own).
    Config& config() const { return m_charts.first()->config(); }

    // Whether the charts are started (Start was the last of Start and Stop).
    bool isRunning() const { return m_running; }
    // Starts every chart; charts added while running start too.
    QCoro::Task<> start();
    void stop();

    // Why name cannot be the name of the chart at index (-1: of a new one), or empty.
    QString nameProblem(const QString& name, int index = -1) const;
    // Adds a chart named name; setUp stores its target (and interval) in its settings, else it
    // has the defaults. Started at once when the others run. Returns it, or why it cannot be
    // added (a bad name, 16 charts already).
    std::variant<CaptureSession*, QString> addChart(const QString& name,
                                                    const std::function<void(Config&)>& setUp = {});
    // Renames the chart at index; returns why it cannot be, or empty.
    QString renameChart(int index, const QString& name);
    // The settings group the next chart added gets (see Config::chartGroupName).
    QString nextChartGroup() const;
    // Forgets what was shared through the desktop portal for group while no chart has it (a chart
    // being added that was not).
    void forgetShare(const QString& group);
    // Whether the chart at index may be removed: not the first, which holds the shared settings'
    // own keys and the program's own signal file.
    bool canRemove(int index) const { return index > 0 && index < count(); }
    // Stops the chart, leaves its status file saying so, and removes it and its settings group.
    void removeChart(int index);

    // Calls added for every chart now and for each one added later, while context lives, and
    // removing (when given) for each one just before it goes.
    void follow(QObject* context, const std::function<void(CaptureSession&)>& added,
                const std::function<void(CaptureSession&)>& removing = {});

    // The process is on its way out: every chart's status file says stopped, and the journal
    // writes what it holds (see RunStatusReporter::writeStopped, Journal::close).
    void finish();

Q_SIGNALS:
    void chartAdded(int index);
    // Emitted before the chart is deleted.
    void chartRemoving(int index);
    void chartRemoved(int index);
    void chartRenamed(int index);
    // Any of the three above.
    void chartsChanged();
    void isRunningChanged();

private:
    CaptureSession* makeChart(const QString& group);

    std::shared_ptr<ScreenSource> m_source;
    CaptureSession::ScreenLister m_screens;
    Journal* m_journal;
    QList<CaptureSession*> m_charts;
    QStringList m_disabled;
    QStringList m_disabledGroups; // kept in the file: their numbers are not given again
    bool m_running = false;
};
