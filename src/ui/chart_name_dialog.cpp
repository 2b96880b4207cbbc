/*
 * Asks for a chart's name and lets OK through while the caller's Problem function finds nothing
 * wrong. The constructor, each edit and a press of OK lead to check(), which puts the function's
 * answer into the red line and switches OK by it. The caller reads name() once the dialog has
 * finished.
 */
#include "ui/chart_name_dialog.h"

#include "ui/panel_style.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ChartNameDialog::ChartNameDialog(const QString& title, const QString& proposed, Problem problem,
                                 QWidget* parent)
    : QDialog(parent), m_problem(std::move(problem)), m_field(new QLineEdit(proposed)),
      m_reason(new QLabel) {
    setObjectName(u"chartNameDialog"_s);
    setWindowTitle(title);
    auto* column = new QVBoxLayout(this);
    // Two lines of their own: a wrapped label may be given less height than its last line needs.
    auto* explain = new QLabel(u"A name such as EURUSD_H1: letters, digits, '.', '_' and '-'.\n"
                               u"The program in the terminal reads the chart's signal from\n"
                               u"sovra_signal_<name>.txt."_s);
    explain->setTextFormat(Qt::PlainText);
    column->addWidget(explain);
    m_field->setAccessibleName(u"Chart Name"_s);
    column->addWidget(m_field);
    m_reason->setObjectName(u"chartNameProblem"_s);
    m_reason->setTextFormat(Qt::PlainText); // the name typed is shown in it as typed
    m_reason->setFont(panel_style::captionFont());
    panel_style::setTextColour(m_reason, panel_style::red());
    column->addWidget(m_reason);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    // The answer can change without an edit, for instance when another chart takes the name
    // meanwhile, so it is asked for again before accepting.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        check();
        if (m_ok->isEnabled())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    // Connected after m_ok is set, because check() uses the button.
    connect(m_field, &QLineEdit::textChanged, this, &ChartNameDialog::check);
    setMinimumWidth(380);
    // The proposed text was set before the connection above, so it has had no check yet.
    check();
    m_field->selectAll();
    m_field->setFocus();
}

QString ChartNameDialog::name() const {
    return m_field->text();
}

QString ChartNameDialog::problemText() const {
    return m_reason->text();
}

void ChartNameDialog::check() {
    // Problem must hold a function: calling an empty one throws.
    const QString problem = m_problem(m_field->text());
    m_reason->setText(problem);
    m_reason->setVisible(!problem.isEmpty());
    m_ok->setEnabled(problem.isEmpty());
}
