/*
 * Turns a multipart/form-data body into a list of named parts, or into an invalid form carrying a
 * reason. The Content-Type is parsed first to get the boundary, then the body is walked from one
 * boundary line to the next. The header value parser serves twice, for the Content-Type and for
 * each part's Content-Disposition. The first problem ends the walk, and parts gathered so far are
 * dropped with it.
 */
#include "multipart_form.h"

using namespace Qt::StringLiterals;

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads one token or quoted string starting at pos; pos ends after it.
QByteArray readValue(QByteArrayView text, qsizetype& pos) {
    QByteArray value;
    if (pos < text.size() && text[pos] == '"') {
        for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
            // A backslash makes the next character literal, so an escaped quote doesn't end the
            // value.
            if (text[pos] == '\\' && pos + 1 < text.size())
                ++pos;
            value.append(text[pos]);
        }
        ++pos; // closing quote
        return value;
    }
    while (pos < text.size() && text[pos] != ';')
        value.append(text[pos++]);
    return value.trimmed();
}

// Returns true even without a Content-Disposition; the name then stays empty and the caller
// refuses the part. Other headers are ignored, but a line without a colon or with nothing before
// it fails the part.
bool parsePartHeaders(QByteArrayView block, FormPart& part) {
    for (QByteArrayView line : block.toByteArray().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        const QByteArray name = line.first(colon).trimmed().toByteArray().toLower();
        const QByteArrayView value = line.sliced(colon + 1);
        if (name == "content-disposition") {
            const HeaderValue disposition = HeaderValue::parse(value);
            if (disposition.token != "form-data")
                return false;
            part.name = disposition.parameters.value("name");
            part.fileName = disposition.parameters.value("filename");
        } else if (name == "content-type") {
            part.contentType = value.trimmed().toByteArray();
        }
    }
    return true;
}

} // namespace

HeaderValue HeaderValue::parse(QByteArrayView value) {
    HeaderValue result;
    qsizetype pos = value.indexOf(';');
    if (pos < 0)
        pos = value.size();
    result.token = value.first(pos).trimmed().toByteArray().toLower();
    // Each round starts with pos on a semicolon or at the end of the value.
    while (pos < value.size()) {
        ++pos; // the ';'
        while (pos < value.size() && isBlank(value[pos]))
            ++pos;
        const qsizetype equals = value.indexOf('=', pos);
        const qsizetype nextSemicolon = value.indexOf(';', pos);
        // The equals sign belongs to a later parameter if a semicolon comes first: in "a; b=1"
        // after the token, a is skipped and b is read next.
        if (equals < 0 || (nextSemicolon >= 0 && nextSemicolon < equals)) {
            // A parameter without a value carries nothing we read.
            pos = nextSemicolon < 0 ? value.size() : nextSemicolon;
            continue;
        }
        const QByteArray name = value.sliced(pos, equals - pos).trimmed().toByteArray().toLower();
        pos = equals + 1;
        while (pos < value.size() && isBlank(value[pos]))
            ++pos;
        const QByteArray parameter = readValue(value, pos);
        // The first of two parameters with the same name wins.
        if (!result.parameters.contains(name))
            result.parameters.insert(name, parameter);
        // Searched from after the value, so a semicolon inside quotes, as in filename="a;b.png",
        // doesn't split it.
        const qsizetype end = value.indexOf(';', pos);
        pos = end < 0 ? value.size() : end;
    }
    return result;
}

MultipartForm MultipartForm::invalid(const QString& error) {
    MultipartForm form;
    form.m_error = error;
    return form;
}

MultipartForm MultipartForm::parse(QByteArrayView contentType, const QByteArray& body) {
    const HeaderValue type = HeaderValue::parse(contentType);
    if (type.token != "multipart/form-data")
        return invalid(u"the body is not multipart/form-data"_s);
    const QByteArray boundary = type.parameters.value("boundary");
    // 70 characters is the longest boundary the multipart standard allows.
    if (boundary.isEmpty() || boundary.size() > 70)
        return invalid(u"the Content-Type has no usable boundary"_s);

    const QByteArray delimiter = "--" + boundary;
    const QByteArray partEnd = "\r\n" + delimiter;
    qsizetype pos = 0;
    if (!body.startsWith(delimiter)) {
        pos = body.indexOf(partEnd);
        if (pos < 0)
            return invalid(u"the boundary of the Content-Type is not in the body"_s);
        // Steps over the line break, so pos is on the delimiter, as the loop expects. Text before
        // the first boundary is skipped.
        pos += 2;
    }

    MultipartForm form;
    for (;;) {
        pos += delimiter.size();
        // Two dashes after the delimiter close the form; whatever follows them is not looked at.
        if (body.mid(pos, 2) == "--")
            return form;
        while (pos < body.size() && isBlank(body[pos]))
            ++pos;
        if (body.mid(pos, 2) != "\r\n")
            return invalid(u"a boundary line of the form is malformed"_s);
        pos += 2;

        // Right for a part without headers, where the blank line comes at once. Otherwise the data
        // starts after the four bytes that end the headers.
        qsizetype dataStart = pos + 2;
        if (body.mid(pos, 2) != "\r\n") {
            const qsizetype headersEnd = body.indexOf("\r\n\r\n", pos);
            if (headersEnd < 0)
                return invalid(u"a part of the form has no end of headers"_s);
            dataStart = headersEnd + 4;
        }
        // The line break before a boundary belongs to the boundary, not to the data, so binary
        // content keeps its exact bytes. Empty data gives dataEnd equal to dataStart.
        const qsizetype dataEnd = body.indexOf(partEnd, dataStart);
        if (dataEnd < 0)
            return invalid(u"the form is not closed by its boundary"_s);

        FormPart part;
        if (!parsePartHeaders(QByteArrayView(body).sliced(pos, dataStart - pos), part))
            return invalid(u"a part of the form has malformed headers"_s);
        if (part.name.isEmpty())
            return invalid(u"a part of the form has no name"_s);
        part.data = body.sliced(dataStart, dataEnd - dataStart);
        form.m_parts.append(part);
        pos = dataEnd + 2;
    }
}

const FormPart* MultipartForm::part(QByteArrayView name) const {
    for (const FormPart& candidate : m_parts) {
        if (candidate.name == name)
            return &candidate;
    }
    return nullptr;
}
