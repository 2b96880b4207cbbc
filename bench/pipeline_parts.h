#pragma once

#include "pipeline_stage.h"

#include <QByteArray>
#include <optional>

// The frame's road in parts, each timed on its own on this thread.

// Grab, Qt's grab, memcpy, encode, Qt's PNG writer and the upload, each timed on this thread (the
// grab and encoding too: their own cost, without the hand-off to a worker the service adds), into
// figures. Returns the PNG of the frame for later steps; empty when the grab failed.
QByteArray measureParts(const Stage& stage, SizeFigures& figures, int runs);

// Process CPU of the parts one after the other on this thread (grab, fresh encode, upload), each
// run after 100 ms of quiet as in a 10 fps capture: the same work as the parts measured back to
// back, but with caches and threads gone cold in between, as the program finds them.
std::optional<double> measurePacedPartsCpu(const Stage& stage, QSize size, int cycles);
