// Sequential symbol reader: set-up, reads near the end and the general path.
#include "codec/SymbolReader.h"

#include <algorithm>

namespace Orvalo::QRV::Encoding {

namespace {

    // Every entry is even, so every read through it takes the general path,
    // which reports the missing table the way ReadStreamSymbol does.
    constexpr uint32_t kGeneralPathLookup[kHuffmanLookupSize] = {};

    // Up to this many words, bit 0xFFFFFFFF and everything after it lie past
    // the end: a read at a saturated 32-bit position and one at the larger
    // position this reader keeps both see zeros.
    constexpr uint64_t kShortcutWordLimit = 0xFFFFFFFFu / 32;

} // namespace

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
