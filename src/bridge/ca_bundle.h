#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <utility>

// The CA certificates to trust when an extra bundle is configured: libcurl's system bundle
// followed by the extra file. Handing libcurl the extra file alone (CURLOPT_CAINFO) would replace
// the system bundle instead of adding to it. Used by the network thread alone; re-read when the
// file changes.
class CaBundle {
public:
    // Empty result and no error: nothing extra configured, libcurl's defaults apply.
    QByteArray pemFor(const QString& extraFile, QString* error);

private:
    QString m_file;
    std::pair<QDateTime, qint64> m_stamp;
    QByteArray m_pem;
};
