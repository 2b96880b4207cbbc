/*
 * Offers two buttons side by side and emits stepped(-1) or stepped(1) for each click. It keeps no
 * value: whoever handles stepped calls setValue with the result, which decides what can be pressed
 * next.
 */
#include "ui/interval_stepper.h"

#include "ui/panel_text.h"

#include <QHBoxLayout>
#include <QToolButton>

using namespace Qt::StringLiterals;

namespace {

QToolButton* stepButton(const QString& symbol, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setText(symbol);
    button->setAccessibleName(name);
    button->setToolTip(name);
    // A button held down keeps clicking, so stepped can come many times for one press.
    button->setAutoRepeat(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    return button;
}

} // namespace

IntervalStepper::IntervalStepper(QWidget* parent)
    : QWidget(parent), m_decrease(stepButton(u"\u2212"_s, u"Decrease Interval"_s, this)),
      m_increase(stepButton(u"+"_s, u"Increase Interval"_s, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_decrease);
    layout->addWidget(m_increase);
    connect(m_decrease, &QToolButton::clicked, this, [this] { Q_EMIT stepped(-1); });
    connect(m_increase, &QToolButton::clicked, this, [this] { Q_EMIT stepped(1); });
}

void IntervalStepper::setValue(double seconds) {
    // At a limit only the way back stays enabled, and the same holds for a value beyond it.
    m_decrease->setEnabled(seconds > panel_text::kStepperMinimum);
    m_increase->setEnabled(seconds < panel_text::kStepperMaximum);
}
