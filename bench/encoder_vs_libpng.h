#pragma once

#include <optional>

// The program's encoder against libpng level 1 with the "up" filter (the encoder frames had
// before) on the busy chart at 640x400 and on noise at 1920x1080, on this thread, in this run.

struct EncoderFigures {
    std::optional<double> busyVsLibpng640, noiseVsLibpng1080, busySizeVsLibpng640;
};

// runs encodes of each at 640x400, a fifth as many (at least 5) at 1920x1080; each picture's
// figures printed.
EncoderFigures measureEncoders(int runs);
