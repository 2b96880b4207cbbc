/*
 * Builds the status lines shown to the user. Outside texts pass through cutForDisplay() before
 * they are joined with fixed wording, so the limit applies to each such part and not to the whole
 * line.
 */
#include "bridge/status_text.h"

using namespace Qt::StringLiterals;

namespace status_text {
namespace {
const QString kSeparator = u" \u00B7 "_s;
}

QString cutForDisplay(QStringView text) {
    if (text.size() <= kShownChars)
        return text.toString();
    qsizetype end = kShownChars;
    // Cutting between the halves of a surrogate pair would leave an invalid character, so the cut
    // moves back one, to 199 units plus the ellipsis.
    if (text[end - 1].isHighSurrogate())
        --end;
    return text.first(end).toString() + u'\u2026';
}

QString waiting() {
    return u"Waiting\u2026"_s;
}
QString registryNotLoaded() {
    return u"Registry: not loaded"_s;
}
QString missingUrlOrKey() {
    return u"Missing server URL or API key"_s;
}
QString registryBadUrl() {
    return u"Registry: bad server URL"_s;
}
QString riskBadUrl() {
    return u"Risk: bad server URL"_s;
}

// The prefix comes on top of the limit: at most 7 + 200 + 1 = 208 characters.
QString uploadError(const QString& description) {
    return u"Error: "_s + cutForDisplay(description);
}
QString registryError(const QString& description) {
    return u"Registry error: "_s + cutForDisplay(description);
}
QString riskError(const QString& description) {
    return u"Risk error: "_s + cutForDisplay(description);
}

// An empty signal is not replaced, so the line then begins with the separator.
QString analyze(const wire::AnalyzeReply& reply, qint64 status) {
    QString text = cutForDisplay(reply.signal) + kSeparator + u"HTTP "_s + QString::number(status);
    if (!reply.ruleName.isEmpty())
        text += kSeparator + cutForDisplay(reply.ruleName);
    return text;
}

QString registry(qint64 status, const wire::RegistryReply& reply) {
    return u"Registry HTTP "_s + QString::number(status) + kSeparator + u"tradeable pairs: "_s +
           QString::number(reply.pairCount) + kSeparator + u"indicators_required="_s +
           (reply.indicatorsRequired ? u"true"_s : u"false"_s);
}

// The preset is inserted whole; only the lot text is cut.
QString riskPreset(const QString& preset, qint64 status, const QString& lot) {
    return u"Risk "_s + preset + kSeparator + u"HTTP "_s + QString::number(status) + kSeparator +
           u"lot "_s + cutForDisplay(lot);
}

} // namespace status_text
