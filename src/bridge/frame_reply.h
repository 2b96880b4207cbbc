#pragma once

#include <QString>
#include <QtGlobal>

// What the server made of one uploaded frame, as the bridge published it.
struct FrameReply {
    bool replied = false; // an HTTP reply came back (of any status)
    qint64 status = 0;    // its status; 0 without one
    QString signal;       // as received; empty without a reply
    QString rule;         // the rule that named it; empty when none
    QString text;         // what the panel shows for it: the signal line, or the error
    // Its outcome was published: no newer frame's had been. An older frame's answer that comes
    // late still counts, but changes no signal.
    bool current = true;
};
