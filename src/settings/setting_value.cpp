/*
 * Converts between stored preference values and the types the program uses, giving a fallback or
 * leaving an entry out when a value does not fit.
 */
#include "settings/setting_value.h"

#include <QStringDecoder>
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
    // Text such as "nan" parses successfully, so the finite check is what sends it to the
    // fallback; " 0.5 " is trimmed and gives 0.5.
    return ok && std::isfinite(number) ? number : fallback;
}

QVariant pathListSetting(const QList<QByteArray>& paths) {
    QVariantList stored;
    bool allText = true;
    for (const QByteArray& path : paths) {
        // A new decoder for each path keeps one path's error from marking the next; the flag keeps
        // a leading byte order mark as part of the name.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        const QString text = utf8(path);
        allText = allText && !utf8.hasError();
        // Bytes that are not valid UTF-8 are stored raw, since decoded text would no longer name
        // the same file.
        if (utf8.hasError())
            stored.append(path);
        else
            stored.append(text);
    }
    if (allText) // the preferences file writes a list of texts as plain text
        return QVariant(QVariant(stored).toStringList());
    return stored;
}

QList<QByteArray> settingPathList(const QVariant& stored) {
    QList<QByteArray> paths;
    const auto add = [&paths](const QVariant& entry) {
        QByteArray path;
        if (entry.typeId() == QMetaType::QString)
            path = entry.toString().toUtf8();
        else if (entry.typeId() == QMetaType::QByteArray)
            path = entry.toByteArray();
        if (path.startsWith('/')) // a relative name would depend on where the program starts
            paths.append(path);
    };
    if (stored.typeId() == QMetaType::QVariantList || stored.typeId() == QMetaType::QStringList) {
        for (const QVariant& entry : stored.toList())
            add(entry);
    } else {
        // A list of one text can come back from the preferences file as a single string.
        add(stored);
    }
    return paths;
}
