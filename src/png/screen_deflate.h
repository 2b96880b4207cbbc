#pragma once

#include <cstddef>

// A zlib stream (RFC 1950/1951) written for filtered screen rows. Screens are mostly runs: a pixel
// like the one to its left, a row like one above it, a glyph or candle drawn again further on.
// So instead of a general match search, each position tries the pixel to its left (distance 3)
// and one earlier place with the same four bytes, and emits the match or a literal; the tokens
// then get Huffman codes of their own per block, or a stored block where that comes out smaller.
// On the up-filtered rows of charts this takes a tenth to two fifths of zlib level 1's time, for
// 13 to 41% fewer bytes; libdeflate level 1 takes 2 to 18 times as long for a size within 5% of
// this one (bench/bench_encoders, its second table).
namespace screen_deflate {

// The most a stream of size input bytes can take: stored blocks, headers and checksum.
std::size_t bound(std::size_t size);

// Writes the zlib stream of data[0, size) into out, which has room for bound(size) bytes, and
// returns its length. bytesPerPixel (1 to 8) is the distance tried first.
std::size_t compress(const unsigned char* data, std::size_t size, std::size_t bytesPerPixel,
                     unsigned char* out);

// The same in stored blocks alone, for data known not to shrink: a copy and a checksum.
std::size_t store(const unsigned char* data, std::size_t size, unsigned char* out);

} // namespace screen_deflate
