// Settings values: whatever the preferences file holds under a key, a number setting reads as a
// finite number (the stored one when it is usable, else the default) and a text setting as the
// stored text or the default. The first input byte picks the kind of value the file can give: plain
// text, a comma list, @ByteArray(…), or one of the typed values an @Variant(…) or @Rect(…) entry
// decodes to, built from the remaining bytes.
//
// The @Variant(…) stream decoding itself is Qt's and is not fuzzed here: it reserves whatever
// element count a stream claims, which the sanitizer reports as a failed allocation of many
// gigabytes although Qt copes with the failure.

#include "fuzz_check.h"
#include "settings/setting_value.h"

#include <QDateTime>
#include <QJsonValue>
#include <QLocale>
#include <QRect>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr double kFallback = 3.0;
const QString kTextFallback = u"fallback"_s;

// The leading bytes as a T, zero-filled when there are too few.
template <typename T> T raw(const QByteArray& bytes) {
    T value{};
    std::memcpy(&value, bytes.constData(), std::min(sizeof value, std::size_t(bytes.size())));
    return value;
}

QVariant storedValue(std::uint8_t kind, const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    switch (kind % 16) {
    case 0:
        return text;
    case 1:
        return text.split(u',');
    case 2:
        return QByteArray(bytes.constData(), bytes.size());
    case 3:
        return raw<double>(bytes);
    case 4:
        return raw<float>(bytes);
    case 5:
        return raw<int>(bytes);
    case 6:
        return raw<qlonglong>(bytes);
    case 7:
        return raw<qulonglong>(bytes);
    case 8:
        return !bytes.isEmpty() && (bytes[0] & 1);
    case 9:
        return QChar(raw<char16_t>(bytes));
    case 10:
        return QDateTime::fromMSecsSinceEpoch(raw<qint64>(bytes), Qt::UTC);
    case 11:
        return QUrl(text);
    case 12: {
        const auto corners = raw<std::array<int, 4>>(bytes);
        return QRect(QPoint(corners[0], corners[1]), QPoint(corners[2], corners[3]));
    }
    case 13:
        return QVariantList{raw<double>(bytes), text};
    case 14:
        return QJsonValue(raw<double>(bytes));
    default:
        return QVariant();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const QVariant stored = storedValue(data[0], fuzzBytes(data + 1, size - 1));

    const double number = settingNumber(stored, kFallback);
    FUZZ_REQUIRE(std::isfinite(number));
    if (stored.typeId() == QMetaType::Double && std::isfinite(stored.toDouble())) {
        // A finite number survives both forms a write can leave in the file.
        const double written = stored.toDouble();
        FUZZ_REQUIRE(number == written);
        const QString asText =
            u' ' + QString::number(written, 'g', QLocale::FloatingPointShortest) + u'\n';
        FUZZ_REQUIRE(settingNumber(asText, kFallback) == written);
    }

    const QString text = settingText(stored, kTextFallback);
    FUZZ_REQUIRE(text ==
                 (stored.typeId() == QMetaType::QString ? stored.toString() : kTextFallback));
    return 0;
}
