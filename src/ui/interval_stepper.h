#pragma once

#include <QWidget>

class QToolButton;

// A stepper with no text of its own: a "−" and a "+" button side by side. It shows nothing of the
// value; it only offers the steps the value allows and reports each press.
class IntervalStepper : public QWidget {
    Q_OBJECT

public:
    explicit IntervalStepper(QWidget* parent = nullptr);

    // Enables each button only while a step that way can change the value.
    void setValue(double seconds);

    QToolButton* decreaseButton() const { return m_decrease; }
    QToolButton* increaseButton() const { return m_increase; }

Q_SIGNALS:
    // -1 for "−", +1 for "+".
    void stepped(int steps);

private:
    QToolButton* m_decrease;
    QToolButton* m_increase;
};
