// Symbol readers over coded stream sets: strip bytes and run-coded component
// values.
#include "codec/entropy/StreamSymbolDecoder.h"

#include "codec/entropy/RunCodes.h"

namespace Orvalo::QRV::Encoding {

namespace {

    // Reads one symbol after the other at a position.
    struct PositionReader {
        const HuffmanStreamSet& streams;
        // A reference, so each read moves the caller's own position and successive reads continue
        // where the last one stopped.
        uint32_t& position;

        uint32_t Read(uint32_t table)
        {
            uint32_t length = 0;
            return ReadStreamSymbol(streams, position, table, length);
        }
    };

    // Two or three value-table symbols, low part first.
    uint32_t ReadValue24(PositionReader& reader)
    {
        // Separate statements fix the read order; inside one expression the compiler could
        // evaluate the two reads in either order and swap the halves.
        const uint32_t low = reader.Read(ComponentStreams::kValueTable);
        const uint32_t high = reader.Read(ComponentStreams::kValueTable);
        return low | high << kSymbolBits;
    }

    uint32_t ReadValue36(PositionReader& reader)
    {
        const uint32_t s0 = reader.Read(ComponentStreams::kValueTable);
        const uint32_t s1 = reader.Read(ComponentStreams::kValueTable);
        const uint32_t s2 = reader.Read(ComponentStreams::kValueTable);
        // The third symbol lands at bit 24, so only its low 8 bits survive in 32 bits; AddValue36
        // writes value >> 24 there, which is at most 255.
        return s0 | s1 << kSymbolBits | s2 << (2 * kSymbolBits);
    }

} // namespace

uint32_t ReadTopologySymbol(const TopologyStreams& streams, uint32_t& position, uint32_t table, uint32_t& length)
{
    return ReadStreamSymbol(streams, position, table, length);
}

uint32_t ReadComponentSymbol(const ComponentStreams& streams, uint32_t& position, uint32_t table, uint32_t& length)
{
    return ReadStreamSymbol(streams, position, table, length);
}

bool ReadTopologyBytes(const TopologyStreams& streams, uint32_t& position, uint32_t table, uint64_t byteCount,
    std::vector<uint32_t>& bitset)
{
    // Rounds up to whole words, so 5 bytes take 2. The zero fill matters because bytes are ORed in
    // below and the unused top bytes must stay clear.
    bitset.assign(size_t((byteCount + 3) / 4), 0);
    uint32_t length = 0;
    for (uint64_t j = 0; j < byteCount; ++j) {
        const uint32_t symbol = ReadStreamSymbol(streams, position, table, length);
        // Symbols can have 12 bits, and a larger one would spill into the next byte. On failure
        // the bytes before it stay in the bitset and the position has already moved on.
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
    const uint32_t s0 = ReadStreamSymbol(streams, position, table, length);
    const uint32_t s1 = ReadStreamSymbol(streams, position, table, length);
    const uint32_t s2 = ReadStreamSymbol(streams, position, table, length);
    return s0 | s1 << kSymbolBits | s2 << (2 * kSymbolBits);
}

void ReadComponentValues(
    const ComponentStreams& streams, uint32_t& position, bool raw, bool wide, uint32_t vertexCount, uint32_t* values)
{
    PositionReader reader { streams, position };
    if (raw) {
        // With a vertexCount of 0 or 1 nothing is read, here or in the run-code loop.
        for (uint32_t i = 1; i < vertexCount; ++i) {
            values[i] = ReadValue24(reader);
        }
        return;
    }
    uint32_t i = 1;
    // Every branch advances i by at least one, so the loop ends even when the stream has run into
    // zero padding.
    while (i < vertexCount) {
        const uint32_t code = reader.Read(ComponentStreams::kRunCodeTable);
        // Low bit 0: one value (the common code on detailed meshes), else a quad or a pair.
        if ((code & 1u) == 0) {
            uint32_t value = code >> 1;
            // Only code 4094 gives 2047 here; a real value of 2047 therefore has to come through
            // the escape too.
            if (value == kRunCodeEscapeValue) {
                value = wide ? ReadValue36(reader) : ReadValue24(reader);
            }
            values[i] = value;
            i += 1;
        } else if ((code & 3u) == kRunCodeQuadTag) {
            // i < vertexCount, so i + 3 stays within the V + 3 entries.
            values[i] = (code >> 2) & 3u;
            // Code 807 gives 1, 2, 0, 3.
            values[i + 1] = (code >> 4) & 3u;
            values[i + 2] = (code >> 6) & 3u;
            values[i + 3] = (code >> 8) & 3u;
            i += 4;
        } else {
            static_assert(kRunCodePairTag == 1 && kRunCodeQuadTag == 3);
            // Bit 0 is set and the quad tag is ruled out, so the tag is 01. Code 1173 gives 5,
            // then 9.
            values[i] = (code >> 2) & 31u;
            values[i + 1] = (code >> 7) & 31u;
            i += 2;
        }
    }
}

bool StreamReadPastEnd(const HuffmanStreamSet& streams, uint32_t position)
{
    // Measured in whole words, including the spare one the encoder appends: 40 coded bits make 3
    // words, so positions up to 96 pass.
    return uint64_t(position) > uint64_t(streams.bitstream.size()) * 32;
}

} // namespace Orvalo::QRV::Encoding
