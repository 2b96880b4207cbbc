#pragma once

#include <QWidget>

class Config;
class QCheckBox;

// Preferences for what a capture does when its picture may not be the chart.
class CaptureChecksSection : public QWidget {
    Q_OBJECT

public:
    explicit CaptureChecksSection(Config& config, QWidget* parent = nullptr);

    QCheckBox* sendNothingWhenCovered() const { return m_sendNothing; }

private:
    Config& m_config;
    QCheckBox* m_sendNothing;
};
