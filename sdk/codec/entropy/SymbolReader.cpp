// The general one-symbol read, which the sequential reader falls back to.
#include "codec/entropy/SymbolReader.h"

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
