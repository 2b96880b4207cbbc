#pragma once

// How the latest word and the line under it look while the run is not live, the same wherever a
// word is shown (the panel's readout, the signal board).

#include "capture/capture_session.h"

#include <QColor>
#include <QString>

namespace word_look {

// Whether a word is shown as not live: the run is not Running and says why (stateLineAt is not
// empty). Before the first Start nothing is stale yet.
bool isDimmed(CaptureSession::RunState state, const QString& stateLine);

// Halfway to the window's background: still the word's hue, plainly not the live colour.
QColor dimmed(const QColor& colour, const QColor& background);

// The colour word is drawn in on background: the word's own, dimmed while not live.
QColor wordColour(const QString& word, bool notLive, const QColor& background);

// The colour of the state line: orange while the server is silent, red while nothing is sent or
// the uploads are refused, secondary text otherwise (stopped).
QColor stateLineColour(CaptureSession::RunState state);

} // namespace word_look
