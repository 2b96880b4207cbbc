#include "png/huffman_lengths.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>
#include <vector>

namespace huffman {
namespace {

// Minimum-redundancy code lengths, in place (Moffat and Katajainen): weights holds the symbols'
// frequencies sorted ascending (at least two, their total below 2^32) and leaves with each one's
// code length.
void minimumRedundancyLengths(std::vector<std::uint32_t>& weights) {
    const int n = int(weights.size());
    auto& a = weights;
    // Huffman's merging of the two lightest, leaves taken from the front and merged nodes kept
    // in the slots the leaves left: each node's weight, then the index of its parent.
    a[0] += a[1];
    int root = 0;
    int leaf = 2;
    for (int next = 1; next < n - 1; ++next) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = std::uint32_t(next);
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = std::uint32_t(next);
        } else {
            a[next] += a[leaf++];
        }
    }
    // Each merged node's depth from its parent's, root first.
    a[n - 2] = 0;
    for (int next = n - 3; next >= 0; --next)
        a[next] = a[a[next]] + 1;
    // The leaves' depths, level by level: the slots of a level not taken by merged nodes are
    // leaves, given to the symbols from the heaviest down.
    int available = 1;
    int used = 0;
    std::uint32_t depth = 0;
    root = n - 2;
    int next = n - 1;
    while (available > 0) {
        while (root >= 0 && a[root] == depth) {
            ++used;
            --root;
        }
        while (available > used) {
            a[next--] = depth;
            --available;
        }
        available = 2 * used;
        ++depth;
        used = 0;
    }
}

} // namespace

void codeLengths(const std::uint32_t* frequencies, int symbols, int maxBits,
                 unsigned char* lengths) {
    // More symbols than 2^maxBits cannot all have a code: the cut below would drop some.
    if (maxBits < 1 || maxBits > 15 || symbols < 0 || symbols > 1 << maxBits)
        throw std::invalid_argument(
            "huffman::codeLengths: maxBits not 1 to 15, or more symbols than 2^maxBits");
    std::fill(lengths, lengths + symbols, static_cast<unsigned char>(0));
    std::vector<std::pair<std::uint32_t, int>> used;
    std::uint64_t total = 0;
    for (int symbol = 0; symbol < symbols; ++symbol) {
        if (frequencies[symbol])
            used.emplace_back(frequencies[symbol], symbol);
        total += frequencies[symbol];
    }
    if (total >> 32) // the merged weights would wrap
        throw std::invalid_argument("huffman::codeLengths: frequencies total 2^32 or more");
    if (used.empty())
        return;
    if (used.size() == 1) {
        lengths[used.front().second] = 1;
        return;
    }
    std::sort(used.begin(), used.end());
    std::vector<std::uint32_t> depths(used.size());
    for (std::size_t i = 0; i < used.size(); ++i)
        depths[i] = used[i].first;
    minimumRedundancyLengths(depths);

    // Only the number of codes of each length matters: the symbols are given lengths by rank
    // at the end. Codes longer than maxBits are cut to it, which overfills the code space
    // (counted in codes of maxBits bits: a code of b bits takes 2^(maxBits - b) of 2^maxBits).
    // Each round takes one code off level maxBits and hangs it beside the longest shorter code,
    // which moves one level down to make room: its one slot at level b becomes two at b + 1, so
    // the space in use shrinks by exactly one, and the rounds stop when it is full. There is
    // always such a shorter code while the space is overfull: the number of codes stays what it
    // was, and all of them at maxBits would fill at most 2^maxBits (symbols <= 2^maxBits).
    std::array<int, 64> count{};
    for (const std::uint32_t depth : depths)
        ++count[std::min<std::size_t>(depth, count.size() - 1)];
    for (std::size_t bits = std::size_t(maxBits) + 1; bits < count.size(); ++bits) {
        count[std::size_t(maxBits)] += count[bits];
        count[bits] = 0;
    }
    std::uint64_t space = 0;
    for (int bits = 1; bits <= maxBits; ++bits)
        space += std::uint64_t(count[std::size_t(bits)]) << (maxBits - bits);
    while (space > (std::uint64_t(1) << maxBits)) {
        --count[std::size_t(maxBits)];
        for (int bits = maxBits - 1; bits > 0; --bits) {
            if (count[std::size_t(bits)]) {
                --count[std::size_t(bits)];
                count[std::size_t(bits) + 1] += 2;
                break;
            }
        }
        --space;
    }
    // The rarest symbols take the longest codes.
    std::size_t i = 0;
    for (int bits = maxBits; bits > 0; --bits)
        for (int k = 0; k < count[std::size_t(bits)]; ++k)
            lengths[used[i++].second] = static_cast<unsigned char>(bits);
}

} // namespace huffman
