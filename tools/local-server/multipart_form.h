#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

// A header value split into its leading token and its parameters, e.g.
// `multipart/form-data; boundary="x"` or `form-data; name="image"; filename="chart.png"`.
// The token and parameter names are lower-cased; quoted values are unquoted.
struct HeaderValue {
    QByteArray token;
    QHash<QByteArray, QByteArray> parameters;

    static HeaderValue parse(QByteArrayView value);
};

struct FormPart {
    QByteArray name;
    QByteArray fileName;
    QByteArray contentType;
    QByteArray data;
};

// The parts of a multipart/form-data body. Anything that is not a complete form (no boundary, a
// part without a name, a missing closing delimiter) yields an invalid form with a reason.
class MultipartForm {
public:
    static MultipartForm parse(QByteArrayView contentType, const QByteArray& body);

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    const QList<FormPart>& parts() const { return m_parts; }
    // The first part of that name, or null.
    const FormPart* part(QByteArrayView name) const;

private:
    static MultipartForm invalid(const QString& error);

    QList<FormPart> m_parts;
    QString m_error;
};
