/*
 * Keeps a tab bar in step with a ChartSet, tab index equal to chart index. rebuild() makes the
 * tabs anew on chartsChanged, and for each one follow() ties the chart's signals to the label
 * beside its name, while showChart() fills in word, colour, name and tooltip. Choices go out as
 * signals: the row itself neither renames nor removes a chart. The label lives in the bar as the
 * tab's right button, and wordLabel() fetches it from there.
 */
#include "ui/chart_tabs.h"

#include "capture/chart_set.h"
#include "ui/eliding_label.h"
#include "ui/panel_style.h"
#include "ui/panel_text.h"
#include "ui/word_look.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QMenu>
#include <QSignalBlocker>
#include <QTabBar>

using namespace Qt::StringLiterals;

namespace {

// The word beside a tab's name: short, so a row of sixteen stays readable while it scrolls.
constexpr int kWordWidth = 44;

// Null when the index has no tab or the tab has no such label. The word getters allow for that;
// follow() and showChart() do not, so the label must be in place before they run.
ElidingLabel* wordLabel(QTabBar* bar, int index) {
    return qobject_cast<ElidingLabel*>(bar->tabButton(index, QTabBar::RightSide));
}

} // namespace

ChartTabs::ChartTabs(ChartSet& charts, QWidget* parent)
    : QWidget(parent), m_charts(charts), m_bar(new QTabBar) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    m_bar->setObjectName(u"chartTabs"_s);
    m_bar->setUsesScrollButtons(true);
    m_bar->setElideMode(Qt::ElideNone); // whole names, scrolled
    m_bar->setExpanding(false);
    m_bar->setDrawBase(false);
    m_bar->setDocumentMode(true);
    m_bar->setContextMenuPolicy(Qt::CustomContextMenu);
    line->addWidget(m_bar, 1);
    connect(m_bar, &QTabBar::currentChanged, this, &ChartTabs::currentChanged);
    connect(m_bar, &QTabBar::customContextMenuRequested, this, [this](const QPoint& at) {
        // tabAt() gives -1 beside the tabs, where there is no chart to act on.
        const int index = m_bar->tabAt(at);
        if (index < 0)
            return;
        QMenu* menu = menuFor(index);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_bar->mapToGlobal(at));
    });
    connect(&m_charts, &ChartSet::chartsChanged, this, &ChartTabs::rebuild);
    rebuild();
}

int ChartTabs::current() const {
    return m_bar->currentIndex();
}

void ChartTabs::setCurrent(int index) {
    m_bar->setCurrentIndex(index);
}

QString ChartTabs::wordText(int index) const {
    const QLabel* word = wordLabel(m_bar, index);
    return word ? word->text() : QString();
}

QColor ChartTabs::wordColour(int index) const {
    const QLabel* word = wordLabel(m_bar, index);
    return word ? word->palette().color(QPalette::WindowText) : QColor();
}

// The row is the menu's parent, so a menu that is never closed goes with the row at the latest.
// Both actions carry the index the menu was opened for.
QMenu* ChartTabs::menuFor(int index) {
    auto* menu = new QMenu(this);
    menu->setToolTipsVisible(true);
    QAction* rename = menu->addAction(u"Rename\u2026"_s);
    connect(rename, &QAction::triggered, this, [this, index] { Q_EMIT renameRequested(index); });
    QAction* remove = menu->addAction(u"Remove\u2026"_s);
    remove->setEnabled(m_charts.canRemove(index));
    if (!m_charts.canRemove(index))
        remove->setToolTip(u"The first chart holds the settings every chart shares and writes the "
                           u"program's own signal file: it stays."_s);
    connect(remove, &QAction::triggered, this, [this, index] { Q_EMIT removeRequested(index); });
    return menu;
}

// The tabs again after a chart came, went or was renamed; the chart chosen stays chosen where it
// still is.
void ChartTabs::rebuild() {
    const QSignalBlocker quiet(m_bar); // the owner picks its chart itself on chartsChanged
    // Read before the tabs go, as removing them moves the current index. It is -1 on the first
    // build, when the bar is still empty.
    const int chosen = m_bar->currentIndex();
    while (m_bar->count() > 0)
        m_bar->removeTab(m_bar->count() - 1);
    for (int index = 0; index < m_charts.count(); ++index) {
        m_bar->addTab(m_charts.chart(index).chartName());
        auto* word = new ElidingLabel;
        word->setFont(panel_style::headlineFont());
        word->setFixedWidth(kWordWidth);
        word->setAttribute(Qt::WA_TransparentForMouseEvents); // a click on it picks the tab
        m_bar->setTabButton(index, QTabBar::RightSide, word);
        // Both calls look the label up in the bar, so they come after setTabButton().
        follow(index);
        showChart(index);
    }
    // The position is kept, not the chart: with tab 2 chosen and two charts left, 2 is clamped to
    // 1, and the -1 of the first build becomes 0. If an earlier chart went, the owner puts the
    // choice right with setCurrent().
    m_bar->setCurrentIndex(std::clamp(chosen, 0, m_bar->count() - 1));
    // One chart has nothing to choose between.
    setVisible(m_charts.count() > 1);
}

void ChartTabs::follow(int index) {
    CaptureSession* chart = &m_charts.chart(index);
    ElidingLabel* word = wordLabel(m_bar, index);
    // The chart is looked up by its address each time, since its index shifts when an earlier
    // chart is removed. indexOf() and the bar's count are both checked because the set and the
    // tabs can differ for a moment while charts come and go.
    const auto show = [this, chart] {
        const int at = m_charts.indexOf(chart);
        if (at >= 0 && at < m_bar->count())
            showChart(at);
    };
    // The label is the context of both connections, so they end with it and a rebuilt tab does not
    // pile up old ones.
    connect(chart, &CaptureSession::signalChanged, word, show);
    connect(chart, &CaptureSession::runStateChanged, word, show);
}

void ChartTabs::showChart(int index) {
    const CaptureSession& chart = m_charts.chart(index);
    ElidingLabel* word = wordLabel(m_bar, index);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QString shown = chart.signalWord().isEmpty() ? u"\u2013"_s : chart.signalWord();
    word->setText(shown);
    // Judged at this moment, so the dimming changes when showChart() runs again, on a signal or
    // run state change or a rebuild.
    const bool notLive = word_look::isDimmed(chart.runState(), chart.stateLineAt(now));
    panel_style::setTextColour(word, word_look::wordColour(chart.signalWord(), notLive,
                                                           palette().color(QPalette::Window)));
    m_bar->setTabText(index, chart.chartName());
    m_bar->setTabToolTip(
        index, panel_text::plainToolTip(chart.chartName() + u": "_s + chart.signalText()));
}
