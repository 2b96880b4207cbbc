#include "png/huffman_lengths.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace huffman {
namespace {

// Minimum-redundancy code lengths, in place (Moffat and Katajainen): weights holds the symbols'
// frequencies sorted ascending and leaves with each one's code length.
void minimumRedundancyLengths(std::vector<std::uint32_t>& weights) {
    const int n = int(weights.size());
    auto& a = weights;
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
    a[n - 2] = 0;
    for (int next = n - 3; next >= 0; --next)
        a[next] = a[a[next]] + 1;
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
    std::fill(lengths, lengths + symbols, static_cast<unsigned char>(0));
    std::vector<std::pair<std::uint32_t, int>> used;
    for (int symbol = 0; symbol < symbols; ++symbol)
        if (frequencies[symbol])
            used.emplace_back(frequencies[symbol], symbol);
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

    // Codes longer than maxBits are cut to it; the code space this overfills is won back by
    // moving codes one level down, each move freeing one slot at the deepest level.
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
