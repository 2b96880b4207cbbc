/*
 * Joins the system's CA certificates with one extra PEM file and keeps the result, so that the
 * files are not read again for each request. The system part is read once per process; the extra
 * part is read again when its path, modification time or size differs.
 */
#include "bridge/ca_bundle.h"

#include <QFile>
#include <QFileInfo>
#include <curl/curl.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray systemBundle() {
    static const QByteArray pem = [] {
        QByteArray result;
        if (CURL* probe = curl_easy_init()) {
            char* path = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path) {
                QFile file(QString::fromLocal8Bit(path));
                if (file.open(QIODevice::ReadOnly))
                    result = file.readAll();
            }
            curl_easy_cleanup(probe);
        }
        return result;
    }();
    return pem;
}

} // namespace

QByteArray CaBundle::pemFor(const QString& extraFile, QString* error) {
    if (extraFile.isEmpty())
        return {};
    const QFileInfo info(extraFile);
    const auto stamp = std::make_pair(info.lastModified(), info.size());
    if (extraFile == m_file && stamp == m_stamp && !m_pem.isEmpty())
        return m_pem;

    QFile file(extraFile);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"the extra CA file %1 cannot be read: %2"_s.arg(extraFile, file.errorString());
        return {};
    }
    const QByteArray extra = file.readAll();
    if (!extra.contains("-----BEGIN CERTIFICATE-----")) {
        *error = u"the extra CA file %1 holds no PEM certificate"_s.arg(extraFile);
        return {};
    }
    // The cache is updated only after a successful read, so a file that failed is tried again on
    // the next call.
    m_file = extraFile;
    m_stamp = stamp;
    // The newline keeps the first BEGIN line on a line of its own if the system bundle lacks a
    // final line break.
    m_pem = systemBundle() + '\n' + extra;
    return m_pem;
}
