#pragma once

// The tray icon's rules, kept free of widgets: what the icon shows for the run and its word, and
// what its tooltip says.

#include "capture/capture_session.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QString>

namespace tray_look {

// A round swatch: filled with the colour, or only its outline.
struct Swatch {
    QColor colour;
    bool filled = true;
    bool operator==(const Swatch&) const = default;
};

// The colour guide's colour of the word (green BUY, red SELL, grey for the rest) while frames go
// out and are answered; orange while the server is silent or the capture fails, whatever the last
// word was; a grey outline when stopped, as no word is current then.
Swatch swatchFor(CaptureSession::RunState state, const QString& signalWord);

// The swatch painted on a transparent square of side pixels, with a thin darker rim so that a
// filled one stands out on a panel of its own colour.
QImage swatchImage(const Swatch& swatch, int side);

// What the tooltip says, one line each: the word (or that none has come yet), the time of the last
// reply in local time (with its date when it is not from today), the rule that named the word, and,
// unless frames are answered, what holds the run up: its problem, or "Stopped" with what is
// missing to start.
struct ToolTipFacts {
    CaptureSession::RunState state = CaptureSession::RunState::Stopped;
    QString signalWord;
    QString rule;
    QDateTime lastReply; // invalid before the first reply
    QString problem;     // why the run is not Running; empty when it is
    QString missing;     // why Start cannot start; empty when it can
};
QString toolTipText(const ToolTipFacts& facts, const QDateTime& now);

} // namespace tray_look
