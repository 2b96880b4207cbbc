#pragma once

#include <QWidget>

class ChartSet;
class QMenu;
class QTabBar;

// The row of the charts at the top of the panel: one tab per chart, with its name and its latest
// word in the colour guide's colour (dimmed while the chart is not live, as the panel's readout
// does). The tabs scroll when they do not fit. A tab's context menu renames or removes its chart;
// the first chart cannot be removed. With a single chart there is nothing to choose: the row hides.
class ChartTabs : public QWidget {
    Q_OBJECT

public:
    explicit ChartTabs(ChartSet& charts, QWidget* parent = nullptr);

    QTabBar* tabBar() const { return m_bar; }
    int current() const;
    void setCurrent(int index);
    // The tab's word as shown beside its name.
    QString wordText(int index) const;
    QColor wordColour(int index) const;
    // The context menu of the tab at index, as a right click opens it; the caller owns it.
    QMenu* menuFor(int index);

Q_SIGNALS:
    void currentChanged(int index);
    void renameRequested(int index);
    void removeRequested(int index);

private:
    void rebuild();
    void showChart(int index);
    void follow(int index);

    ChartSet& m_charts;
    QTabBar* m_bar;
};
