/*
 * Builds one error in the constructor and answers displays() and grab() with it, whatever
 * arguments they are given.
 */
#include "screen/null_screen_source.h"

using namespace Qt::StringLiterals;

NullScreenSource::NullScreenSource(const QString& reason, const QString& message)
    : m_error{u"no screen source: %1"_s.arg(reason), message} {}

DisplayList NullScreenSource::displays() {
    return m_error;
}

GrabResult NullScreenSource::grab(const DisplayInfo&, const QRectF&, QSize) {
    return m_error;
}
