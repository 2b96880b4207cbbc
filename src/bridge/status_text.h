#pragma once

// Every text the bridge publishes. Parts are joined by " · " (a space, U+00B7, a space); numbers
// are plain decimal. Parts that come from outside (the server's texts, the system's error
// descriptions) are cut to a display length, so that no reply can make a label lay out megabytes;
// build these texts where the reply is read, off the GUI thread.

#include "bridge/wire_format.h"

#include <QString>

namespace status_text {

// The most characters of an outside text that are shown.
inline constexpr qsizetype kShownChars = 200;

// text when it is at most kShownChars long, else its first kShownChars characters and "…" (a
// character pair is never split).
QString cutForDisplay(QStringView text);

QString waiting();           // "Waiting…", with the one-character ellipsis
QString registryNotLoaded(); // "Registry: not loaded"
QString missingUrlOrKey();   // upload refused before sending
QString registryBadUrl();
QString riskBadUrl();

// The description is cut for display.
QString uploadError(const QString& description);   // "Error: …"
QString registryError(const QString& description); // "Registry error: …"
QString riskError(const QString& description);     // "Risk error: …"

// "BUY · HTTP 200 · R7"; the rule part only when there is a rule name. Signal and rule name are
// each cut for display.
QString analyze(const wire::AnalyzeReply& reply, qint64 status);
// "Registry HTTP 200 · tradeable pairs: 12 · indicators_required=true"
QString registry(qint64 status, const wire::RegistryReply& reply);
// "Risk conservative · HTTP 200 · lot 0.05"; the lot text is cut for display.
QString riskPreset(const QString& preset, qint64 status, const QString& lot);

} // namespace status_text
