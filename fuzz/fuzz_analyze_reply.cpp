// The analyze reply: any body yields a well-formed signal and rule name, a body that is not a JSON
// object reads as HOLD without a rule, and only a signal word reaches the signal file.

#include "bridge/wire_format.h"
#include "fuzz_check.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = fuzzBytes(data, size);
    const wire::AnalyzeReply reply = wire::readAnalyzeReply(body);
    FUZZ_REQUIRE(reply.signal.isValidUtf16());
    FUZZ_REQUIRE(reply.ruleName.isValidUtf16());
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        FUZZ_REQUIRE(reply.signal == u"HOLD"_s);
        FUZZ_REQUIRE(reply.ruleName.isEmpty());
    } else if (const QJsonValue sent = document.object().value("signal"_L1); sent.isString()) {
        FUZZ_REQUIRE(sameUpToBrokenHalves(reply.signal, sent.toString()));
    }
    if (const std::optional<QByteArray> word = wire::signalFileWord(reply.signal)) {
        FUZZ_REQUIRE(*word == "BUY" || *word == "SELL" || *word == "HOLD");
        FUZZ_REQUIRE(QString::fromLatin1(*word) == reply.signal.toUpper());
    }
    return 0;
}
