// The registry reply: the pair count is never negative and never more than the body could hold,
// and a body that is not a JSON object reads as no pairs and no flag.

#include "bridge/wire_format.h"
#include "fuzz_check.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = fuzzBytes(data, size);
    const wire::RegistryReply reply = wire::readRegistryReply(body);
    FUZZ_REQUIRE(reply.pairCount >= 0);
    // Every element takes at least one byte of text.
    FUZZ_REQUIRE(reply.pairCount <= body.size());
    if (!QJsonDocument::fromJson(body).isObject()) {
        FUZZ_REQUIRE(reply.pairCount == 0);
        FUZZ_REQUIRE(!reply.indicatorsRequired);
    }
    return 0;
}
