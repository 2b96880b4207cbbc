#include "settings/autostart_entry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent>

using namespace Qt::StringLiterals;

namespace autostart {

namespace {

// Characters that make an Exec argument need quotes.
const QString kReserved = uR"( 	"'\><~|&;$*?#()`)"_s;

QString quotedArgument(const QString& argument) {
    bool needsQuotes = argument.isEmpty();
    for (QChar c : argument)
        needsQuotes = needsQuotes || kReserved.contains(c);
    QString quoted;
    for (QChar c : argument) {
        if (c == u'%')
            quoted += u"%%"_s; // a field code otherwise
        else if (needsQuotes && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            quoted += u"\\"_s + c;
        else
            quoted += c;
    }
    return needsQuotes ? u"\""_s + quoted + u"\""_s : quoted;
}

QString writeEntry(QString path, QByteArray text) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return u"Could not create the folder %1 for the login entry."_s.arg(folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return u"Could not write the login entry %1: %2"_s.arg(path, file.errorString());
    return QString();
}

QString removeEntry(QString path) {
    QFile file(path);
    if (!file.exists() || file.remove())
        return QString();
    return u"Could not remove the login entry %1: %2"_s.arg(path, file.errorString());
}

} // namespace

QString entryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/autostart/sovra-capture.desktop"_s;
}

bool isEnabled() {
    return QFileInfo(entryPath()).isFile();
}

std::optional<QString> execLine(const QString& program) {
    for (QChar c : program) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    // The value is a string of the entry format, whose own escape character is the backslash.
    QString line = quotedArgument(program) + u" --start"_s;
    return line.replace(u'\\', u"\\\\"_s);
}

std::optional<QByteArray> entryText(const QString& program) {
    const std::optional<QString> exec = execLine(program);
    if (!exec)
        return std::nullopt;
    return (u"[Desktop Entry]\n"
            u"Type=Application\n"
            u"Name=SOVRA Capture\n"
            u"Comment=Start capturing the chart when you log in\n"
            u"Exec=%1\n"
            u"Icon=sovra-capture\n"
            u"Terminal=false\n"
            u"X-GNOME-Autostart-enabled=true\n"_s.arg(*exec))
        .toUtf8();
}

QString programReference() {
    const QString running = QCoreApplication::applicationFilePath();
    const QString onPath = QStandardPaths::findExecutable(u"sovra-capture"_s);
    if (!onPath.isEmpty() &&
        QFileInfo(onPath).canonicalFilePath() == QFileInfo(running).canonicalFilePath())
        return u"sovra-capture"_s;
    return running;
}

QFuture<QString> setEnabled(bool enabled, const QString& program) {
    if (!enabled)
        return QtConcurrent::run(&removeEntry, entryPath());
    const std::optional<QByteArray> text = entryText(program);
    if (!text) {
        return QtFuture::makeReadyFuture(
            u"The program's path cannot be written into a login entry; move the program to a "
            u"folder whose name has no control characters."_s);
    }
    return QtConcurrent::run(&writeEntry, entryPath(), *text);
}

} // namespace autostart
