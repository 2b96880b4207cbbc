#pragma once

#include <QString>
#include <QtGlobal>

// A span of time as a trader reads it: "45 s" below two minutes, then "12 min", then "3 h";
// a negative span reads as "0 s".
QString spanText(qint64 ms);
