/*
 * Turns the windows a screen backend reports into console text, one line per window. listWindows()
 * drives it: it asks the source for its windows, has windowListingText() order and filter them,
 * and writes the result to standard output, while explanations go to standard error through
 * errorLine(). Titles, class names and container names come from other programs, so they pass
 * through consoleEscaped() before they enter a line.
 */
#include "app/window_listing.h"

#include <cstdio>

using namespace Qt::StringLiterals;

QString consoleEscaped(const QString& text, bool inQuotes) {
    QString out;
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // The backslash itself is escaped so that a literal \n in a title, printed as \\n, differs
        // from a real newline, printed as \n.
        if (c == u'\\' || (inQuotes && c == u'"')) {
            out += u'\\';
            out += c;
        } else if (c == u'\n')
            out += u"\\n"_s;
        else if (c == u'\t')
            out += u"\\t"_s;
        else if (code < 0x20 || (code >= 0x7f && code <= 0x9f))
            out += u"\\x%1"_s.arg(int(code), 2, 16, QChar(u'0'));
        else if (code == 0x2028 || code == 0x2029)
            out += u"\\u%1"_s.arg(int(code), 4, 16, QChar(u'0'));
        else
            out += c;
    }
    return out;
}

QString consoleQuoted(const QString& text) {
    return u'"' + consoleEscaped(text, true) + u'"';
}

namespace {

void errorLine(const QString& text) {
    std::fprintf(stderr, "sovra-capture: %s\n", qUtf8Printable(text));
    std::fflush(stderr);
}

} // namespace

QString windowListingLine(const WindowInfo& window) {
    const QString className = !window.className.isEmpty()      ? consoleEscaped(window.className)
                              : !window.instanceName.isEmpty() ? consoleEscaped(window.instanceName)
                                                               : u"-"_s;
    // The id is padded to eight hex digits, so 0x1e00007 prints as 0x01e00007. Class and title go
    // in through a single arg() call: with chained calls, a class name containing "%3" would be
    // taken as a place marker and swallow the title.
    QString line = u"0x%1  %2  %3"_s.arg(window.id, 8, 16, QChar(u'0'))
                       .arg(className, consoleQuoted(window.title));
    if (!window.container.isEmpty())
        line += u"  in %1"_s.arg(consoleQuoted(window.container));
    // hiddenAs is consulted only when minimised is set; a value other than the two named here
    // reads as plain minimised.
    if (window.minimised)
        line += window.hiddenAs == WindowAbsence::OnAnotherDesktop ? u"  (on another desktop)"_s
                : window.hiddenAs == WindowAbsence::Shaded         ? u"  (shaded)"_s
                                                                   : u"  (minimised)"_s;
    return line;
}

QString windowListingText(const QList<WindowInfo>& bottomToTop) {
    QString text;
    for (auto it = bottomToTop.crbegin(); it != bottomToTop.crend(); ++it) {
        if (!it->ownWindow) // the program's own are no chart to anchor to
            text += windowListingLine(*it) + u'\n';
    }
    return text;
}

int listWindows(ScreenSource& source) {
    if (const std::optional<ScreenError> missing = source.unavailable()) {
        errorLine(
            u"--list-windows needs a display whose windows to list, and there is none: %1."_s.arg(
                missing->description));
        return 2;
    }
    WindowSource* windows = source.windowSource();
    if (!windows) {
        errorLine(u"--list-windows: this screen backend cannot see other programs' windows (a "
                  u"Wayland desktop shows a program none; there the window is chosen in the "
                  u"desktop's own dialog, from the panel)."_s);
        return 2;
    }
    const WindowList listed = windows->windows();
    if (const auto* error = std::get_if<ScreenError>(&listed)) {
        errorLine(u"--list-windows: the windows could not be listed: %1"_s.arg(error->description));
        return 1;
    }
    const QList<WindowInfo>& list = std::get<QList<WindowInfo>>(listed);
    // An empty list is an answer, not a failure: the note goes to standard error, standard output
    // stays empty and the result is still 0.
    if (list.isEmpty())
        errorLine(
            u"--list-windows: the display %1 shows no window to choose (only windows a window "
            u"manager manages are listed)."_s.arg(windows->displayName()));
    const QByteArray text = windowListingText(list).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    return 0;
}
