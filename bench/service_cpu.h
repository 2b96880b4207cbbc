#pragma once

#include "capture/frame_reuse.h"
#include "pipeline_stage.h"

#include <optional>

class TradeBridge;

// A frame through the real CaptureService at 10 frames a second, and what the program's CPU per
// frame is made of beyond its parts.

// frames counted frames after a first one left out, through a CaptureService at its 100 ms floor,
// each from the tick that started its grab to the count going up, and the longest GUI-thread stall
// meanwhile, into figures. Every frame differs from the one before in a pixel, so each is encoded
// as after a price tick.
void measureService(const Stage& stage, SizeFigures& figures, int frames);

// The program's CPU per frame (/proc): frames frames through a CaptureService at 10 frames a
// second, each differing from the one before, with nothing else running in this process. With
// preview, the service keeps each frame sent for the window's preview, as it does while the
// window is open.
std::optional<double> measureProgramCpu(const Stage& stage, QSize size, int frames, bool preview);

// One frame the service's way without its timer: the grab on a worker, the comparison with
// previous or the encoding on a worker, then sendFrame, each waited for. previous becomes this
// frame; false when the grab or the encoding failed.
bool runServiceCycle(const Stage& stage, QSize size, TradeBridge& bridge,
                     std::optional<EncodedFrame>& previous);

// Process CPU per cycle by the precise clock, cycles through the real CaptureService at 10 frames
// a second: with the screen as it is (it does not change, so the PNG is reused) or with every
// frame differing from the one before (each encoded, as after a price tick). Nothing when a cycle
// failed.
std::optional<double> measureCycleCpu(const Stage& stage, QSize size, int cycles, bool keep);

// Process CPU per unchanged cycle (the screen does not change, so its PNG is reused), cycles back
// to back without the timer, so that no idle time between frames counts: through the engine's
// screen pass (grab and reuse on the screen thread, the request sent from there, the reply
// published by the bridge and the signal and status files written as a chart's session writes
// them), or as frames went
// before it (the grab on a worker, the reuse on a worker, then sendFrame). Nothing when a cycle
// failed (or, for the screen pass, with an engine that has none).
std::optional<double> measurePassCycleCpu(const Stage& stage, QSize size, int cycles);
std::optional<double> measureWorkerCycleCpu(const Stage& stage, QSize size, int cycles);

// Process CPU of handing an empty task to a pool thread and hearing back on this thread's event
// loop, each after 20 ms of quiet, as between the frames of a 10 fps capture: both threads are
// asleep and must be woken. A frame takes several such trips (timer, grab, encode, upload, reply,
// signal file), so this is the floor of what the program costs beyond its parts. Printed only.
void measureHandOffCpu(int handOffs);
