#pragma once

#include <QImage>
#include <QSize>

// A trading chart as the program sees one: dark background, grid, candles, a moving average,
// price labels and a title. The same size always gives the same picture.
QImage chartPicture(QSize size);

// The same chart as busy as a chart gets: a gradient behind it, a candle every 4 pixels, two
// smoothed averages and a noisy indicator pane below, all antialiased.
QImage busyChartPicture(QSize size);

// Every pixel random: what no compressor can shrink.
QImage noisePicture(QSize size);
