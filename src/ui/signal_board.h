#pragma once

#include <QList>
#include <QTimer>
#include <QWidget>

class ChartSet;
class QCheckBox;
class QVBoxLayout;
class SignalBoardRow;

// Every chart's word in a small window of its own, to keep beside the terminal: one line per chart
// (see SignalBoardRow), in the charts' order, following charts added, renamed and removed; a long
// list scrolls. Its place and size, and whether it stays above other windows ("Always on top",
// the user's choice), are kept in the settings for the next board. Closing it only hides it, and
// it never keeps the program running: the panel's window decides that.
//
// Lives on the GUI thread; the charts must outlive it.
class SignalBoard : public QWidget {
    Q_OBJECT

public:
    // The width it opens with when it has no place of its own yet, in points: beside a terminal
    // on a 1366-point laptop screen.
    static constexpr int kDefaultWidth = 260;

    explicit SignalBoard(ChartSet& charts, QWidget* parent = nullptr);
    ~SignalBoard() override;

    // Shows it (where it was left), raised above the other windows.
    void bringToFront();

    QList<SignalBoardRow*> rows() const { return m_rows; }
    QCheckBox* onTopBox() const { return m_onTop; }

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void addRow(int index);
    void removeRow(int index);
    void showRows();
    void scheduleTick(qint64 nowMs);
    void setOnTop(bool onTop);
    void placeAsStored();
    void storePlace();

    ChartSet& m_charts;
    QVBoxLayout* m_column;
    QList<SignalBoardRow*> m_rows;
    QCheckBox* m_onTop;
    QTimer m_tick;      // the spans' next second
    QTimer m_storeSoon; // a move or resize settles before it is written
};
