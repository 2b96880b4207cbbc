// The lot text of a risk-preset reply: always well-formed, "?" when the body is not an object or
// has no lot, and a faithful text of whatever value the server sent: a number reads back as the
// same number, an array or object as the same JSON.

#include "bridge/wire_format.h"
#include "fuzz_check.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = fuzzBytes(data, size);
    const QString lot = wire::readLotText(body);
    FUZZ_REQUIRE(lot.isValidUtf16());

    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue value = document.object().value("calculated_lot_size"_L1);
    switch (value.type()) {
    case QJsonValue::Undefined:
        FUZZ_REQUIRE(lot == u"?"_s);
        break;
    case QJsonValue::String:
        FUZZ_REQUIRE(sameUpToBrokenHalves(lot, value.toString()));
        break;
    case QJsonValue::Double: {
        bool ok = false;
        const double number = lot.toDouble(&ok);
        FUZZ_REQUIRE(ok && number == value.toDouble());
        break;
    }
    case QJsonValue::Null:
    case QJsonValue::Bool:
        FUZZ_REQUIRE(!lot.isEmpty() && lot != u"?"_s);
        break;
    case QJsonValue::Array:
        FUZZ_REQUIRE(QJsonDocument::fromJson(lot.toUtf8()).array() == value.toArray());
        break;
    case QJsonValue::Object:
        FUZZ_REQUIRE(QJsonDocument::fromJson(lot.toUtf8()).object() == value.toObject());
        break;
    }
    return 0;
}
