// Symbol readers over coded stream sets: 12-bit lookup, tree steps for the
// longer codes, strip bytes and run-coded component values.
#include "codec/StreamSymbolDecoder.h"

#include "codec/RunCodes.h"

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

    uint32_t ReadSymbol(const HuffmanStreamSet& streams, uint32_t& position, uint32_t table, uint32_t& length)
    {
        const uint64_t lookupBase = uint64_t(table) * kHuffmanLookupSize;
        if (table >= streams.TableCount() || streams.lookupTables.size() < lookupBase + kHuffmanLookupSize) {
            length = 0;
            position = kPositionPastAll;
            return 0;
        }
        const uint32_t entry
            = streams.lookupTables[lookupBase + PeekBits(streams.bitstream, position, kHuffmanLookupBits)];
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

    uint32_t ReadValue24(const ComponentStreams& streams, uint32_t& position, uint32_t table)
    {
        uint32_t length = 0;
        const uint32_t low = ReadSymbol(streams, position, table, length);
        const uint32_t high = ReadSymbol(streams, position, table, length);
        return low | high << kSymbolBits;
    }

} // namespace

uint32_t ReadTopologySymbol(const TopologyStreams& streams, uint32_t& position, uint32_t table, uint32_t& length)
{
    return ReadSymbol(streams, position, table, length);
}

uint32_t ReadComponentSymbol(const ComponentStreams& streams, uint32_t& position, uint32_t table, uint32_t& length)
{
    return ReadSymbol(streams, position, table, length);
}

bool ReadTopologyBytes(const TopologyStreams& streams, uint32_t& position, uint32_t table, uint64_t byteCount,
    std::vector<uint32_t>& bitset)
{
    bitset.assign(size_t((byteCount + 3) / 4), 0);
    uint32_t length = 0;
    for (uint64_t j = 0; j < byteCount; ++j) {
        const uint32_t symbol = ReadSymbol(streams, position, table, length);
        if (symbol > 0xFFu) {
            return false;
        }
        bitset[j / 4] |= symbol << (8 * (j % 4));
    }
    return true;
}

uint32_t ReadValue36(const ComponentStreams& streams, uint32_t& position, uint32_t table)
{
    uint32_t length = 0;
    const uint32_t s0 = ReadSymbol(streams, position, table, length);
    const uint32_t s1 = ReadSymbol(streams, position, table, length);
    const uint32_t s2 = ReadSymbol(streams, position, table, length);
    return s0 | s1 << kSymbolBits | s2 << (2 * kSymbolBits);
}

void ReadComponentValues(
    const ComponentStreams& streams, uint32_t& position, bool raw, bool wide, uint32_t vertexCount, uint32_t* values)
{
    constexpr uint32_t kRuns = ComponentStreams::kRunCodeTable;
    constexpr uint32_t kValues = ComponentStreams::kValueTable;
    if (raw) {
        for (uint32_t i = 1; i < vertexCount; ++i) {
            values[i] = ReadValue24(streams, position, kValues);
        }
        return;
    }
    uint32_t length = 0;
    uint32_t i = 1;
    while (i < vertexCount) {
        const uint32_t code = ReadSymbol(streams, position, kRuns, length);
        if ((code & 3u) == kRunCodeQuadTag) {
            // i < vertexCount, so i + 3 stays within the V + 3 entries.
            values[i] = (code >> 2) & 3u;
            values[i + 1] = (code >> 4) & 3u;
            values[i + 2] = (code >> 6) & 3u;
            values[i + 3] = (code >> 8) & 3u;
            i += 4;
        } else if ((code & 3u) == kRunCodePairTag) {
            values[i] = (code >> 2) & 31u;
            values[i + 1] = (code >> 7) & 31u;
            i += 2;
        } else {
            uint32_t value = code >> 1;
            if (value == kRunCodeEscapeValue) {
                value = wide ? ReadValue36(streams, position, kValues) : ReadValue24(streams, position, kValues);
            }
            values[i] = value;
            i += 1;
        }
    }
}

bool StreamReadPastEnd(const HuffmanStreamSet& streams, uint32_t position)
{
    return uint64_t(position) > uint64_t(streams.bitstream.size()) * 32;
}

} // namespace Orvalo::QRV::Encoding
