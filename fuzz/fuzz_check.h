#pragma once

// Shared by the fuzz targets: a broken property aborts, so libFuzzer keeps the input as a crash.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define FUZZ_REQUIRE(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// The input without a copy and without a terminating zero, so a read past its end is a finding.
inline QByteArray fuzzBytes(const std::uint8_t* data, std::size_t size) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data),
                                   static_cast<qsizetype>(size));
}

// got is sent with every unpaired surrogate half, and nothing else, read as U+FFFD.
inline bool sameUpToBrokenHalves(const QString& got, const QString& sent) {
    if (!got.isValidUtf16() || got.size() != sent.size())
        return false;
    for (qsizetype i = 0; i < got.size(); ++i) {
        if (got[i] != sent[i] && !(sent[i].isSurrogate() && got[i] == QChar::ReplacementCharacter))
            return false;
    }
    return true;
}
