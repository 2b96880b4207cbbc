#pragma once

#include <QDialog>

class Config;
class QVBoxLayout;

// One place for every setting beyond the panel's own. Each group of settings is a section widget
// of its own, added in the constructor; a section writes its settings as the user changes them,
// so the dialog has no OK/Cancel, only Close.
class PreferencesDialog : public QDialog {
    Q_OBJECT

public:
    explicit PreferencesDialog(Config& config, QWidget* parent = nullptr);

private:
    void addSection(const QString& title, QWidget* section);

    Config& m_config;
    QVBoxLayout* m_sections = nullptr;
};
