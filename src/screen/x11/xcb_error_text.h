#pragma once

#include <QString>
#include <xcb/xcb.h>

// "X error 8 (BadMatch), request 73.0": the error's code, its core name, the request's opcodes.
QString describeXError(const xcb_generic_error_t& error);

// What xcb_connection_has_error's code means, in words.
QString describeConnectionError(int code);
