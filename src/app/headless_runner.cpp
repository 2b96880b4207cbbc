#include "app/headless_runner.h"

#include "capture/capture_service.h"
#include "capture/reply_health.h"
#include "core/console_line.h"
#include "settings/config.h"
#include "settings/secret_store.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace {

// What a latest-signal text reports: the signal word before the first " · ", or the whole text of
// an error. Two replies of the same word are no change.
QString reported(const QString& lastSignal) {
    const qsizetype separator = lastSignal.indexOf(u" \u00B7 "_s);
    return separator < 0 ? lastSignal : lastSignal.left(separator);
}

} // namespace

QString missingSettingsText(const Config& config) {
    const bool noAccount = config.accountID().isEmpty();
    const bool noKey = config.apiKey().isEmpty();
    if (noAccount && noKey)
        return u"Not started: the Account ID and the API key are missing."_s;
    if (noAccount)
        return u"Not started: the Account ID is missing."_s;
    if (noKey)
        return u"Not started: the API key is missing."_s;
    return QString();
}

QString consoleTime() {
    return QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
}

HeadlessRunner::HeadlessRunner(std::shared_ptr<ScreenSource> source, QObject* parent)
    : QObject(parent), m_config(new Config(this)),
      m_capture(new CaptureService(std::move(source), this)),
      m_health(new ReplyHealth(*m_capture, *m_config, this)) {
    connect(m_capture, &CaptureService::lastSignalChanged, this, &HeadlessRunner::reportSignal);
    connect(m_capture, &CaptureService::errorMessageChanged, this, &HeadlessRunner::reportError);
    connect(&m_config->secrets(), &SecretStore::warningChanged, this,
            &HeadlessRunner::reportKeyWarning);
}

HeadlessRunner::~HeadlessRunner() = default;

QString HeadlessRunner::start() {
    if (QString missing = missingSettingsText(*m_config); !missing.isEmpty())
        return missing;
    reportKeyWarning();
    consoleLine(u"Capturing without a window every %1 s; SIGTERM or Ctrl+C ends the run."_s.arg(
        double(CaptureService::tickInterval(m_config->intervalSec()).count()) / 1000.0));
    m_capture->startCapture(*m_config); // the stored region on its stored display
    return QString();
}

void HeadlessRunner::reportSignal() {
    const QString text = m_capture->lastSignal();
    const QString now = reported(text);
    if (now == m_lastReported)
        return;
    m_lastReported = now;
    consoleLine(consoleTime() + u" "_s + text);
}

void HeadlessRunner::reportError() {
    const QString error = m_capture->errorMessage();
    if (error == m_lastError)
        return;
    m_lastError = error; // a cleared error makes its return news again
    if (!error.isEmpty())
        consoleLine(consoleTime() + u" "_s + error);
}

void HeadlessRunner::reportKeyWarning() {
    const QString warning = m_config->secrets().warning();
    if (warning == m_lastKeyWarning)
        return;
    m_lastKeyWarning = warning;
    if (!warning.isEmpty())
        consoleLine(consoleTime() + u" "_s + warning);
}
