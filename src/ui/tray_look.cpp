#include "ui/tray_look.h"

#include "ui/panel_style.h"
#include "ui/panel_text.h"

#include <QPainter>
#include <QPolygonF>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace tray_look {

namespace {

constexpr qreal kGrid = 16.0;

Shape wordShape(const QString& signalWord) {
    if (signalWord == u"BUY"_s)
        return Shape::Up;
    if (signalWord == u"SELL"_s)
        return Shape::Down;
    if (signalWord == u"HOLD"_s)
        return Shape::Bar;
    return Shape::Dot;
}

// Markup's three characters as characters no reader takes for markup.
QString withoutMarkupCharacters(const QString& text) {
    QString out = text;
    out.replace(u'&', u'\uFF06');
    out.replace(u'<', u'\uFF1C');
    out.replace(u'>', u'\uFF1E');
    return out;
}

} // namespace

Mark markFor(CaptureSession::RunState state, const QString& signalWord) {
    switch (state) {
    case CaptureSession::RunState::Running:
        return {wordShape(signalWord), panel_text::signalColour(signalWord)};
    case CaptureSession::RunState::NoReply:
    case CaptureSession::RunState::CaptureFailed:
    case CaptureSession::RunState::Refused:
        return {Shape::Fault, panel_style::warning()};
    case CaptureSession::RunState::Stopped:
        break;
    }
    return {Shape::Ring, panel_style::gray()};
}

QImage markImage(const Mark& mark, int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / kGrid, side / kGrid);
    // Outlines on half units lie on whole pixels at 16: a one-unit rim covers one row of pixels.
    const QPen rim(mark.colour.darker(140), 1.0);
    const QBrush fill(mark.colour);
    const QRectF disc(1.5, 1.5, 13.0, 13.0);
    switch (mark.shape) {
    case Shape::Up:
        painter.setPen(rim);
        painter.setBrush(fill);
        painter.drawPolygon(QPolygonF{{8.0, 1.5}, {14.5, 13.5}, {1.5, 13.5}});
        break;
    case Shape::Down:
        painter.setPen(rim);
        painter.setBrush(fill);
        painter.drawPolygon(QPolygonF{{1.5, 2.5}, {14.5, 2.5}, {8.0, 14.5}});
        break;
    case Shape::Bar:
        painter.setPen(rim);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(1.5, 5.5, 13.0, 5.0), 1.5, 1.5);
        break;
    case Shape::Dot:
        painter.setPen(rim);
        painter.setBrush(fill);
        painter.drawEllipse(disc);
        break;
    case Shape::Fault:
        painter.setPen(rim);
        painter.setBrush(fill);
        painter.drawEllipse(disc);
        // The mark in white, two units wide: its stem, then its point.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRect(QRectF(7.0, 3.0, 2.0, 7.0));
        painter.drawRect(QRectF(7.0, 11.0, 2.0, 2.0));
        break;
    case Shape::Ring:
        // Two units: an outline that still reads at 16 pixels.
        painter.setPen(QPen(mark.colour, 2.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(2.0, 2.0, 12.0, 12.0));
        break;
    }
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
    if (facts.state == CaptureSession::RunState::Stopped && !facts.missing.isEmpty())
        lines << facts.missing;
    else if (!facts.stateLine.isEmpty())
        lines << facts.stateLine;
    else if (facts.state == CaptureSession::RunState::Stopped)
        lines << u"Stopped"_s;
    return withoutMarkupCharacters(lines.join(u'\n'));
}

} // namespace tray_look
