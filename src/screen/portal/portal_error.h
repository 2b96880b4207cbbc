#pragma once

#include <QString>

// Why a desktop portal exchange did not give what was asked for.
struct PortalError {
    enum class Kind {
        Unavailable, // no portal on the bus, or it does not offer the interface
        Refused,     // the portal answered the request with "cancelled" or "failed"
        NoAnswer,    // no answer within the time allowed
        Failed,      // any other error: a broken reply, a D-Bus error, a PipeWire failure
    };
    Kind kind;
    QString description; // for the console: the call and the portal's own words
    // The restore token given was not taken (not one of this portal's): it can never restore
    // anything, so it is dropped rather than tried again.
    bool tokenRejected = false;
};
