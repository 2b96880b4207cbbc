#include "png/screen_deflate.h"

#include "png/huffman_lengths.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <utility>
#include <vector>

namespace screen_deflate {
namespace {

using uchar = unsigned char;

constexpr std::size_t kWindow = 32768;
constexpr std::size_t kMinMatch = 4; // what one comparison of 32 bits finds
constexpr std::size_t kMaxMatch = 258;
constexpr int kHashBits = 15;
// Tokens per block: small enough for the codes to follow the picture down the screen, large
// enough that the code tables (some 60 bytes each) cost nothing.
constexpr std::size_t kBlockTokens = std::size_t(1) << 15;
constexpr std::size_t kStoredPiece = 65535;
constexpr int kLitLenSymbols = 286; // 0-255 bytes, 256 end of block, 257-285 match lengths
constexpr int kDistSymbols = 30;
constexpr int kCodeLengthSymbols = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMaxBits = 15;
constexpr int kMaxCodeLengthBits = 7;

// A token is a byte (below 256) or a match: its length in the high half, distance in the low.
using Token = std::uint32_t;
constexpr Token match(std::size_t length, std::size_t distance) {
    return Token(length << 16 | distance);
}

// Words are loaded and stored little-endian, as deflate packs its bits: commonLength finds the
// first differing byte from the low end of a 64-bit difference, and BitWriter stores its low 32
// bits as the next four bytes.
static_assert(std::endian::native == std::endian::little, "words are read as little-endian");

std::uint32_t load32(const uchar* p) {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

std::uint64_t load64(const uchar* p) {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// How many of the first limit bytes of a and b are equal. b lies before a; the two may overlap.
std::size_t commonLength(const uchar* a, const uchar* b, std::size_t limit) {
    std::size_t n = 0;
    while (n + 8 <= limit) {
        const std::uint64_t differ = load64(a + n) ^ load64(b + n);
        if (differ)
            return n + std::size_t(__builtin_ctzll(differ)) / 8; // the lowest byte comes first
        n += 8;
    }
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

std::uint32_t hashOf(std::uint32_t fourBytes, int bits) {
    return (fourBytes * 2654435761u) >> (32 - bits);
}

struct Code {
    unsigned symbol;
    unsigned extraBits;
    unsigned extra;
};

// RFC 1951 3.2.5: match lengths 3 to 258 as symbols 257 to 285 and extra bits.
Code lengthCode(std::size_t length) {
    if (length == kMaxMatch)
        return {285, 0, 0};
    const unsigned x = unsigned(length - 3);
    if (x < 8)
        return {257 + x, 0, 0};
    const unsigned top = 31 - unsigned(__builtin_clz(x));
    const unsigned extraBits = top - 2;
    return {257 + 4 * (top - 1) + ((x >> extraBits) & 3), extraBits, x & ((1u << extraBits) - 1)};
}

// Distances 1 to 32768 as symbols 0 to 29 and extra bits.
Code distanceCode(std::size_t distance) {
    const unsigned x = unsigned(distance - 1);
    if (x < 4)
        return {x, 0, 0};
    const unsigned top = 31 - unsigned(__builtin_clz(x));
    const unsigned extraBits = top - 1;
    return {2 * top + ((x >> extraBits) & 1), extraBits, x & ((1u << extraBits) - 1)};
}

const std::array<Code, kMaxMatch + 1>& lengthCodes() {
    static const std::array<Code, kMaxMatch + 1> codes = [] {
        std::array<Code, kMaxMatch + 1> all{};
        for (std::size_t length = 3; length <= kMaxMatch; ++length)
            all[length] = lengthCode(length);
        return all;
    }();
    return codes;
}

// Canonical codes for the lengths, bit-reversed: deflate sends Huffman codes first bit first.
void canonicalCodes(const uchar* lengths, int symbols, std::uint16_t* codes) {
    std::array<unsigned, kMaxBits + 2> count{};
    for (int symbol = 0; symbol < symbols; ++symbol)
        ++count[lengths[symbol]];
    count[0] = 0;
    std::array<unsigned, kMaxBits + 2> next{};
    unsigned code = 0;
    for (int bits = 1; bits <= kMaxBits; ++bits) {
        code = (code + count[std::size_t(bits) - 1]) << 1;
        next[std::size_t(bits)] = code;
    }
    for (int symbol = 0; symbol < symbols; ++symbol) {
        const unsigned length = lengths[symbol];
        if (!length)
            continue;
        unsigned value = next[length]++;
        unsigned reversed = 0;
        for (unsigned bit = 0; bit < length; ++bit, value >>= 1)
            reversed = reversed << 1 | (value & 1);
        codes[symbol] = std::uint16_t(reversed);
    }
}

class BitWriter {
public:
    explicit BitWriter(uchar* out) : m_out(out) {}

    // count is at most 32.
    void put(std::uint32_t value, unsigned count) {
        m_bits |= std::uint64_t(value) << m_count;
        m_count += count;
        if (m_count >= 32) {
            const auto low = std::uint32_t(m_bits);
            std::memcpy(m_out, &low, 4); // first bits in the first byte (little-endian)
            m_out += 4;
            m_bits >>= 32;
            m_count -= 32;
        }
    }

    void alignToByte() {
        while (m_count > 0) {
            *m_out++ = uchar(m_bits);
            m_bits >>= 8;
            m_count = m_count > 8 ? m_count - 8 : 0;
        }
        m_bits = 0;
    }

    void putBytes(const uchar* bytes, std::size_t n) {
        std::memcpy(m_out, bytes, n);
        m_out += n;
    }

    uchar* end() const { return m_out; }

private:
    uchar* m_out;
    std::uint64_t m_bits = 0;
    unsigned m_count = 0;
};

void putStored(BitWriter& writer, const uchar* data, std::size_t size, bool final) {
    std::size_t done = 0;
    do {
        const std::size_t piece = std::min(kStoredPiece, size - done);
        const bool last = done + piece == size;
        writer.put(final && last ? 1 : 0, 3); // BFINAL, then type 00
        writer.alignToByte();
        const uchar lengths[4] = {uchar(piece), uchar(piece >> 8), uchar(~piece),
                                  uchar(~piece >> 8)};
        writer.putBytes(lengths, 4);
        writer.putBytes(data + done, piece);
        done += piece;
    } while (done < size);
}

std::size_t storedBytes(std::size_t size) {
    return size + 5 * std::max<std::size_t>(1, (size + kStoredPiece - 1) / kStoredPiece);
}

// The code-length alphabet's run-length form of the two code tables' lengths (RFC 1951 3.2.7):
// symbol and extra bits for each step.
struct LengthRun {
    uchar symbol;
    uchar extra;
};

std::vector<LengthRun> runsOf(const uchar* lengths, std::size_t n) {
    std::vector<LengthRun> runs;
    std::size_t i = 0;
    while (i < n) {
        const uchar length = lengths[i];
        std::size_t run = 1;
        while (i + run < n && lengths[i + run] == length)
            ++run;
        i += run;
        if (length == 0) {
            while (run >= 11) {
                const std::size_t take = std::min<std::size_t>(run, 138);
                runs.push_back({18, uchar(take - 11)});
                run -= take;
            }
            if (run >= 3) {
                runs.push_back({17, uchar(run - 3)});
                run = 0;
            }
        } else {
            runs.push_back({length, 0});
            --run;
            while (run >= 3) {
                const std::size_t take = std::min<std::size_t>(run, 6);
                runs.push_back({16, uchar(take - 3)});
                run -= take;
            }
        }
        for (; run > 0; --run)
            runs.push_back({length, 0});
    }
    return runs;
}

constexpr unsigned kRunExtraBits[kCodeLengthSymbols] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 2, 3, 7};
constexpr int kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// One block's tokens and what they cover, written with codes of their own or stored, whichever
// is smaller.
class Block {
public:
    // capacity: tokens a block holds at most, kBlockTokens unless the data is shorter.
    explicit Block(std::size_t capacity) : m_tokens(new Token[capacity]), m_capacity(capacity) {}

    bool full() const { return m_size == m_capacity; }

    void addLiteral(uchar byte) {
        m_tokens[m_size++] = byte;
        ++m_litLen[byte];
    }

    void addMatch(std::size_t length, std::size_t distance) {
        m_tokens[m_size++] = match(length, distance);
        const Code& lengthSymbol = lengthCodes()[length];
        const Code distanceSymbol = distanceCode(distance);
        ++m_litLen[lengthSymbol.symbol];
        ++m_dist[distanceSymbol.symbol];
        m_extraBits += lengthSymbol.extraBits + distanceSymbol.extraBits;
    }

    void write(BitWriter& writer, const uchar* covered, std::size_t coveredSize, bool final) {
        m_litLen[kEndOfBlock] = 1;
        uchar litLenLengths[kLitLenSymbols];
        uchar distLengths[kDistSymbols];
        huffman::codeLengths(m_litLen.data(), kLitLenSymbols, kMaxBits, litLenLengths);
        huffman::codeLengths(m_dist.data(), kDistSymbols, kMaxBits, distLengths);
        if (std::all_of(distLengths, distLengths + kDistSymbols, [](uchar l) { return l == 0; }))
            distLengths[0] = 1; // a block without matches still names one distance code

        int litLenCount = kLitLenSymbols;
        while (litLenLengths[litLenCount - 1] == 0)
            --litLenCount;
        int distCount = kDistSymbols;
        while (distLengths[distCount - 1] == 0)
            --distCount;
        uchar all[kLitLenSymbols + kDistSymbols];
        std::memcpy(all, litLenLengths, std::size_t(litLenCount));
        std::memcpy(all + litLenCount, distLengths, std::size_t(distCount));
        const std::vector<LengthRun> runs = runsOf(all, std::size_t(litLenCount + distCount));
        std::array<std::uint32_t, kCodeLengthSymbols> runFrequencies{};
        for (const LengthRun& run : runs)
            ++runFrequencies[run.symbol];
        // The code-length code always has two symbols or more, so its lengths fill the code space,
        // as zlib demands of this code (a lone code of length 1 it accepts only for distances). The
        // block has a token besides its end, so its literal/length lengths make a complete code;
        // there are 257 to 286 of them, never a power of two, so they are not all one length. And
        // two different lengths are sent as two different symbols: a nonzero length as itself at
        // the start of its run, zeros as 0, 17 or 18.
        uchar runLengths[kCodeLengthSymbols];
        huffman::codeLengths(runFrequencies.data(), kCodeLengthSymbols, kMaxCodeLengthBits,
                             runLengths);
        int orderCount = kCodeLengthSymbols;
        while (orderCount > 4 && runLengths[kCodeLengthOrder[orderCount - 1]] == 0)
            --orderCount;

        std::uint64_t bits = 3 + 5 + 5 + 4 + 3 * std::uint64_t(orderCount) + m_extraBits;
        for (const LengthRun& run : runs)
            bits += runLengths[run.symbol] + kRunExtraBits[run.symbol];
        for (int symbol = 0; symbol < kLitLenSymbols; ++symbol)
            bits += std::uint64_t(m_litLen[std::size_t(symbol)]) * litLenLengths[symbol];
        for (int symbol = 0; symbol < kDistSymbols; ++symbol)
            bits += std::uint64_t(m_dist[std::size_t(symbol)]) * distLengths[symbol];
        // Codes only when they come out smaller: see bound().
        if (m_size == 0 || bits / 8 + 1 >= storedBytes(coveredSize)) {
            putStored(writer, covered, coveredSize, final);
            clear();
            return;
        }

        std::uint16_t runCodes[kCodeLengthSymbols];
        canonicalCodes(runLengths, kCodeLengthSymbols, runCodes);
        std::uint16_t litLenCodes[kLitLenSymbols];
        canonicalCodes(litLenLengths, kLitLenSymbols, litLenCodes);
        std::uint16_t distCodes[kDistSymbols];
        canonicalCodes(distLengths, kDistSymbols, distCodes);

        writer.put(final ? 1 : 0, 1);
        writer.put(2, 2); // dynamic Huffman codes
        writer.put(unsigned(litLenCount - 257), 5);
        writer.put(unsigned(distCount - 1), 5);
        writer.put(unsigned(orderCount - 4), 4);
        for (int i = 0; i < orderCount; ++i)
            writer.put(runLengths[kCodeLengthOrder[i]], 3);
        for (const LengthRun& run : runs) {
            writer.put(runCodes[run.symbol], runLengths[run.symbol]);
            if (kRunExtraBits[run.symbol])
                writer.put(run.extra, kRunExtraBits[run.symbol]);
        }

        const auto& lengthSymbols = lengthCodes();
        for (std::size_t i = 0; i < m_size; ++i) {
            const Token token = m_tokens[i];
            if (token < 256) {
                writer.put(litLenCodes[token], litLenLengths[token]);
                continue;
            }
            const Code& length = lengthSymbols[token >> 16];
            writer.put(litLenCodes[length.symbol], litLenLengths[length.symbol]);
            if (length.extraBits)
                writer.put(length.extra, length.extraBits);
            const Code distance = distanceCode(token & 0xffff);
            writer.put(distCodes[distance.symbol], distLengths[distance.symbol]);
            if (distance.extraBits)
                writer.put(distance.extra, distance.extraBits);
        }
        writer.put(litLenCodes[kEndOfBlock], litLenLengths[kEndOfBlock]);
        clear();
    }

private:
    void clear() {
        m_size = 0;
        m_litLen.fill(0);
        m_dist.fill(0);
        m_extraBits = 0;
    }

    std::unique_ptr<Token[]> m_tokens;
    std::size_t m_capacity;
    std::size_t m_size = 0;
    std::array<std::uint32_t, kLitLenSymbols> m_litLen{};
    std::array<std::uint32_t, kDistSymbols> m_dist{};
    std::uint64_t m_extraBits = 0;
};

// The zlib header: deflate with a 32 KiB window, no dictionary, "fastest"; 0x7801 % 31 == 0.
uchar* putHeader(uchar* out) {
    out[0] = 0x78;
    out[1] = 0x01;
    return out + 2;
}

// Ends the stream of data[0, size) that began at out: the last bits and the checksum.
std::size_t finish(BitWriter& writer, const uchar* data, std::size_t size, const uchar* out) {
    writer.alignToByte();
    const std::uint32_t adler = libdeflate_adler32(1, data, size);
    const uchar check[4] = {uchar(adler >> 24), uchar(adler >> 16), uchar(adler >> 8),
                            uchar(adler)};
    writer.putBytes(check, 4);
    return std::size_t(writer.end() - out);
}

} // namespace

std::size_t bound(std::size_t size) {
    // The worst case is every block stored. A block gets codes only when bits / 8 + 1 is less
    // than its stored size, and the bytes it adds after the one it starts in are at most that. A
    // stored block adds its bytes and 5 per piece of up to 65535: its 3 header bits and the
    // padding end at most one byte past the one begun, then come LEN and NLEN. Every block but the
    // last holds kBlockTokens tokens of a byte or more, so covers c >= 32768 bytes, in
    // ceil(c / 65535) <= c / 32768 pieces. The last takes one piece, or again at most c / 32768
    // when it covers more than 65535. So size / 32768 + 1 pieces at most, with the zlib header (2)
    // and checksum (4): what bytes that do not compress (random ones) take exactly.
    static_assert(kStoredPiece >= 2 * kBlockTokens - 1, "a stored piece holds a block or more");
    return 2 + size + 5 * (size / kBlockTokens + 1) + 4;
}

std::size_t compress(const uchar* data, std::size_t size, std::size_t bytesPerPixel, uchar* out) {
    BitWriter writer(putHeader(out));
    const std::size_t pixel = std::clamp<std::size_t>(bytesPerPixel, 1, 8);
    // Short data gets a smaller table and token block: clearing and mapping the full ones would
    // cost more than compressing a few bytes.
    const int hashBits = std::clamp(int(std::bit_width(size)), 8, kHashBits);
    std::unique_ptr<std::uint32_t[]> lastSeen(new std::uint32_t[std::size_t(1) << hashBits]());
    Block block(std::min(kBlockTokens, size + 1));
    std::size_t blockStart = 0;
    std::size_t i = 0;
    do {
        while (i < size && !block.full()) {
            const std::size_t left = size - i;
            if (left >= kMinMatch) {
                const std::uint32_t four = load32(data + i);
                std::size_t distance = 0;
                std::uint32_t& seen = lastSeen[hashOf(four, hashBits)];
                if (i >= pixel && four == load32(data + i - pixel)) {
                    distance = pixel;
                } else {
                    const std::size_t candidate = seen;
                    if (candidate < i && i - candidate <= kWindow &&
                        load32(data + candidate) == four)
                        distance = i - candidate;
                }
                // The table learns this place even when the pixel to the left matched: a later
                // repeat of these four bytes then finds the nearest one, whose match may run on
                // further. Without it, the bench's charts came out 0.5% larger and no faster.
                seen = std::uint32_t(i);
                if (distance) {
                    const std::size_t limit = std::min(left, kMaxMatch);
                    const std::size_t length =
                        kMinMatch + commonLength(data + i + kMinMatch,
                                                 data + i + kMinMatch - distance,
                                                 limit - kMinMatch);
                    block.addMatch(length, distance);
                    i += length;
                    continue;
                }
            }
            block.addLiteral(data[i]);
            ++i;
        }
        block.write(writer, data + blockStart, i - blockStart, i == size);
        blockStart = i;
    } while (i < size);
    return finish(writer, data, size, out);
}

std::size_t store(const uchar* data, std::size_t size, uchar* out) {
    BitWriter writer(putHeader(out));
    putStored(writer, data, size, true);
    return finish(writer, data, size, out);
}

} // namespace screen_deflate
