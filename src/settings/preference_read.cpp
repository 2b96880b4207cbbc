#include "settings/preference_read.h"

#include "core/console_line.h"

#include <QAtomicInt>
#include <QSettings>

using namespace Qt::StringLiterals;

QVariant readPreference(const QString& key) {
    static QAtomicInt reported = 0;
    QSettings settings;
    const QVariant value = settings.value(key);
    if (settings.status() == QSettings::NoError) {
        reported.storeRelaxed(0);
    } else if (reported.testAndSetRelaxed(0, 1)) {
        consoleLine(settings.status() == QSettings::AccessError
                        ? u"Settings could not be read from %1; the defaults are used."_s.arg(
                              settings.fileName())
                        : u"Settings file %1 is damaged; what cannot be read takes its default, "
                          u"and the file is kept as it is until a setting is changed."_s.arg(
                              settings.fileName()));
    }
    return value;
}
