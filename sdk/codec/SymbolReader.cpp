// The general one-symbol read, and the sequential reader's set-up, reads near
// the end and fallback to the general read.
#include "codec/SymbolReader.h"

#include <algorithm>
#include <limits>

namespace Orvalo::QRV::Encoding {

namespace {

    constexpr uint32_t kExtraCodeBits = kMaxHuffmanCodeLength - kHuffmanLookupBits;
    constexpr uint32_t kPositionPastAll = std::numeric_limits<uint32_t>::max();

    uint32_t WordOrZero(const std::vector<uint32_t>& words, uint64_t index)
    {
        return index < words.size() ? words[index] : 0;
    }

    // The next `count` (1 to 32) bits at `position`, most significant first.
    uint32_t PeekBits(const std::vector<uint32_t>& words, uint32_t position, uint32_t count)
    {
        const uint64_t index = position / 32;
        const uint64_t pair = uint64_t(WordOrZero(words, index)) << 32 | WordOrZero(words, index + 1);
        return uint32_t((pair << (position % 32)) >> (64 - count));
    }

    // Saturates instead of wrapping, so a position that ran off keeps reading
    // padding and stays past the end.
    uint32_t Advance(uint32_t position, uint32_t bits)
    {
        return bits > kPositionPastAll - position ? kPositionPastAll : position + bits;
    }

    // Every entry is even, so every read through it takes the general path,
    // which reports the missing table the way ReadStreamSymbol does.
    constexpr uint32_t kGeneralPathLookup[kHuffmanLookupSize] = {};

    // Up to this many words, bit 0xFFFFFFFF and everything after it lie past
    // the end: a read at a saturated 32-bit position and one at the larger
    // position this reader keeps both see zeros.
    constexpr uint64_t kShortcutWordLimit = 0xFFFFFFFFu / 32;

} // namespace

uint32_t ReadStreamSymbol(const HuffmanStreamSet& streams, uint32_t& position, uint32_t table, uint32_t& length)
{
    const uint64_t lookupBase = uint64_t(table) * kHuffmanLookupSize;
    if (table >= streams.TableCount() || streams.lookupTables.size() < lookupBase + kHuffmanLookupSize) {
        length = 0;
        position = kPositionPastAll;
        return 0;
    }
    const uint32_t entry = streams.lookupTables[lookupBase + PeekBits(streams.bitstream, position, kHuffmanLookupBits)];
    if (entry & 1u) {
        length = (entry >> 1) & 0xFFu;
        position = Advance(position, length);
        return entry >> 9;
    }
    // A code longer than the lookup: continue down the tree from the inner
    // node the 12 bits reached, at most two more steps.
    position = Advance(position, kHuffmanLookupBits);
    length = kHuffmanLookupBits;
    const std::vector<uint32_t>& tree = streams.decodeTree;
    uint32_t node = entry >> 1;
    if (table >= tree.size() || table >= streams.nodeCounts.size() || node >= streams.nodeCounts[table]
        || uint64_t(tree[table]) + streams.nodeCounts[table] > tree.size()) {
        position = kPositionPastAll; // tables that do not belong together
        return 0;
    }
    uint32_t steps = 0;
    uint32_t symbol = 0;
    DecodeSymbol(
        tree, table, PeekBits(streams.bitstream, position, kExtraCodeBits), kExtraCodeBits, node, steps, symbol);
    position = Advance(position, steps);
    length += steps;
    return symbol;
}

SymbolReader::SymbolReader(const HuffmanStreamSet& set, uint32_t start)
    : streams(&set)
    , words(set.bitstream.data())
    , wordCount(set.bitstream.size())
    , pairLimit(set.bitstream.empty() ? 0 : set.bitstream.size() - 1)
    , position(start)
    , shortcut(wordCount <= kShortcutWordLimit)
{
    // Tables 0 to lookupCount - 1 have their lookup; the decode tree names
    // where each table's nodes begin in its first treeCount words.
    const uint64_t lookupCount
        = shortcut ? std::min<uint64_t>(set.TableCount(), set.lookupTables.size() / kHuffmanLookupSize) : 0;
    const std::vector<uint32_t>& tree = set.decodeTree;
    const uint64_t treeCount = std::min(tree.size(), set.nodeCounts.size());
    for (uint32_t t = 0; t < kMaxTables; ++t) {
        lookup[t] = kGeneralPathLookup;
        treeNodes[t] = tree.data();
        nodeLimit[t] = 0;
        if (t >= lookupCount)
            continue;
        lookup[t] = set.lookupTables.data() + uint64_t(t) * kHuffmanLookupSize;
        // A missing table reads as symbol 0 with the position past everything,
        // as a node outside a consistent tree does.
        if (t < treeCount && uint64_t(tree[t]) + set.nodeCounts[t] <= tree.size()) {
            treeNodes[t] = tree.data() + tree[t];
            nodeLimit[t] = set.nodeCounts[t];
        }
    }
}

uint64_t SymbolReader::PairOrZero(const uint32_t* words, uint64_t wordCount, uint64_t index)
{
    const uint64_t high = index < wordCount ? words[index] : 0u;
    const uint64_t low = index + 1 < wordCount ? words[index + 1] : 0u;
    return high << 32 | low;
}

SymbolReader::GeneralRead SymbolReader::ReadGeneral(const HuffmanStreamSet& streams, uint32_t position, uint32_t table)
{
    uint32_t length = 0;
    const uint32_t symbol = ReadStreamSymbol(streams, position, table, length);
    return { symbol, position };
}

} // namespace Orvalo::QRV::Encoding
