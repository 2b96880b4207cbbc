#pragma once

#include <QImage>
#include <QSize>

// A trading chart as the program sees one: dark background, grid, candles, a moving average,
// price labels and a title. The same size always gives the same picture.
QImage chartPicture(QSize size);
