#pragma once

#include <QWidget>

class CaptureSession;
class ElidingLabel;
class QLabel;

// One chart on the signal board, on one line: a square with the word's letter in its colour (so
// the word reads without the colour too), the chart's name, the word and how long it has stood;
// and, while the chart's run is not live, its state line under them, the word and its square
// dimmed as the panel dims its word. Follows the chart, which must outlive it; showAt() moves the
// spans on, which the board does every second.
class SignalBoardRow : public QWidget {
    Q_OBJECT

public:
    explicit SignalBoardRow(CaptureSession& chart, QWidget* parent = nullptr);

    CaptureSession& chart() const { return m_chart; }

    // Shows the chart as it stands at nowMs (UTC milliseconds).
    void showAt(qint64 nowMs);
    // How long after nowMs what the row shows next changes by itself (the word's age, the span
    // of a spell), in milliseconds; -1 when nothing of it moves.
    qint64 untilNextChange(qint64 nowMs) const;

    QLabel* letter() const { return m_letter; }
    ElidingLabel* name() const { return m_name; }
    ElidingLabel* word() const { return m_word; }
    QLabel* age() const { return m_age; }
    ElidingLabel* stateLine() const { return m_stateLine; }
    // Whether the word is drawn as not live.
    bool wordDimmed() const { return m_dimmed; }

Q_SIGNALS:
    // The row showed a change of its chart by itself (not at showAt()).
    void shownAnew();

private:
    void showNow();

    CaptureSession& m_chart;
    QLabel* m_letter;
    ElidingLabel* m_name;
    ElidingLabel* m_word;
    QLabel* m_age;
    ElidingLabel* m_stateLine;
    bool m_dimmed = false;
};
