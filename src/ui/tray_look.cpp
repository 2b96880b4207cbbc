#include "ui/tray_look.h"

#include "ui/panel_style.h"
#include "ui/panel_text.h"

#include <QPainter>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tray_look {

Swatch swatchFor(CaptureSession::RunState state, const QString& signalWord) {
    switch (state) {
    case CaptureSession::RunState::Running:
        return {panel_text::signalColour(signalWord), true};
    case CaptureSession::RunState::NoReply:
    case CaptureSession::RunState::CaptureFailed:
    case CaptureSession::RunState::Refused:
        return {panel_style::warning(), true};
    case CaptureSession::RunState::Stopped:
        break;
    }
    return {panel_style::gray(), false};
}

QImage swatchImage(const Swatch& swatch, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // An outline needs a stroke that still reads at 16 pixels; a rim only needs to be there.
    const qreal stroke = swatch.filled ? qMax(1.0, side / 16.0) : qMax(2.0, side / 8.0);
    const qreal inset = 1.0 + stroke / 2.0;
    const QRectF circle = QRectF(0, 0, side, side).adjusted(inset, inset, -inset, -inset);
    painter.setPen(QPen(swatch.filled ? swatch.colour.darker(140) : swatch.colour, stroke));
    painter.setBrush(swatch.filled ? QBrush(swatch.colour) : QBrush(Qt::NoBrush));
    painter.drawEllipse(circle);
    return image;
}

QString toolTipText(const ToolTipFacts& facts, const QDateTime& now) {
    QStringList lines;
    lines << (facts.signalWord.isEmpty() ? u"SOVRA Capture: no signal"_s
                                         : u"SOVRA Capture: "_s + facts.signalWord);
    if (facts.lastReply.isValid()) {
        const QDateTime local = facts.lastReply.toLocalTime();
        const bool today = local.date() == now.toLocalTime().date();
        lines << u"Last reply "_s +
                     local.toString(today ? u"HH:mm:ss"_s : u"yyyy-MM-dd HH:mm:ss"_s);
    } else {
        lines << u"No reply yet"_s;
    }
    if (!facts.rule.isEmpty())
        lines << u"Rule: "_s + facts.rule;
    if (facts.state == CaptureSession::RunState::Stopped)
        lines << (facts.missing.isEmpty() ? u"Stopped"_s : facts.missing);
    else if (!facts.problem.isEmpty())
        lines << facts.problem;
    return lines.join(u'\n');
}

} // namespace tray_look
