/*
 * Keeps the last sight, its blocking flag and its message, and prints a console line only when the
 * sight or the flag differs from the tick before.
 */
#include "capture/sight_report.h"

#include "core/console_line.h"

using namespace Qt::StringLiterals;

bool SightReport::take(const Sight& sight, bool blocks, bool announce) {
    switch (sight.kind) {
    case Sight::Kind::Minimised:
    case Sight::Kind::OnAnotherDesktop:
    case Sight::Kind::Shaded:
    case Sight::Kind::Closed:
    case Sight::Kind::Ambiguous:
    case Sight::Kind::OtherChart:
    case Sight::Kind::ComingBack:
        blocks = true; // there is no chart to send
        break;
    case Sight::Kind::Clear:
    case Sight::Kind::Covered:
    case Sight::Kind::AnchorGone:
    case Sight::Kind::AnchorAway:
        break;
    }
    // Built after the switch, so the text follows the corrected flag, not the one passed in.
    const QString message = sightText(sight, blocks);
    if (sight == m_sight && blocks == m_blocks)
        return false;
    if (announce) {
        // An empty message means an episode ended; its closing line needs the old m_sight, so this
        // runs before the assignments below.
        if (message.isEmpty())
            consoleLine(consoleTime() + u" "_s + chartText(m_chart, sightEndedText(m_sight)));
        else
            consoleLine(consoleTime() + u" "_s + chartText(m_chart, message));
    }
    m_sight = sight;
    m_sight.newId.reset();
    m_blocks = blocks;
    m_message = message;
    return true;
}
