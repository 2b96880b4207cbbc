#pragma once

// What the analysis server sees and sends back, as pure functions: base URL derivation, header
// sets, request bodies and reply readers. No I/O here; everything is checked byte for byte.

#include "bridge/http_request.h"
#include "core/version.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

namespace wire {

inline constexpr char kClientVersion[] = SOVRA_VERSION;
inline constexpr char kPlatform[] = "macos";
inline constexpr char kUserAgent[] = "SovraCapture-Mac/" SOVRA_VERSION;

inline constexpr char kAnalyzePath[] = "sovra/analyze";
inline constexpr char kRegistryPath[] = "api/registry/pairs";
inline constexpr char kRiskPresetPath[] = "api/account/risk_preset";

// The server address with surrounding blanks and line breaks removed, parsed as an absolute
// http or https URL with a host. Anything else (empty, relative, file:, ftp:, …) is unusable, so a
// typed address can never make the program read a local file or speak another protocol.
std::optional<QUrl> baseUrl(const QString& serverUrl);

// base with the relative path appended as further segments, exactly one "/" between them; a path
// in the base is kept.
QUrl endpointUrl(const QUrl& base, const char* relativePath);

// "SovraBoundary-" and a fresh upper-case UUID: 50 characters.
QByteArray makeBoundary();

// Milliseconds since the epoch, truncated toward zero.
qint64 captureTimeMs(std::chrono::system_clock::time_point now);

HttpHeaders analyzeHeaders(const QString& apiKey, const QString& accountId,
                           const QByteArray& boundary);
HttpHeaders registryHeaders(const QString& apiKey, const QString& accountId);
HttpHeaders riskPresetHeaders(const QString& apiKey, const QString& accountId);

// The multipart form of one frame: account_id, platform, client_version, captured_at_ms, image.
QByteArray analyzeBody(const QByteArray& boundary, const QString& accountId, qint64 capturedAtMs,
                       const QByteArray& image);
// {"account_id":…,"risk_preset":…}, compact.
QByteArray riskPresetBody(const QString& accountId, const QString& preset);

// Texts are taken as received, except that an escaped half of a surrogate pair reads as U+FFFD.
struct AnalyzeReply {
    QString signal;   // "signal", else "action", else "HOLD"; as received
    QString ruleName; // "rule_name", else "rule", else empty; as received
};
AnalyzeReply readAnalyzeReply(const QByteArray& body);

struct RegistryReply {
    qint64 pairCount = 0;            // elements of "pairs" when it is an array
    bool indicatorsRequired = false; // "indicators_required" when it is a Boolean
};
RegistryReply readRegistryReply(const QByteArray& body);

// Text form of "calculated_lot_size", whatever its JSON type; "?" when absent. A string is taken
// as the analyze reply's texts are.
QString readLotText(const QByteArray& body);

// The upper-cased signal when it is one of BUY, SELL, HOLD; nothing otherwise.
std::optional<QByteArray> signalFileWord(const QString& signal);

} // namespace wire
