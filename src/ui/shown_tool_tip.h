#pragma once

#include <QString>

class QWidget;

// Tooltips that follow what they tell while they are open: Qt sets the text a tooltip shows as it
// opens and keeps it until the pointer leaves, however often the widget's tooltip changes.
namespace shown_tool_tip {

// Gives widget the tooltip text (empty: none) and, when the tooltip open now is the widget's,
// shows text there at once (or closes it).
void set(QWidget* widget, const QString& text);

// For a tooltip Qt opens for a widget of its own (the tray icon's on a tray that embeds it): the
// open tooltip that says before now says after.
void replace(const QString& before, const QString& after);

} // namespace shown_tool_tip
