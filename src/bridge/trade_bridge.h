#pragma once

#include "bridge/frame_reply.h"
#include "bridge/http_request.h"
#include "terminals/signal_destinations.h"
#include "terminals/signal_file.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Config;
class HttpClient;

// What one frame's upload needs of the settings, read on the owning thread when the frame is
// numbered, so that the request can be made and sent from any thread (the screen thread, where
// the frame is encoded) without touching the Config again.
struct FrameOrder {
    HttpClient* http = nullptr;
    QString serverUrl;
    QString apiKey;
    QString accountId;
    QList<QByteArray> terminals; // the terminals' folders the signal file goes into as well
    std::function<std::chrono::system_clock::time_point()> clock;
};

// The analyze request of png under order, its capture time read now; nothing when the settings
// name no usable server URL or no key. Runs on any thread.
std::optional<HttpRequest> frameRequest(const FrameOrder& order, const QByteArray& png);

// The only part of the program that talks to the analysis server and the only writer of the
// signal file. Its five published values describe the latest outcome of its work; they change
// only on the thread that owns the bridge (the GUI thread), in a fixed order per outcome.
//
// The operations are coroutines to be called on the owning thread, started and dropped or
// awaited. They read the settings they need from the Config at once, so the Config may go away as
// soon as the call returns. Request building and JSON reading run on workers, except for a frame
// or a reply small enough to cost less than the trip there and back; the file write runs on the
// writer thread and the network wait on the HTTP client's own thread, so the GUI thread never
// waits.
class TradeBridge : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lastSignal READ lastSignal NOTIFY lastSignalChanged)
    Q_PROPERTY(qint64 lastHTTP READ lastHTTP NOTIFY lastHTTPChanged)
    Q_PROPERTY(qint64 frames READ frames NOTIFY framesChanged)
    Q_PROPERTY(qint64 uploadsOK READ uploadsOK NOTIFY uploadsOKChanged)
    Q_PROPERTY(QString registrySummary READ registrySummary NOTIFY registrySummaryChanged)

public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit TradeBridge(QObject* parent = nullptr);
    // For tests: another HTTP client, signal file or clock.
    TradeBridge(HttpClient& http, SignalFile signalFile, Clock clock, QObject* parent = nullptr);

    QString lastSignal() const { return m_lastSignal; }
    // The signal the latest analyze reply named, as received, read from the reply itself rather
    // than back out of lastSignal (a signal may hold " · " too); empty while lastSignal reports no
    // reply (an error, a risk preset's outcome, or nothing yet). Changes with lastSignal.
    QString lastSignalWord() const { return m_lastSignalWord; }
    qint64 lastHTTP() const { return m_lastHTTP; }
    qint64 frames() const { return m_frames; }
    qint64 uploadsOK() const { return m_uploadsOK; }
    QString registrySummary() const { return m_registrySummary; }
    // Where the signal file step writes, and its published failures.
    SignalDestinations& signalDestinations() const { return *m_signalDestinations; }

    // The number of the next frame, in the order frames are grabbed: numbers only grow.
    quint64 numberFrame() { return ++m_framesNumbered; }

    // Uploads one PNG frame, publishes the outcome and writes the signal file, also into the
    // terminals the settings name. Completes after the file step; reply, when given, then holds
    // this frame's outcome (whatever another frame's published since).
    //
    // Uploads overlap when the server is slower than the interval, and their replies may come in
    // any order: an outcome is published only when no newer frame's (by frameNumber, from
    // numberFrame(); 0 numbers it now) has been. An older one still counts in frames and
    // uploadsOK, and leaves the published values and the signal file alone, so the file the
    // terminal trades on never goes back to an older chart's answer.
    QCoro::Task<> sendFrame(QByteArray imageData, const Config& config,
                            std::shared_ptr<FrameReply> reply = {}, quint64 frameNumber = 0);
    // sendFrame in two halves, for a frame whose request is made and sent elsewhere (the capture
    // loop sends from the screen thread): the order to make it from, read from config now, and
    // the outcome of the exchange (none: frameRequest() made no request), published as
    // sendFrame publishes it. Between the two, frameRequest(order, png) and order.http->send().
    //
    // With FileStep::Started, answerFrame completes once the outcome is published, the signal
    // file's write on its way (SignalDestinations::writeSoon: it goes with the status write that
    // follows the reply, in the order of publication); its outcome is published when it ends.
    enum class FileStep { Awaited, Started };
    FrameOrder frameOrder(const Config& config) const;
    QCoro::Task<> answerFrame(std::optional<HttpResult> result, QList<QByteArray> terminals,
                              std::shared_ptr<FrameReply> reply, quint64 frameNumber,
                              FileStep fileStep = FileStep::Awaited);
    // Fetches the pair registry and publishes its summary.
    QCoro::Task<> loadRegistry(const Config& config);
    // Sends the account's risk preset and publishes the lot size the server calculates.
    QCoro::Task<> setRiskPreset(const Config& config, QString preset);

Q_SIGNALS:
    // Emitted on every assignment, also when the value stays the same.
    void lastSignalChanged();
    void lastHTTPChanged();
    void framesChanged();
    void uploadsOKChanged();
    void registrySummaryChanged();

private:
    void setLastSignal(const QString& value, const QString& word = QString());
    void setLastHTTP(qint64 value);
    void setFrames(qint64 value);
    void setUploadsOK(qint64 value);
    void setRegistrySummary(const QString& value);

    HttpClient& m_http;
    SignalDestinations* m_signalDestinations; // owned (child)
    Clock m_clock;

    QString m_lastSignal;
    QString m_lastSignalWord;
    qint64 m_lastHTTP = 0;
    qint64 m_frames = 0;
    qint64 m_uploadsOK = 0;
    QString m_registrySummary;
    quint64 m_framesNumbered = 0;
    quint64 m_newestPublished = 0; // the newest frame whose outcome was published
};
