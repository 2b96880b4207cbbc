/*
 * Plays the screen from a picture in memory, with errors and a hook that tests can set. One mutex
 * guards the picture, hook and errors, so setters can be called while another thread grabs.
 */
#include "support/fixed_picture_source.h"

#include "screen/grab_area.h"

using namespace Qt::StringLiterals;

namespace {

// Screens have no alpha; the picture is held the way the X11 backend delivers pixels.
QImage asScreen(const QImage& picture) {
    return picture.convertToFormat(QImage::Format_RGB32);
}

} // namespace

FixedPictureSource::FixedPictureSource(const QImage& desktop, const QList<DisplayInfo>& displays)
    : m_desktop(asScreen(desktop)), m_displays(displays) {
    // Without given displays, one named "picture" covers the whole picture.
    if (m_displays.isEmpty())
        m_displays.append({u"picture"_s, m_desktop.rect()});
}

DisplayList FixedPictureSource::displays() {
    QMutexLocker lock(&m_mutex);
    if (m_displaysError)
        return *m_displaysError;
    return m_displays;
}

GrabResult FixedPictureSource::grab(const DisplayInfo& display, const QRectF& rect,
                                    QSize pixelSize) {
    // Counted before the error check, so failed grabs count too.
    ++m_grabCount;
    std::function<void()> hook;
    {
        QMutexLocker lock(&m_mutex);
        // Copied under the lock but run without it, so a hook may call the setters without
        // deadlock.
        hook = m_hook;
    }
    if (hook)
        hook();

    QMutexLocker lock(&m_mutex);
    // Read after the hook, so an error the hook sets already applies to this grab.
    if (m_grabError)
        return *m_grabError;
    // This copy keeps the grab on one picture even if setDesktop runs after the unlock.
    const QImage desktop = m_desktop;
    lock.unlock();
    return grabArea(u"fixed picture"_s, desktop.rect(), display, rect, pixelSize,
                    [&desktop](const QRect& area) -> GrabResult { return desktop.copy(area); });
}

void FixedPictureSource::setDesktop(const QImage& desktop) {
    const QImage screen = asScreen(desktop);
    QMutexLocker lock(&m_mutex);
    m_desktop = screen;
}

void FixedPictureSource::setGrabHook(std::function<void()> hook) {
    QMutexLocker lock(&m_mutex);
    m_hook = std::move(hook);
}

void FixedPictureSource::setDisplaysError(const std::optional<ScreenError>& error) {
    QMutexLocker lock(&m_mutex);
    m_displaysError = error;
}

void FixedPictureSource::setGrabError(const std::optional<ScreenError>& error) {
    QMutexLocker lock(&m_mutex);
    m_grabError = error;
}
