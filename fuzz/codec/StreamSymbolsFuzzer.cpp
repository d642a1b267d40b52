// A stream set rebuilt as a reader rebuilds it from a frame (code-table blob, decode tree,
// lookup tables, bitstream), then the symbol readers over an arbitrary bitstream: single
// symbols of every table, strip bytes, and run-coded component values.
//
// Input: byte 0 bit 0 picks the component set (else topology), bit 1 raw and bit 2 wide
// values; bytes 1 and 2 a count (symbols, bytes and vertices to read, little-endian);
// byte 3 ignored; bytes 4 to 7 the blob's word count; the blob's words; the bitstream's.
#include "../support/FuzzTarget.h"

#include "codec/entropy/HuffmanCodeTable.h"
#include "codec/entropy/StreamSymbolDecoder.h"
#include "codec/meshlets/StreamSymbolEncoder.h"

#include <algorithm>

using namespace Orvalo::QRV::Encoding;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr size_t kParameterBytes = 8;
constexpr uint32_t kComponentFlag = 1;
constexpr uint32_t kRawFlag = 2;
constexpr uint32_t kWideFlag = 4;

// False when the blob is refused, as a reader refuses the frame.
bool Rebuild(HuffmanStreamSet& streams, std::span<const uint32_t> blob, const MarkerTables& uncoded,
    std::vector<uint32_t> bitstream)
{
    if (!ReadCodeTable(blob, streams.TableCount(), uncoded, streams.codeLengths))
        return false;
    streams.decodeTree = BuildDecodeTree(streams.codeLengths, streams.nodeCounts);
    streams.lookupTables = BuildLookupTables(streams.decodeTree, streams.nodeCounts, streams.TableCount());
    streams.bitstream = std::move(bitstream);
    return true;
}

// Symbols of a table with a code come from that code; positions only move forward.
void CheckSymbol(uint32_t symbol, uint32_t length, uint32_t before, uint32_t after)
{
    ORVALO_QRV_FUZZ_CHECK(symbol < kHuffmanSymbolCount);
    ORVALO_QRV_FUZZ_CHECK(length <= kMaxHuffmanCodeLength);
    ORVALO_QRV_FUZZ_CHECK(after >= before);
}

void ReadTopology(const TopologyStreams& streams, uint32_t count)
{
    uint32_t position = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        const uint32_t before = position;
        const uint32_t symbol = ReadTopologySymbol(streams, position, i % TopologyStreams::kTableCount, length);
        CheckSymbol(symbol, length, before, position);
    }
    std::vector<uint32_t> bitset;
    ReadTopologyBytes(streams, position, TopologyStreams::kFlipTable, count, bitset);
    ORVALO_QRV_FUZZ_CHECK(bitset.size() == (uint64_t(count) + 3) / 4);
    (void)StreamReadPastEnd(streams, position);
}

void ReadComponents(const ComponentStreams& streams, uint32_t count, bool raw, bool wide)
{
    uint32_t position = 0;
    std::vector<uint32_t> values(size_t(count) + 3, 0);
    ReadComponentValues(streams, position, raw, wide, count, values.data());
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        const uint32_t before = position;
        const uint32_t symbol = ReadComponentSymbol(streams, position, i % ComponentStreams::kTableCount, length);
        CheckSymbol(symbol, length, before, position);
    }
    (void)ReadValue36(streams, position, ComponentStreams::kValueTable);
    (void)StreamReadPastEnd(streams, position);
}

FuzzSeed Seed(
    std::string name, uint8_t flags, uint16_t count, const HuffmanStreamSet& streams, const MarkerTables& uncoded)
{
    const HuffmanCodeTables blob = WriteCodeTable(streams.codeLengths, uncoded);
    const uint32_t blobWords = uint32_t(blob.size());
    FuzzSeed seed { std::move(name),
        { flags, uint8_t(count), uint8_t(count >> 8), 0, uint8_t(blobWords), uint8_t(blobWords >> 8), 0, 0 } };
    AppendWords(blob, seed.bytes);
    AppendWords(streams.bitstream, seed.bytes);
    return seed;
}

Orvalo::QRV::MeshletRecord Meshlet(uint32_t triangles, uint32_t vertices, uint32_t salt)
{
    Orvalo::QRV::MeshletRecord record;
    record.triangleCount = triangles;
    record.vertexCount = vertices;
    record.newVertexBitCount = vertices + 1;
    record.stripRefs = { salt % 7, 0, salt % 3 + 1 };
    record.flipBits.assign((triangles + 30) / 32, 0x1A5u * salt);
    record.restartBits.assign((triangles + 30) / 32, 0x2u << (salt % 8));
    record.newVertexBits.assign((record.newVertexBitCount + 31) / 32, 0x0F0F0F0Fu ^ salt);
    return record;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    TopologyStreams topology;
    for (uint32_t m = 0; m < 6; ++m)
        EmitTopologySymbols(topology, Meshlet(20 + 7 * m, 14 + 5 * m, m + 1));
    EncodeTopologyStreams(topology);

    // Run codes of small values, a few escapes and their 24- and 36-bit values.
    ComponentStreams component;
    for (uint32_t i = 0; i < 300; ++i) {
        uint32_t consumed = 0;
        const uint32_t small[4] = { i % 4, (i / 4) % 4, 1, (i * 7) % 4 };
        AddComponentSymbol(
            component, ComponentStreams::kRunCodeTable, i % 9 == 0 ? 4094 : PackSmallValues(small, 4, consumed));
        if (i % 9 == 0)
            AddValue36(component, ComponentStreams::kValueTable, i * 0x01234567u);
        else if (i % 5 == 0)
            AddValue24(component, ComponentStreams::kValueTable, i * 4099u);
    }
    EncodeComponentStreams(component);

    return {
        Seed("topology", 0, 120, topology, kTopologyUncodedTables),
        Seed("component_runs", kComponentFlag, 200, component, kComponentMarkerTablesCopy),
        Seed("component_wide", kComponentFlag | kWideFlag, 200, component, kComponentMarkerTablesCopy),
        Seed("component_raw", kComponentFlag | kRawFlag, 60, component, kComponentMarkerTablesCopy),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kParameterBytes)
        return 0;
    const uint32_t flags = data[0];
    const uint32_t count = uint32_t(data[1]) | (uint32_t(data[2]) << 8);
    const uint64_t blobWords
        = uint64_t(data[4]) | (uint64_t(data[5]) << 8) | (uint64_t(data[6]) << 16) | (uint64_t(data[7]) << 24);
    const std::vector<uint32_t> words = LoadWords(data + kParameterBytes, size - kParameterBytes);
    const size_t split = size_t(std::min<uint64_t>(blobWords, words.size()));
    const std::span<const uint32_t> blob(words.data(), split);
    std::vector<uint32_t> bitstream(words.begin() + split, words.end());

    if (flags & kComponentFlag) {
        ComponentStreams streams;
        if (Rebuild(streams, blob, kComponentMarkerTablesCopy, std::move(bitstream)))
            ReadComponents(streams, count, (flags & kRawFlag) != 0, (flags & kWideFlag) != 0);
    } else {
        TopologyStreams streams;
        if (Rebuild(streams, blob, kTopologyUncodedTables, std::move(bitstream)))
            ReadTopology(streams, count);
    }
    return 0;
}
