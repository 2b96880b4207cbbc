#pragma once

#include "price_series.h"

#include <QTimer>
#include <QWidget>

// A price chart as a trading terminal shows one, in the colours the colour guide asks for: candles
// and the BB34 (white) and BB17 (cyan) bands above, RSI9 (cyan) with its MA7 (magenta) and BB34
// (white) below, on white. It trades on every second, so that frames of it differ.
class ChartView : public QWidget {
    Q_OBJECT

public:
    explicit ChartView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PriceSeries m_series;
    QTimer m_ticks;
};
