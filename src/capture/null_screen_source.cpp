#include "capture/null_screen_source.h"

using namespace Qt::StringLiterals;

NullScreenSource::NullScreenSource(const QString& reason)
    : m_error{u"no screen source: %1"_s.arg(reason),
              u"The screen cannot be captured: no X display is available (check that DISPLAY "
              u"names a running X server)."_s} {}

DisplayList NullScreenSource::displays() {
    return m_error;
}

GrabResult NullScreenSource::grab(const DisplayInfo&, const QRectF&, QSize) {
    return m_error;
}
