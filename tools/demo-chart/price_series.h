#pragma once

#include <QList>
#include <QRandomGenerator>
#include <optional>

// One bar of the chart.
struct Candle {
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
};

// A Bollinger band at one bar: the average of the last closes and two standard deviations about it.
struct Band {
    double upper = 0;
    double middle = 0;
    double lower = 0;
};

// A made-up EURUSD series that trades on: every tick moves the last bar's close a little, and a
// bar closes after a few ticks, the oldest one dropping out. The same seed gives the same series.
class PriceSeries {
public:
    PriceSeries(int bars, quint32 seed);

    const QList<Candle>& candles() const { return m_candles; }
    // A tick of the market: the forming bar moves, and every few ticks a new one opens.
    void tick();

private:
    void trade(Candle& candle);

    QRandomGenerator m_random;
    QList<Candle> m_candles;
    int m_ticksInBar = 0;
};

// The indicators the chart draws, one value a bar (nothing until enough bars precede it).
std::optional<Band> bollingerBand(const QList<double>& values, qsizetype at, int period);
// Wilder's relative strength index, 0 to 100.
QList<std::optional<double>> relativeStrength(const QList<double>& closes, int period);
// The simple moving average of values that may be missing at the start.
QList<std::optional<double>> movingAverage(const QList<std::optional<double>>& values, int period);

QList<double> closesOf(const QList<Candle>& candles);
