#include "screen/x11/xcb_error_text.h"

#include <iterator>

using namespace Qt::StringLiterals;

namespace {

QString coreErrorName(int code) {
    static const char* const names[] = {
        nullptr,     "BadRequest", "BadValue",    "BadWindow",   "BadPixmap", "BadAtom",
        "BadCursor", "BadFont",    "BadMatch",    "BadDrawable", "BadAccess", "BadAlloc",
        "BadColor",  "BadGC",      "BadIDChoice", "BadName",     "BadLength", "BadImplementation"};
    if (code > 0 && code < int(std::size(names)))
        return QString::fromLatin1(names[code]);
    return u"extension error"_s;
}

} // namespace

QString describeXError(const xcb_generic_error_t& error) {
    return u"X error %1 (%2), request %3.%4"_s.arg(error.error_code)
        .arg(coreErrorName(error.error_code))
        .arg(error.major_code)
        .arg(error.minor_code);
}

QString describeConnectionError(int code) {
    switch (code) {
    case XCB_CONN_ERROR:
        return u"the connection failed or broke (socket, pipe or stream error)"_s;
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
        return u"an extension is not supported"_s;
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
        return u"out of memory"_s;
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
        return u"a request exceeded the server's maximum length"_s;
    case XCB_CONN_CLOSED_PARSE_ERR:
        return u"the display name could not be parsed"_s;
    case XCB_CONN_CLOSED_INVALID_SCREEN:
        return u"the server has no screen of that number"_s;
    default:
        return u"xcb connection error %1"_s.arg(code);
    }
}
