#pragma once

#include "screen/window_source.h"

#include <QList>
#include <QString>

class ScreenSource;

// Outside text with what would break the line, move the cursor or start a terminal's escape
// sequence written as an escape: the C0 and C1 control characters, DEL, the Unicode line and
// paragraph separators; and the backslash that starts such an escape (and in quotes the quote).
QString consoleEscaped(const QString& text, bool inQuotes = false);
// text between quotes, escaped.
QString consoleQuoted(const QString& text);

// One line of --list-windows: the window's id in hex, its class (WM_CLASS, else its instance
// name, else "-") and its title in quotes, both escaped so that the line stays one line and
// sends a terminal no control character (\n, \t, \\, \" in the title, \xHH for the other C0
// and C1 controls and DEL, \u2028 and \u2029), then "(minimised)" where it is. E.g.
//   0x01e00007  terminal64.exe  "EURUSD,H1"
QString windowListingLine(const WindowInfo& window);

// The --list-windows text: a line a window, the frontmost first, the program's own left out;
// windows as a WindowSource lists them, bottom to top.
QString windowListingText(const QList<WindowInfo>& bottomToTop);

// Runs --list-windows on source: prints the listing on standard output (and only it: console
// lines belong on standard error in this run) and returns 0; says on
// standard error why there is none and returns 2 where the backend cannot see other windows, 1
// when asking for them failed. Blocks until the window system answers; needs no event loop.
int listWindows(ScreenSource& source);
