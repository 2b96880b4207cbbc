#pragma once

#include "pipeline_stage.h"

// Resident memory while many frames go the service's way.

struct MemoryFigures {
    qint64 after100Kb = 0;
    qint64 afterAllKb = 0;
    int frames = 0;
};

// frames frames back to back at 640x400, the service's steps without its timer: the grab on a
// worker, the comparison with the previous frame or the encoding on a worker, then sendFrame, each
// waited for before the next; VmRSS after frame 1, 100, 1000, … and the last, printed.
MemoryFigures measureMemory(const Stage& stage, int frames);
