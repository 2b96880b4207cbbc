#pragma once

#include "bridge/frame_reply.h"

#include <QByteArray>
#include <QSize>
#include <QtGlobal>

// One frame that went to the server, with what came back: what a record of the run keeps.
struct AnsweredFrame {
    qint64 sentUtcMs = 0; // when its grab was handed to the bridge, UTC milliseconds
    QByteArray png;       // the bytes uploaded
    QSize size;           // its pixel size
    FrameReply reply;
};
