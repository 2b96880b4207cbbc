#pragma once

#include <QGroupBox>

class Config;
class IntervalStepper;
class QLineEdit;

// The "Configuration" box: server address, account, API key and interval, each edit stored at once
// (the interval when the edit is committed). The settings store announces no changes, so the
// owner asks for them to be shown again after every write it makes elsewhere.
class SettingsSection : public QGroupBox {
    Q_OBJECT

public:
    explicit SettingsSection(Config& config, QWidget* parent = nullptr);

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
    QLineEdit* m_serverUrl = nullptr;
    QLineEdit* m_accountId = nullptr;
    QLineEdit* m_apiKey = nullptr;
    QLineEdit* m_interval = nullptr;
    IntervalStepper* m_stepper = nullptr;
};
