/*
 * Keeps the list of running charts in step with the settings groups that hold them, from loading
 * at construction through adding, renaming and removing. storedCharts() sorts the groups into
 * those to run and those left alone, and nextChartGroup() avoids both kinds. All sessions record
 * into one journal, so they have to go before it does. Observers attached through follow() meet a
 * chart once it is in the list and again before it leaves, which fixes the order of steps in
 * addChart() and removeChart().
 */
#include "capture/chart_set.h"

#include "capture/run_status_reporter.h"
#include "core/chart_name.h"
#include "core/console_line.h"
#include "record/journal.h"
#include "screen/screen_source.h"
#include "settings/config.h"
#include "settings/preference_read.h"
#include "settings/restore_token_store.h"
#include "settings/secret_store.h"
#include "settings/setting_value.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// Why the settings group of a further chart cannot be run, or empty. taken: the names of the
// charts read before it.
QString groupProblem(const QString& group, const QStringList& taken) {
    const QVariant name = readPreference(group + u"/name"_s);
    const QString text = settingText(name, QString());
    if (!name.isValid() || text.isEmpty())
        return u"it has no name"_s;
    if (const QString problem = chartNameProblem(text); !problem.isEmpty())
        return u"its name is not usable: "_s + problem;
    // Case is ignored, as in chartNamed(), so "Gold" and "gold" cannot both run.
    if (taken.contains(text, Qt::CaseInsensitive))
        return u"another chart is named '%1'"_s.arg(text);
    for (const char* key : {"interval_sec", "region_x", "region_y", "region_w", "region_h"}) {
        const QVariant value = readPreference(group + u'/' + QLatin1StringView(key));
        // An absent key passes; only a value that is present but unreadable counts. NaN as the
        // fallback keeps that case apart from real numbers such as 0.
        if (value.isValid() && qIsNaN(settingNumber(value, qQNaN())))
            return u"its %1 is not a number"_s.arg(QLatin1StringView(key));
    }
    return QString();
}

} // namespace

ChartSet::ChartSet(std::shared_ptr<ScreenSource> source, CaptureSession::ScreenLister screens,
                   QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_screens(std::move(screens)),
      m_journal(new Journal(Journal::defaultPath(), this)) {
    // Built before the groups are read: its name may come from a window title, and it has to count
    // as taken when theirs are checked.
    m_charts.append(makeChart(QString()));
    const StoredCharts stored = storedCharts(m_charts.first()->chartName());
    for (const QString& line : stored.disabled)
        consoleLine(line);
    m_disabled = stored.disabled;
    m_disabledGroups = stored.disabledGroups;
    for (const QString& group : stored.groups)
        m_charts.append(makeChart(group));
}

ChartSet::StoredCharts ChartSet::storedCharts(const QString& firstName) {
    StoredCharts stored;
    QStringList taken{firstName};
    for (const QString& group : Config::storedChartGroups()) {
        QString problem = groupProblem(group, taken);
        // taken holds the first chart and every group accepted so far, so its size is the number
        // of charts. A rejected group uses up no place.
        if (problem.isEmpty() && taken.size() >= kMaxCharts)
            problem = u"no more than %1 charts are relayed"_s.arg(kMaxCharts);
        if (!problem.isEmpty()) {
            if (problem.endsWith(u'.')) // a name's problem is a sentence of its own
                problem.chop(1);
            stored.disabled.append(
                u"The chart in settings group [%1] is not run: %2."_s.arg(group, problem));
            stored.disabledGroups.append(group);
            continue;
        }
        stored.groups.append(group);
        taken.append(settingText(readPreference(group + u"/name"_s), QString()));
    }
    return stored;
}

// The journal is a child of this object too, so the charts are deleted here and not left to
// ~QObject(), where it could go before them.
ChartSet::~ChartSet() {
    // The charts record into the journal until they go.
    qDeleteAll(m_charts);
    m_charts.clear();
}

CaptureSession* ChartSet::makeChart(const QString& group) {
    return new CaptureSession(m_source, m_screens, group, m_journal, this);
}

CaptureSession* ChartSet::chartNamed(const QString& name) const {
    for (CaptureSession* chart : m_charts)
        if (chart->chartName().compare(name, Qt::CaseInsensitive) == 0)
            return chart;
    return nullptr;
}

QStringList ChartSet::names() const {
    QStringList names;
    for (const CaptureSession* chart : m_charts)
        names.append(chart->chartName());
    return names;
}

QCoro::Task<> ChartSet::start() {
    m_running = true;
    Q_EMIT isRunningChanged();
    // Starting a chart may run code connected to its signals, which may change m_charts. The loop
    // therefore walks a copy and skips a chart deleted meanwhile.
    QList<QPointer<CaptureSession>> charts;
    for (CaptureSession* chart : m_charts)
        charts.append(chart);
    // Each lists the screens and starts on its own: one that waits holds no other back.
    for (const QPointer<CaptureSession>& chart : charts)
        if (chart)
            chart->start();
    // The charts' own tasks are not awaited, so the end of this one does not mean that capturing
    // has begun.
    co_return;
}

void ChartSet::stop() {
    m_running = false;
    for (CaptureSession* chart : m_charts)
        chart->stop();
    // Emitted last, once every chart has been told to stop.
    Q_EMIT isRunningChanged();
}

QString ChartSet::nameProblem(const QString& name, int index) const {
    QStringList taken = names();
    // The chart's own name is left out, so keeping it or changing only its case is not turned down
    // as a duplicate.
    if (index >= 0 && index < count())
        taken.removeAt(index);
    return chartNameProblem(name, taken);
}

QString ChartSet::nextChartGroup() const {
    QStringList used = m_disabledGroups;
    for (const CaptureSession* chart : m_charts)
        used.append(chart->config().chartGroup());
    // Counts from 2, as the first chart has no group, and takes the lowest free number: with 2 and
    // 4 in use, the next is 3.
    for (int number = 2;; ++number)
        if (const QString group = Config::chartGroupName(number); !used.contains(group))
            return group;
}

std::variant<CaptureSession*, QString>
ChartSet::addChart(const QString& name, const std::function<void(Config&)>& setUp) {
    // Both refusals come before the settings are touched, so a refused chart leaves no group
    // behind.
    if (count() >= kMaxCharts)
        return u"No more than %1 charts can be relayed at once."_s.arg(kMaxCharts);
    if (const QString problem = nameProblem(name); !problem.isEmpty())
        return problem;
    const QString group = nextChartGroup();
    Config::removeChartGroup(group); // nothing of an earlier chart of that number is taken on
    {
        // The name has to be in the group before makeChart(), as a session reads it while being
        // constructed. The scope ends this Config before the session opens its own on the same
        // group.
        Config settings(SecretStore::shared(), group);
        settings.setChartName(name);
    }
    CaptureSession* chart = makeChart(group);
    // Runs before the chart is listed, started or announced, so its first capture already has the
    // target set here.
    if (setUp)
        setUp(chart->config());
    m_charts.append(chart);
    if (m_running)
        chart->start();
    const int index = count() - 1;
    Q_EMIT chartAdded(index);
    Q_EMIT chartsChanged();
    return chart;
}

QString ChartSet::renameChart(int index, const QString& name) {
    if (index < 0 || index >= count())
        return u"There is no such chart."_s;
    if (const QString problem = nameProblem(name, index); !problem.isEmpty())
        return problem;
    m_charts[index]->setChartName(name);
    Q_EMIT chartRenamed(index);
    Q_EMIT chartsChanged();
    return QString();
}

void ChartSet::removeChart(int index) {
    if (!canRemove(index))
        return;
    CaptureSession* chart = m_charts.at(index);
    // Emitted while the chart is still in the list, since follow() looks it up by this index.
    Q_EMIT chartRemoving(index);
    chart->stop();
    chart->runStatus().writeStopped();
    // Copied now, as the Config it comes from is deleted with the chart, and the group is removed
    // only after that.
    const QString group = chart->config().chartGroup();
    m_charts.removeAt(index);
    delete chart;
    Config::removeChartGroup(group);
    // Its shared window (on the desktop portal) and that window's restore token go with it.
    forgetShare(group);
    Q_EMIT chartRemoved(index);
    Q_EMIT chartsChanged();
}

void ChartSet::forgetShare(const QString& group) {
    // A group still in use is left alone. removeChart() must therefore take its chart off the list
    // before calling this, or nothing would be forgotten.
    for (const CaptureSession* chart : m_charts)
        if (chart->config().chartGroup() == group)
            return;
    m_source->forgetChart(group);
    RestoreTokenStore::forgetChart(group);
}

void ChartSet::follow(QObject* context, const std::function<void(CaptureSession&)>& added,
                      const std::function<void(CaptureSession&)>& removing) {
    for (CaptureSession* chart : m_charts)
        added(*chart);
    // The signals carry only an index, which is right just at the moment of emission. context
    // should live on this object's thread, as a queued call could find another chart at that
    // place.
    connect(this, &ChartSet::chartAdded, context,
            [this, added](int index) { added(chart(index)); });
    if (removing)
        connect(this, &ChartSet::chartRemoving, context,
                [this, removing](int index) { removing(chart(index)); });
}

// Neither stops nor deletes the charts. The journal is closed last because they record into it.
void ChartSet::finish() {
    for (CaptureSession* chart : m_charts)
        chart->runStatus().writeStopped();
    m_journal->close();
}
