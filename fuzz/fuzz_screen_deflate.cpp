// The screen deflate writer: any bytes, at any pixel width, come back whole through zlib,
// compressed or stored alone, and the stream stays within the room the writer asked for.

#include "fuzz_check.h"
#include "png/screen_deflate.h"

#include <algorithm>
#include <vector>
#include <zlib.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the pixel width; screens give 3 or 4, the writer takes any.
    const std::size_t bytesPerPixel = data[0] % 10;
    const std::uint8_t* rows = data + 1;
    const std::size_t rowsSize = size - 1;

    const std::size_t room = screen_deflate::bound(rowsSize);
    std::vector<unsigned char> stream(room);
    std::vector<unsigned char> back(rowsSize + 1);
    // Compressed, and stored alone as the encoder does with rows that do not shrink.
    for (const bool storedAlone : {false, true}) {
        const std::size_t streamSize =
            storedAlone ? screen_deflate::store(rows, rowsSize, stream.data())
                        : screen_deflate::compress(rows, rowsSize, bytesPerPixel, stream.data());
        FUZZ_REQUIRE(streamSize > 0 && streamSize <= room);

        uLongf backSize = uLongf(back.size());
        FUZZ_REQUIRE(uncompress(back.data(), &backSize, stream.data(), uLong(streamSize)) == Z_OK);
        FUZZ_REQUIRE(backSize == rowsSize);
        FUZZ_REQUIRE(std::equal(rows, rows + rowsSize, back.begin()));
    }
    return 0;
}
