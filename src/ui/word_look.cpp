#include "ui/word_look.h"

#include "ui/panel_style.h"
#include "ui/panel_text.h"

namespace word_look {

bool isDimmed(CaptureSession::RunState state, const QString& stateLine) {
    return state != CaptureSession::RunState::Running && !stateLine.isEmpty();
}

QColor dimmed(const QColor& colour, const QColor& background) {
    const auto mix = [](int a, int b) { return (a * 2 + b * 3) / 5; };
    return QColor(mix(colour.red(), background.red()), mix(colour.green(), background.green()),
                  mix(colour.blue(), background.blue()));
}

QColor wordColour(const QString& word, bool notLive, const QColor& background) {
    const QColor colour = panel_text::signalColour(word);
    return notLive ? dimmed(colour, background) : colour;
}

QColor stateLineColour(CaptureSession::RunState state) {
    switch (state) {
    case CaptureSession::RunState::NoReply:
        return panel_style::warning();
    case CaptureSession::RunState::CaptureFailed:
    case CaptureSession::RunState::Refused:
        return panel_style::red();
    case CaptureSession::RunState::Running:
    case CaptureSession::RunState::Stopped:
        break;
    }
    return panel_style::secondaryText();
}

} // namespace word_look
