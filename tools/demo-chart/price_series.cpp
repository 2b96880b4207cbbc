/*
 * Generates a random price series and computes the indicators drawn from it. The constructor fills
 * a fixed number of bars, and tick() then moves the last one or rolls the list forward by one bar;
 * both go through trade(), which changes a single candle. The indicator functions keep no state
 * and return an empty entry where the history is too short, so their results stay aligned with the
 * bars.
 */
#include "price_series.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kStartPrice = 1.0850;
constexpr double kPip = 0.0001;
constexpr int kTicksPerBar = 5;

} // namespace

// Each bar opens at the close of the one before. bars must be at least 1, because tick() works on
// the last candle.
PriceSeries::PriceSeries(int bars, quint32 seed) : m_random(seed) {
    double price = kStartPrice;
    for (int i = 0; i < bars; ++i) {
        Candle candle{price, price, price, price};
        for (int t = 0; t < kTicksPerBar; ++t)
            trade(candle);
        m_candles.append(candle);
        price = candle.close;
    }
}

void PriceSeries::tick() {
    if (++m_ticksInBar == kTicksPerBar) {
        m_ticksInBar = 0;
        // The close is copied before the list changes, since the new bar opens at it. Removing one
        // bar for each one added keeps the count constant.
        const double price = m_candles.last().close;
        m_candles.removeFirst();
        m_candles.append(Candle{price, price, price, price});
    }
    trade(m_candles.last());
}

// A step of a few pips, pulled back toward the start price so that the chart never drifts away.
void PriceSeries::trade(Candle& candle) {
    const double pull = (kStartPrice - candle.close) * 0.02;
    // The random part lies within 6 pips either way. At 1.0950, 100 pips above the start, the pull
    // adds 2 pips downward.
    const double step = (m_random.generateDouble() - 0.5) * 12 * kPip + pull;
    candle.close += step;
    // The close has already moved, so low <= close <= high holds after each trade. The order of
    // the random draws is part of what a seed reproduces.
    candle.high =
        std::max({candle.high, candle.close, candle.close + m_random.bounded(3.0) * kPip});
    candle.low = std::min({candle.low, candle.close, candle.close - m_random.bounded(3.0) * kPip});
}

std::optional<Band> bollingerBand(const QList<double>& values, qsizetype at, int period) {
    if (at + 1 < period)
        return std::nullopt;
    double sum = 0;
    for (qsizetype i = at + 1 - period; i <= at; ++i)
        sum += values[i];
    const double mean = sum / period;
    double squares = 0;
    for (qsizetype i = at + 1 - period; i <= at; ++i)
        squares += (values[i] - mean) * (values[i] - mean);
    // Dividing by period gives the population deviation: values 1 and 3 with period 2 have mean 2
    // and deviation 1, so the band is 4, 2, 0.
    const double deviation = std::sqrt(squares / period);
    return Band{mean + 2 * deviation, mean, mean - 2 * deviation};
}

QList<std::optional<double>> relativeStrength(const QList<double>& closes, int period) {
    QList<std::optional<double>> strength(closes.size());
    double gain = 0;
    double loss = 0;
    for (qsizetype i = 1; i < closes.size(); ++i) {
        const double change = closes[i] - closes[i - 1];
        const double up = std::max(change, 0.0);
        const double down = std::max(-change, 0.0);
        // The first period changes build a plain average; after that, each new change enters with
        // a weight of 1/period.
        if (i <= period) {
            gain += up / period;
            loss += down / period;
        } else {
            gain = (gain * (period - 1) + up) / period;
            loss = (loss * (period - 1) + down) / period;
        }
        // An average gain of 3 and loss of 1 give 100 - 100 / 4 = 75. A zero loss yields 100
        // without dividing by it.
        if (i >= period)
            strength[i] = loss == 0 ? 100.0 : 100.0 - 100.0 / (1.0 + gain / loss);
    }
    return strength;
}

QList<std::optional<double>> movingAverage(const QList<std::optional<double>>& values, int period) {
    QList<std::optional<double>> average(values.size());
    for (qsizetype i = period - 1; i < values.size(); ++i) {
        double sum = 0;
        bool whole = true;
        // One missing value leaves the whole window empty: with RSI starting at index 9, a 7-bar
        // average starts at 15.
        for (qsizetype j = i + 1 - period; j <= i && whole; ++j) {
            whole = values[j].has_value();
            sum += values[j].value_or(0);
        }
        if (whole)
            average[i] = sum / period;
    }
    return average;
}

QList<double> closesOf(const QList<Candle>& candles) {
    QList<double> closes;
    closes.reserve(candles.size());
    for (const Candle& candle : candles)
        closes.append(candle.close);
    return closes;
}
