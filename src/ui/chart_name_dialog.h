#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for a chart's name, proposed and editable. While the name typed cannot be used, OK is
// disabled and the reason shows in red under the field, so a bad name never leaves the dialog.
class ChartNameDialog : public QDialog {
    Q_OBJECT

public:
    // Why a name cannot be used, or empty when it can.
    using Problem = std::function<QString(const QString& name)>;

    ChartNameDialog(const QString& title, const QString& proposed, Problem problem,
                    QWidget* parent = nullptr);

    QString name() const;
    QLineEdit* field() const { return m_field; }
    QPushButton* okButton() const { return m_ok; }
    // The reason shown; empty while the name is good.
    QString problemText() const;

private:
    void check();

    Problem m_problem;
    QLineEdit* m_field;
    QLabel* m_reason;
    QPushButton* m_ok;
};
