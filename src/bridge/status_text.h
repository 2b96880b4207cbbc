#pragma once

// Every text the bridge publishes. Parts are joined by " · " (a space, U+00B7, a space); numbers
// are plain decimal.

#include "bridge/wire_format.h"

#include <QString>

namespace status_text {

QString waiting();           // "Waiting…", with the one-character ellipsis
QString registryNotLoaded(); // "Registry: not loaded"
QString missingUrlOrKey();   // upload refused before sending
QString registryBadUrl();
QString riskBadUrl();

QString uploadError(const QString& description);   // "Error: …"
QString registryError(const QString& description); // "Registry error: …"
QString riskError(const QString& description);     // "Risk error: …"

// "BUY · HTTP 200 · R7"; the rule part only when there is a rule name.
QString analyze(const wire::AnalyzeReply& reply, qint64 status);
// "Registry HTTP 200 · tradeable pairs: 12 · indicators_required=true"
QString registry(qint64 status, const wire::RegistryReply& reply);
// "Risk conservative · HTTP 200 · lot 0.05"
QString riskPreset(const QString& preset, qint64 status, const QString& lot);

} // namespace status_text
