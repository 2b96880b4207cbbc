/*
 * Boils a list of timings down to median, extremes and count, and turns such figures into text for
 * standard output. An empty optional stands for missing figures throughout: summarize gives it for
 * no values, ratio passes it on, and describe and keyValue print words in its place.
 */
#include "bench_stats.h"

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

double median(QList<double> values) {
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    // Four values 1, 2, 3, 10 give (2 + 3) / 2 = 2.5; three values 1, 2, 10 give values[1] = 2.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::optional<Stats> summarize(QList<double> ms) {
    if (ms.isEmpty())
        return std::nullopt;
    // Both iterators point into ms, which must stay unchanged until they are read: median sorts a
    // copy of its own.
    const auto [least, most] = std::minmax_element(ms.cbegin(), ms.cend());
    return Stats{median(ms), *least, *most, ms.size()};
}

void print(const QString& line) {
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

QString number(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

QString describe(const std::optional<Stats>& stats) {
    if (!stats)
        return u"no figures"_s;
    return u"median %1 ms (min %2, max %3) over %4 runs"_s
        .arg(number(stats->medianMs), number(stats->minMs), number(stats->maxMs))
        .arg(stats->runs);
}

QString sizeText(QSize size) {
    return u"%1x%2"_s.arg(size.width()).arg(size.height());
}

std::optional<double> ratio(const std::optional<Stats>& numerator,
                            const std::optional<Stats>& denominator) {
    return ratio(numerator ? std::optional(numerator->medianMs) : std::nullopt,
                 denominator ? std::optional(denominator->medianMs) : std::nullopt);
}

std::optional<double> ratio(std::optional<double> numerator, std::optional<double> denominator) {
    // A negative denominator gives nothing too.
    if (!numerator || !denominator || *denominator <= 0)
        return std::nullopt;
    return *numerator / *denominator;
}

QString keyValue(const QString& key, std::optional<double> value, int decimals) {
    return key + u'=' + (value ? number(*value, decimals) : u"n/a"_s);
}
