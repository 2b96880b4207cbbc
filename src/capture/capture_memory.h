#pragma once

#include <memory>

class ScreenSource;

// Frees what a capture keeps for its next frame (the grab's and the encoder's blocks of a large
// region), on the screen thread after the grabs queued before: a capture may stay stopped for
// days. Returns at once.
void releaseCaptureMemory(std::shared_ptr<ScreenSource> source);
