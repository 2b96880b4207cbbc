/*
 * Paints a moving candle chart with its indicators and drives it from a one-second timer. Each
 * timeout advances the price series and asks for a repaint; the paint recomputes the indicators
 * over the whole series, then draws the newest bars that fit the width. The indicator lists hold
 * one entry per bar, so a single index reaches a candle, its bands and its RSI alike. Both panes
 * share the mapping from bar to x, while a Scale for each turns values into rows. Drawing order
 * matters, as later shapes cover earlier ones.
 */
#include "chart_view.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kBarSpacing = 8;
constexpr int kBodyWidth = 5;
constexpr int kAxisWidth = 62;
// Enough bars for a window 3000 pixels wide, with the longest period before the first.
constexpr int kBars = 3000 / kBarSpacing + 34;

// The colour guide's colours; the analysis reads them, so they are drawn exactly (no smoothing).
const QColor kWhite(0xff, 0xff, 0xff);
const QColor kCyan(0x00, 0xff, 0xff);
const QColor kMagenta(0xff, 0x00, 0xff);

const QColor kBandFill(0xe9, 0xec, 0xef); // makes the white BB34 lines show on white
const QColor kGrid(0xd4, 0xd4, 0xd4);
const QColor kText(0x20, 0x20, 0x20);
const QColor kRising(0x26, 0xa6, 0x4a);
const QColor kFalling(0xd9, 0x3a, 0x36);

// Maps values between low and high onto the pixel rows of area, high at its top.
struct Scale {
    QRectF area;
    double low;
    double high;
    // On an area with rows 0 to 100 and a range of 0 to 100, the value 30 lands on row 70. low and
    // high must differ, or this divides by zero.
    double y(double value) const {
        return area.bottom() - (value - low) / (high - low) * area.height();
    }
};

void drawLine(QPainter& painter, const QList<std::optional<double>>& values, qsizetype first,
              const Scale& scale, const QColor& colour) {
    QPainterPath path;
    bool open = false;
    for (qsizetype i = first; i < values.size(); ++i) {
        // A missing value ends the current stroke, so the next present one starts a new subpath
        // instead of being joined across the gap.
        if (!values[i]) {
            open = false;
            continue;
        }
        const QPointF point((i - first) * kBarSpacing + kBarSpacing / 2.0, scale.y(*values[i]));
        if (open)
            path.lineTo(point);
        else
            path.moveTo(point);
        open = true;
    }
    painter.setPen(QPen(colour, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

// The BB34 band of values: its area shaded, then its three lines.
void drawBand(QPainter& painter, const QList<std::optional<Band>>& bands, qsizetype first,
              const Scale& scale, const QColor& colour, bool shaded) {
    QList<std::optional<double>> upper, middle, lower;
    QPolygonF area;
    for (qsizetype i = 0; i < bands.size(); ++i) {
        upper.append(bands[i] ? std::optional(bands[i]->upper) : std::nullopt);
        middle.append(bands[i] ? std::optional(bands[i]->middle) : std::nullopt);
        lower.append(bands[i] ? std::optional(bands[i]->lower) : std::nullopt);
    }
    if (shaded) {
        // The outline follows the upper edge from left to right and returns along the lower edge,
        // so the polygon closes without crossing itself. Bars that have no band add no point.
        for (qsizetype i = first; i < bands.size(); ++i) {
            if (bands[i])
                area.append(QPointF((i - first) * kBarSpacing + kBarSpacing / 2.0,
                                    scale.y(bands[i]->upper)));
        }
        for (qsizetype i = bands.size() - 1; i >= first; --i) {
            if (bands[i])
                area.append(QPointF((i - first) * kBarSpacing + kBarSpacing / 2.0,
                                    scale.y(bands[i]->lower)));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBandFill);
        painter.drawPolygon(area);
    }
    for (const auto* line : {&upper, &middle, &lower})
        drawLine(painter, *line, first, scale, colour);
}

// Bars with too few values before them keep an empty entry, so the result matches values index for
// index.
QList<std::optional<Band>> bandsOf(const QList<double>& values, int period) {
    QList<std::optional<Band>> bands;
    for (qsizetype i = 0; i < values.size(); ++i)
        bands.append(bollingerBand(values, i, period));
    return bands;
}

void drawGrid(QPainter& painter, const QRectF& area) {
    painter.setPen(QPen(kGrid, 1, Qt::DotLine));
    // Twelve bars are 96 pixels. The lines are fixed to the area, so they stay put while the
    // candles move left.
    for (double x = area.left() + kBarSpacing * 12; x < area.right(); x += kBarSpacing * 12)
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
}

} // namespace

// The fixed seed makes each new view start from the same bars.
ChartView::ChartView(QWidget* parent) : QWidget(parent), m_series(kBars, 20240611) {
    setAutoFillBackground(false);
    // Qt then skips clearing the background before a paint, which relies on paintEvent filling the
    // whole widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_ticks.setInterval(1000);
    connect(&m_ticks, &QTimer::timeout, this, [this] {
        m_series.tick();
        update();
    });
    m_ticks.start();
}

void ChartView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kWhite);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);

    const QList<Candle>& candles = m_series.candles();
    const QList<double> closes = closesOf(candles);
    // A width of 680 leaves (680 - 62) / 8 = 77 bars, so first is 409 - 77 = 332. The lower bound
    // of 1 keeps candles[first] valid in a window narrower than the axis.
    const qsizetype shown =
        std::clamp<qsizetype>((width() - kAxisWidth) / kBarSpacing, 1, candles.size());
    const qsizetype first = candles.size() - shown;
    const QRectF chart(0, 0, width() - kAxisWidth, height() * 0.68);
    const QRectF pane(0, chart.bottom() + 1, chart.width(), height() - chart.bottom() - 1);

    // Working on all closes, not just the shown ones, gives the leftmost shown bars the history
    // their bands need.
    const QList<std::optional<Band>> bb34 = bandsOf(closes, 34);
    const QList<std::optional<Band>> bb17 = bandsOf(closes, 17);
    double low = candles[first].low;
    double high = candles[first].high;
    for (qsizetype i = first; i < candles.size(); ++i) {
        // A bar without a BB34 band offers the running low again, which leaves the minimum
        // unchanged.
        low = std::min({low, candles[i].low, bb34[i] ? bb34[i]->lower : low});
        high = std::max({high, candles[i].high, bb34[i] ? bb34[i]->upper : high});
    }
    // The tiny constant keeps the range above zero even for flat prices; Scale::y divides by it
    // and the axis step takes its logarithm.
    const double margin = (high - low) * 0.08 + 1e-6;
    const Scale prices{chart.adjusted(0, 18, 0, -4), low - margin, high + margin};

    // The grid goes first because the band's opaque fill paints over it, and the candles go last
    // to stay on top of the band lines.
    drawGrid(painter, chart);
    drawBand(painter, bb34, first, prices, kWhite, true);
    drawBand(painter, bb17, first, prices, kCyan, false);
    for (qsizetype i = first; i < candles.size(); ++i) {
        const Candle& candle = candles[i];
        const double x = (i - first) * kBarSpacing + (kBarSpacing - kBodyWidth) / 2.0;
        const QColor colour = candle.close >= candle.open ? kRising : kFalling;
        painter.setPen(colour);
        painter.drawLine(QPointF(x + kBodyWidth / 2, prices.y(candle.high)),
                         QPointF(x + kBodyWidth / 2, prices.y(candle.low)));
        const double top = prices.y(std::max(candle.open, candle.close));
        const double bottom = prices.y(std::min(candle.open, candle.close));
        // A bar that closes where it opened still gets a body one pixel high, in the rising
        // colour.
        painter.fillRect(QRectF(x, top, kBodyWidth, std::max(1.0, bottom - top)), colour);
    }

    // The price axis with the last price tagged, as a terminal marks the bid.
    painter.setPen(kText);
    // The step is the largest power of ten within a quarter of the range, so 4 to just under 40
    // steps fit. A range of 0.01 gives 0.0025, rounded down to 0.001: ten steps.
    const double step = std::pow(10.0, std::floor(std::log10((prices.high - prices.low) / 4)));
    for (double value = std::ceil(prices.low / step) * step; value < prices.high; value += step) {
        const double y = prices.y(value);
        if (y < prices.area.top() || y > chart.bottom() - 6)
            continue;
        painter.drawLine(QPointF(chart.right(), y), QPointF(chart.right() + 4, y));
        painter.drawText(QPointF(chart.right() + 7, y + 4), QString::number(value, 'f', 5));
    }
    const double last = candles.last().close;
    const double lastY = prices.y(last);
    painter.setPen(QPen(kGrid.darker(130), 1, Qt::DashLine));
    painter.drawLine(QPointF(0, lastY), QPointF(chart.right(), lastY));
    // Filled after the axis labels, so the tag hides a label at the same height instead of mixing
    // with it.
    painter.fillRect(QRectF(chart.right() + 1, lastY - 7, kAxisWidth - 2, 14), kText);
    painter.setPen(kWhite);
    painter.drawText(QPointF(chart.right() + 7, lastY + 4), QString::number(last, 'f', 5));
    painter.setPen(kText);
    painter.drawText(QPointF(6, 13), u"EURUSD,H1   %1"_s.arg(last, 0, 'f', 5));

    // The RSI pane.
    const QList<std::optional<double>> rsi = relativeStrength(closes, 9);
    const QList<std::optional<double>> ma7 = movingAverage(rsi, 7);
    QList<double> rsiValues;
    // bandsOf takes plain numbers, so bars without an RSI get 50 as a placeholder that keeps the
    // indexes aligned.
    for (const std::optional<double>& value : rsi)
        rsiValues.append(value.value_or(50));
    QList<std::optional<Band>> rsiBands = bandsOf(rsiValues, 34);
    // RSI(9) starts at index 9, so earlier windows of 34 contain placeholders. Entries 0 to 42 are
    // emptied, and the first one kept, 43, covers indexes 10 to 43.
    for (qsizetype i = 0; i < rsiBands.size() && i < 9 + 34; ++i)
        rsiBands[i].reset(); // the band of RSI values that are no RSI yet
    const Scale strength{pane.adjusted(0, 16, 0, -4), 0, 100};
    painter.setPen(kText);
    painter.drawLine(QPointF(0, pane.top()), QPointF(width(), pane.top()));
    drawGrid(painter, pane);
    painter.setPen(QPen(kGrid.darker(130), 1, Qt::DotLine));
    for (const double level : {30.0, 70.0})
        painter.drawLine(QPointF(0, strength.y(level)), QPointF(pane.right(), strength.y(level)));
    drawBand(painter, rsiBands, first, strength, kWhite, true);
    drawLine(painter, ma7, first, strength, kMagenta);
    // The RSI comes last so that it stays visible where it crosses its average.
    drawLine(painter, rsi, first, strength, kCyan);
    painter.setPen(kText);
    for (const double level : {30.0, 70.0})
        painter.drawText(QPointF(pane.right() + 7, strength.y(level) + 4),
                         QString::number(level, 'f', 0));
    painter.drawText(QPointF(6, pane.top() + 13),
                     u"RSI(9) %1"_s.arg(rsi.last().value_or(50), 0, 'f', 2));
    painter.setPen(kText);
    painter.drawLine(QPointF(chart.right(), 0), QPointF(chart.right(), height()));
}
