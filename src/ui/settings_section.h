#pragma once

#include <QGroupBox>

class Config;
class IntervalStepper;
class QLineEdit;

// The "Configuration" box: server address, account, API key and interval, each edit stored at once
// (the interval when the edit is committed). The interval is a chart's own (setChartConfig), the
// rest is shared by every chart. The settings store announces no changes, so the
// owner asks for them to be shown again after every write it makes elsewhere.
class SettingsSection : public QGroupBox {
    Q_OBJECT

public:
    // config: the shared settings, and the interval's until setChartConfig.
    explicit SettingsSection(Config& config, QWidget* parent = nullptr);

    // Shows and edits the interval of the chart whose settings chart are from now on.
    void setChartConfig(Config& chart);

    // Shows every setting as stored now.
    void showSettings();
    // Shows the API key when it differs from what the field holds.
    void showApiKey();

Q_SIGNALS:
    // The user changed the server address.
    void serverEdited();
    // The user changed the account or the API key.
    void credentialsEdited();

private:
    void commitInterval();
    void showInterval();

    Config& m_config;
    Config* m_chart; // the interval's
    QLineEdit* m_serverUrl = nullptr;
    QLineEdit* m_accountId = nullptr;
    QLineEdit* m_apiKey = nullptr;
    QLineEdit* m_interval = nullptr;
    IntervalStepper* m_stepper = nullptr;
};
