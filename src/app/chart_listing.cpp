/*
 * Builds a text that tells, for each chart in the settings, what it captures, how often and which
 * files it writes. chartListingText() opens a Config for the first chart and one for each further
 * settings group, and block() turns each into a few aligned lines with the help of targetText()
 * and writtenFiles(). Names, intervals and paths come from the same classes the capture uses, so
 * the listing has no rules of its own for them.
 */
#include "app/chart_listing.h"

#include "app/window_listing.h"
#include "capture/capture_service.h"
#include "capture/capture_session.h"
#include "capture/chart_set.h"
#include "settings/config.h"
#include "settings/secret_store.h"
#include "settings/window_identity.h"
#include "terminals/native_path.h"
#include "terminals/signal_file.h"
#include "terminals/signal_write.h"
#include "terminals/status_file.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// At most 12 significant digits and no trailing zeros: 160.0 gives "160" and 2.5 stays "2.5".
QString number(double value) {
    return QString::number(value, 'g', 12);
}

QString regionText(const QRectF& region) {
    return u"%1x%2 at %3,%4"_s.arg(number(region.width()), number(region.height()),
                                   number(region.x()), number(region.y()));
}

// Takes the first description that is there: title, then class, then the id in hexadecimal, where
// 4660 reads "window 0x1234". A portal window is answered before any of these is looked at.
QString windowText(const WindowIdentity& window) {
    if (window.system == WindowIdentity::System::Portal)
        return u"the window shared through the desktop portal"_s;
    if (!window.title.isEmpty())
        return u"window "_s + consoleQuoted(window.title);
    if (!window.className.isEmpty())
        return u"a window of class "_s + consoleQuoted(window.className);
    return u"window 0x%1"_s.arg(window.id, 0, 16);
}

// What the chart captures: a window's region, or a region of a display.
QString targetText(const Config& config) {
    const QString region = regionText(config.regionRect());
    // A stored window decides the branch even when it cannot be read: the reason then stands in
    // for its name, and the region is still shown.
    if (const std::optional<QString> stored = config.regionWindow()) {
        const auto read = readWindowIdentity(*stored);
        if (const auto* error = std::get_if<WindowIdentityError>(&read))
            return u"a window the settings cannot name (%1), the region %2 in it"_s.arg(
                consoleEscaped(error->message), region);
        return windowText(std::get<WindowIdentity>(read)) + u", the region "_s + region +
               u" in it"_s;
    }
    const QString display = config.regionDisplay();
    return u"the screen region %1 on %2"_s.arg(
        region,
        display.isEmpty() ? u"the first display"_s : u"display "_s + consoleQuoted(display));
}

// Every signal and status file the chart writes, in its own folder and in each chosen
// terminal's.
QStringList writtenFiles(const Config& config, const QString& name) {
    QList<QByteArray> names{chartSignalFileName(name)};
    // An empty settings group marks the first chart. Its extra name is put in front, so in each
    // folder the program's own file is listed before the chart's.
    if (config.chartGroup().isEmpty())
        names.prepend(kSignalFileName); // the first chart also writes the program's own file
    const QByteArray own = QFile::encodeName(QFileInfo(SignalFile::defaultPath()).path());
    QList<QByteArray> signalFiles;
    for (const QByteArray& file : names)
        signalFiles.append(joinPath(own, file.constData()));
    // Every name is repeated in every folder. A first chart with two terminal folders has 2 names
    // in 3 folders, so 6 signal files, and 12 lines once each is followed by its status file.
    for (const QByteArray& folder : config.terminalFolders())
        for (const QByteArray& file : names)
            signalFiles.append(signalFileIn(folder, file));
    QStringList shown;
    for (const QByteArray& file : signalFiles) {
        shown.append(consoleEscaped(displayPath(file)));
        shown.append(consoleEscaped(displayPath(statusFileBeside(file))));
    }
    return shown;
}

QString block(const Config& config) {
    const QString name = CaptureSession::chartNameIn(config);
    // The interval is in milliseconds; the cast comes before the division so that a fraction
    // survives: 2500 gives 2.5.
    const double interval =
        double(CaptureService::tickInterval(config.intervalSec()).count()) / 1000.0;
    QString text = name + u"\n  captures: "_s + targetText(config) + u"\n  every:    "_s +
                   number(interval) + u" s\n"_s;
    const QStringList files = writtenFiles(config, name);
    // Only the first file carries the label. The others get 12 spaces, the label's width, so the
    // paths line up.
    for (qsizetype i = 0; i < files.size(); ++i)
        text += (i == 0 ? u"  writes:   "_s : u"            "_s) + files[i] + u'\n';
    return text;
}

} // namespace

QString chartListingText() {
    const Config first(SecretStore::shared(), QString());
    // The first chart's name is needed before the other groups can be sorted into those that run
    // and those that do not.
    const ChartSet::StoredCharts stored =
        ChartSet::storedCharts(CaptureSession::chartNameIn(first));
    QStringList blocks{block(first)};
    for (const QString& group : stored.groups)
        blocks.append(block(Config(SecretStore::shared(), group)));
    // Each block already ends its last line, so the joining newline makes the empty line between
    // two blocks. The newline before the disabled lines does the same.
    QString text = blocks.join(u'\n');
    if (!stored.disabled.isEmpty())
        text += u'\n' + stored.disabled.join(u'\n') + u'\n';
    return text;
}

int listCharts() {
    std::fputs(qUtf8Printable(chartListingText()), stdout);
    std::fflush(stdout);
    return 0;
}
