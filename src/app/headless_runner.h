#pragma once

#include <QObject>
#include <QString>
#include <memory>

class CaptureService;
class Config;
class ReplyHealth;
class ScreenSource;

// The program without a window: the same controller and bridge as the panel's, started at once
// with the stored settings. The console is its only face: one line, with the time, for each change
// of signal word, and each error once until it changes.
class HeadlessRunner : public QObject {
    Q_OBJECT

public:
    explicit HeadlessRunner(std::shared_ptr<ScreenSource> source, QObject* parent = nullptr);
    ~HeadlessRunner() override;

    Config& config() const { return *m_config; }
    CaptureService& capture() const { return *m_capture; }

    // Starts capturing and returns an empty text, or returns why it cannot start.
    QString start();

private:
    void reportSignal();
    void reportError();
    void reportKeyWarning();

    Config* m_config;
    CaptureService* m_capture;
    ReplyHealth* m_health;
    QString m_lastReported; // the signal word, or the whole text of an error
    QString m_lastError;
    QString m_lastKeyWarning;
};

// Why the stored settings cannot start a capture (a missing account or API key), or empty.
QString missingSettingsText(const Config& config);

// The time a console line starts with.
QString consoleTime();
