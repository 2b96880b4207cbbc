/*
 * Asks the portal for a screenshot, loads the file its answer points to and deletes that file.
 */
#include "screen/portal/portal_screenshot.h"

#include "screen/portal/portal_request.h"

#include <QFile>
#include <QImageReader>
#include <QUrl>

using namespace Qt::StringLiterals;

std::variant<QImage, PortalError> PortalScreenshot::take(const QDBusConnection& bus,
                                                         std::chrono::milliseconds timeout) {
    PortalRequest::Outcome answer =
        PortalRequest::call(bus, u"org.freedesktop.portal.Screenshot"_s, u"Screenshot"_s,
                            {QString()}, {{u"interactive"_s, false}}, timeout);
    if (auto* error = std::get_if<PortalError>(&answer))
        return *error;
    const QString uri = std::get<QVariantMap>(answer).value(u"uri"_s).toString();
    const QUrl url(uri);
    // Also catches an answer without a uri, as an empty URL is not a local file.
    if (!url.isLocalFile())
        return PortalError{
            PortalError::Kind::Failed,
            u"desktop portal Screenshot: the answer names no local file (\"%1\")"_s.arg(uri)};
    const QString path = url.toLocalFile();
    QImageReader reader(path);
    QImage picture = reader.read();
    // Copied while the reader still belongs to this file, for the message below.
    const QString readError = reader.errorString();
    reader.setFileName(QString()); // lets go of the file before it is removed
    // Comes before the null check so that a picture that could not be read is deleted as well.
    QFile::remove(path);
    if (picture.isNull())
        return PortalError{PortalError::Kind::Failed,
                           u"desktop portal Screenshot: cannot read %1: %2"_s.arg(path, readError)};
    return picture;
}
