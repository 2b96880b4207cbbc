#include "settings/setting_value.h"

#include <cmath>

QString settingText(const QVariant& stored, const QString& fallback) {
    if (stored.typeId() != QMetaType::QString)
        return fallback;
    return stored.toString();
}

double settingNumber(const QVariant& stored, double fallback) {
    bool ok = false;
    double number = 0;
    if (stored.typeId() == QMetaType::QString)
        number = stored.toString().trimmed().toDouble(&ok);
    else if (stored.canConvert<double>())
        number = stored.toDouble(&ok);
    return ok && std::isfinite(number) ? number : fallback;
}
