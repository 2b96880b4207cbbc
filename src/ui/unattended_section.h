#pragma once

#include <QWidget>

class Config;
class QCheckBox;
class QLabel;

// Preferences for a program left alone: starting at login, desktop notifications of a new
// signal and of a relay that stops working, and running on in the tray when the window is
// closed. The login option is the autostart
// entry itself, written or removed on a worker; a failure shows beneath the options and leaves the
// box as the file is.
class UnattendedSection : public QWidget {
    Q_OBJECT

public:
    explicit UnattendedSection(Config& config, QWidget* parent = nullptr);

    QCheckBox* startAtLogin() const { return m_startAtLogin; }
    QCheckBox* notifyOnChange() const { return m_notify; }
    QCheckBox* notifyOnFailure() const { return m_notifyFailure; }
    QCheckBox* keepRunningInTray() const { return m_keepInTray; }
    // Empty unless the last change of the login option failed.
    QString problem() const;

Q_SIGNALS:
    // The login entry has been written or removed, or has failed to be (see problem()).
    void startAtLoginSettled();

private:
    void setStartAtLogin(bool enabled);

    Config& m_config;
    QCheckBox* m_startAtLogin;
    QCheckBox* m_notify;
    QCheckBox* m_notifyFailure;
    QCheckBox* m_keepInTray;
    QLabel* m_problem;
};
