#pragma once

#include <cstdint>

namespace huffman {

// Huffman code lengths of at most maxBits (for symbols 0 to symbols - 1 with the given
// frequencies) into lengths: the shortest total for the frequencies within that limit, up to the
// usual heuristic once it bites. Unused symbols get 0; a single used symbol gets 1, which
// inflaters accept as the one code of its table. Every other set of lengths fills the code space
// exactly (the Kraft sum is 1), as deflate's decoders require.
// maxBits is 1 to 15 (deflate's longest code), symbols at most 2^maxBits (the codes that fit in
// maxBits bits) and the frequencies' total below 2^32; otherwise throws std::invalid_argument.
void codeLengths(const std::uint32_t* frequencies, int symbols, int maxBits,
                 unsigned char* lengths);

} // namespace huffman
