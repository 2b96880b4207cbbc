/*
 * Turns a requested rectangle into a picture of exactly the requested size, whatever part of it
 * lies on the display. The rectangle is widened to whole pixels and clipped to the display, the
 * caller's reader supplies the clipped part, and that part is scaled into its place on a black
 * picture. Rectangles are relative to the display's top-left until the reader is called, which
 * gets desktop coordinates. Failures come back as errors that name the backend, the display and
 * the rectangle.
 */
#include "screen/grab_area.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

QString describe(const QRectF& rect) {
    return u"%1,%2 %3x%4"_s.arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

bool isFinite(const QRectF& rect) {
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
           std::isfinite(rect.height());
}

// rect in standard form, widened outward to whole pixels; a side of zero length still covers one.
QRectF coverOf(const QRectF& rect) {
    const QRectF normal = rect.normalized();
    const double left = std::floor(normal.left());
    const double top = std::floor(normal.top());
    // A span from 10.2 to 15.7 becomes 10 to 16, and an empty one at 10 becomes 10 to 11. The
    // cover therefore never has a zero side, which composeGrab() divides by.
    const double right = std::max(std::ceil(normal.right()), left + 1);
    const double bottom = std::max(std::ceil(normal.bottom()), top + 1);
    return QRectF(left, top, right - left, bottom - top);
}

// An edge of the scaled picture, rounded on its own so pieces side by side meet without a gap.
int scaledEdge(double offset, double scale, int limit) {
    // Clamping comes before rounding, so an edge cannot leave the picture and the row copy in
    // composeGrab() stays within its bounds.
    return static_cast<int>(std::lround(std::clamp(offset * scale, 0.0, double(limit))));
}

} // namespace

QImage composeGrab(const QImage& pixels, const QRect& visible, const QRectF& cover,
                   QSize pixelSize) {
    const QImage source = pixels.convertToFormat(QImage::Format_RGB32);
    // The whole cover, not just the visible part, maps to the picture. With a cover from -50 to
    // 150, a picture 100 wide and a display starting at 0, the scale is 0.5: columns 0 to 24 stay
    // black and the screen fills 25 to 99.
    const double scaleX = pixelSize.width() / cover.width();
    const double scaleY = pixelSize.height() / cover.height();
    const int left = scaledEdge(visible.left() - cover.left(), scaleX, pixelSize.width());
    const int top = scaledEdge(visible.top() - cover.top(), scaleY, pixelSize.height());
    // Left plus width is the exclusive edge; QRect::right() would be one pixel short.
    const int right =
        scaledEdge(visible.left() + visible.width() - cover.left(), scaleX, pixelSize.width());
    const int bottom =
        scaledEdge(visible.top() + visible.height() - cover.top(), scaleY, pixelSize.height());
    const QSize placedSize(right - left, bottom - top);
    // The part fills the picture at its own size, so neither scaling nor copying is needed.
    if (left == 0 && top == 0 && placedSize == pixelSize && source.size() == pixelSize)
        return source;

    QImage result(pixelSize, QImage::Format_RGB32);
    if (result.isNull())
        return result;
    result.fill(Qt::black);
    // A sliver can round away to nothing: one visible pixel at scale 0.1 has both edges at 0. The
    // picture is then all black, not an error.
    if (placedSize.isEmpty())
        return result;
    QImage placed = source.size() == placedSize ? source
                                                : source.scaled(placedSize, Qt::IgnoreAspectRatio,
                                                                Qt::SmoothTransformation);
    // The copy below counts four bytes a pixel, so both pictures must have this format, and
    // scaling may return another.
    if (placed.format() != QImage::Format_RGB32)
        placed = placed.convertToFormat(QImage::Format_RGB32);
    if (placed.isNull())
        return QImage();
    const size_t rowBytes = size_t(placedSize.width()) * 4;
    for (int y = 0; y < placedSize.height(); ++y)
        std::memcpy(result.scanLine(top + y) + size_t(left) * 4, placed.constScanLine(y), rowBytes);
    return result;
}

GrabResult grabArea(const QString& backend, const QRect& desktop, const DisplayInfo& display,
                    const QRectF& rect, QSize pixelSize, const AreaReader& read) {
    const auto failure = [&](const QString& what, const QString& message) {
        return ScreenError{
            u"%1 grab of %2 on display \"%3\" at %4: %5"_s.arg(
                backend, describe(rect), display.name, describe(display.geometry.toRectF()), what),
            message};
    };
    if (!isUsablePixelSize(pixelSize))
        return failure(
            u"pixel size %1x%2 is not usable"_s.arg(pixelSize.width()).arg(pixelSize.height()),
            u"The capture size is not usable."_s);
    // Must come before the clipping: comparisons with NaN are false, so such a rectangle would
    // pass the outside check and reach the conversion to int.
    if (!isFinite(rect))
        return failure(u"the rectangle is not finite"_s,
                       u"The capture region is not a valid rectangle."_s);

    const QRectF cover = coverOf(rect);
    // The display's own area, less any part the desktop does not have (a stale layout).
    const QRect bounds = QRect(QPoint(0, 0), display.geometry.size()) &
                         desktop.translated(-display.geometry.topLeft());
    // The clipping is done in doubles because a finite rectangle may still be too large for int.
    // Afterwards the edges lie within the display and are whole numbers, so the conversion below
    // loses nothing.
    const double left = std::max(cover.left(), double(bounds.left()));
    const double top = std::max(cover.top(), double(bounds.top()));
    const double right = std::min(cover.right(), double(bounds.left()) + bounds.width());
    const double bottom = std::min(cover.bottom(), double(bounds.top()) + bounds.height());
    if (bounds.isEmpty() || left >= right || top >= bottom)
        return failure(u"the rectangle lies wholly outside the display"_s,
                       u"The capture region lies entirely outside the screen."_s);
    const QRect visible(int(left), int(top), int(right - left), int(bottom - top));

    GrabResult pixels = read(visible.translated(display.geometry.topLeft()));
    if (auto* error = std::get_if<ScreenError>(&pixels)) {
        // Only the description is replaced, by the reader's own text with the grab's details
        // around it; the rest of the reader's error is passed on.
        error->description = failure(error->description, {}).description;
        return pixels;
    }
    const QImage& image = std::get<QImage>(pixels);
    // A picture of another size would otherwise be stretched into place unnoticed. A null picture
    // is caught here too, since the visible area is never empty.
    if (image.size() != visible.size())
        return failure(u"read %1x%2 pixels for an area of %3x%4"_s.arg(image.width())
                           .arg(image.height())
                           .arg(visible.width())
                           .arg(visible.height()),
                       u"The screen could not be read."_s);
    QImage grab = composeGrab(image, visible, cover, pixelSize);
    if (grab.isNull())
        return failure(
            u"out of memory for %1x%2 pixels"_s.arg(pixelSize.width()).arg(pixelSize.height()),
            u"There is not enough memory to capture the screen."_s);
    return grab;
}
