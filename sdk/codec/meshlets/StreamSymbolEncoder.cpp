// Symbol emission for one meshlet into the topology and component stream sets.
#include "codec/meshlets/StreamSymbolEncoder.h"

#include "codec/entropy/BitPacking.h"
#include "codec/entropy/RunCodes.h"

#include <cassert>

namespace Orvalo::QRV::Encoding {

namespace {

    // Byte j of a bitset, 0 past its last word.
    uint32_t BitsetByte(const std::vector<uint32_t>& bitset, uint64_t j)
    {
        // Bytes count from the low end of each word: j = 5 is bits 8 to 15 of word 1.
        const uint64_t word = j / 4;
        return word < bitset.size() ? (bitset[word] >> (8 * (j % 4))) & 0xFFu : 0u;
    }

    void AddBitsetBytes(
        TopologyStreams& streams, uint32_t table, const std::vector<uint32_t>& bitset, uint64_t byteCount)
    {
        // The number of symbols follows the caller's count, not the bitset's length, so it agrees
        // with the counts in the meshlet's header.
        for (uint64_t j = 0; j < byteCount; ++j) {
            AddTopologySymbol(streams, table, BitsetByte(bitset, j));
        }
    }

    // Run codes and escapes of values 1 to V - 1 (step shared by wide and narrow).
    void AddRunCodes(ComponentStreams& streams, const uint32_t* values, uint32_t vertexCount, bool wide)
    {
        uint32_t i = 1;
        while (i < vertexCount) {
            const uint32_t value = values[i];
            // The escape code goes first and the full value after it, the order in which RunStep
            // reads them back.
            if (value >= kRunCodeEscapeValue) {
                AddComponentSymbol(streams, ComponentStreams::kRunCodeTable, kRunCodeEscape);
                if (wide) {
                    AddValue36(streams, ComponentStreams::kValueTable, value);
                } else {
                    AddValue24(streams, ComponentStreams::kValueTable, value);
                }
                i += 1;
                continue;
            }
            uint32_t consumed = 0;
            AddComponentSymbol(
                streams, ComponentStreams::kRunCodeTable, PackSmallValues(values + i, vertexCount - i, consumed));
            // PackSmallValues took 1, 2 or 4 values and never more than remained, so i cannot pass
            // vertexCount.
            i += consumed;
        }
    }

    // Symbols the run codes of values 1 to V - 1 would take: an escape costs 3.
    uint64_t RunCodeSymbolCount(const uint32_t* values, uint32_t vertexCount)
    {
        uint64_t count = 0;
        uint32_t i = 1;
        while (i < vertexCount) {
            // These branches must mirror AddRunCodes, or the choice of raw mode rests on a wrong
            // count. Only narrow components are counted, hence one run code and two value symbols.
            if (values[i] >= kRunCodeEscapeValue) {
                count += 3;
                i += 1;
                continue;
            }
            uint32_t consumed = 0;
            PackSmallValues(values + i, vertexCount - i, consumed);
            count += 1;
            i += consumed;
        }
        return count;
    }

} // namespace

uint32_t PackSmallValues(const uint32_t* values, uint32_t remaining, uint32_t& consumed)
{
    assert(remaining > 0);
    const uint32_t a = values[0];
    // Four values are tried first because they save the most symbols; testing remaining first
    // keeps the reads inside the array. Values 1, 0, 2, 1 give 3 + 4 + 0 + 128 + 256 = 391.
    if (remaining >= 4 && a < kRunCodeQuadLimit && values[1] < kRunCodeQuadLimit && values[2] < kRunCodeQuadLimit
        && values[3] < kRunCodeQuadLimit) {
        consumed = 4;
        return kRunCodeQuadTag | a << 2 | values[1] << 4 | values[2] << 6 | values[3] << 8;
    }
    // The first value lands in bits 2 to 6 and the second in bits 7 to 11: 5 and 9 give (288 + 5)
    // * 4 + 1 = 1173.
    if (remaining >= 2 && a < kRunCodePairLimit && values[1] < kRunCodePairLimit) {
        consumed = 2;
        return ((values[1] << 5) | a) << 2 | kRunCodePairTag;
    }
    // The clear low bit marks a single value. Callers must have ruled out values that need an
    // escape.
    consumed = 1;
    return a * 2;
}

void EmitTopologySymbols(TopologyStreams& streams, const MeshletRecord& record)
{
    // Widened so that the rounding below cannot wrap.
    const uint64_t triangles = record.triangleCount;
    AddTopologySymbol(streams, TopologyStreams::kMarkerTable, 0);
    // The four counts share one table, so only their order tells them apart.
    AddTopologySymbol(streams, TopologyStreams::kHeaderTable, record.newVertexBitCount);
    AddTopologySymbol(streams, TopologyStreams::kHeaderTable, uint32_t(record.stripRefs.size()));
    AddTopologySymbol(streams, TopologyStreams::kHeaderTable, record.triangleCount);
    AddTopologySymbol(streams, TopologyStreams::kHeaderTable, record.vertexCount);
    // One flip and one restart bit per triangle after the first.
    AddBitsetBytes(streams, TopologyStreams::kFlipTable, record.flipBits, (triangles + 6) / 8);
    // This rounds triangles - 1 bits up to bytes without underflow at 0: 9 triangles take 1 byte,
    // 10 take 2.
    AddBitsetBytes(streams, TopologyStreams::kRestartTable, record.restartBits, (triangles + 6) / 8);
    AddBitsetBytes(
        streams, TopologyStreams::kNewVertexTable, record.newVertexBits, (uint64_t(record.newVertexBitCount) + 7) / 8);
    uint32_t previous = 0;
    for (uint32_t reference : record.stripRefs) {
        // The difference may wrap below zero; read as signed, it becomes a small code again.
        // References 7, 5 give differences 7, -2 and symbols 14, 3.
        AddTopologySymbol(streams, TopologyStreams::kStripReferenceTable, ZigZagEncode(int32_t(reference - previous)));
        previous = reference;
    }
}

void EmitComponentSymbols(ComponentStreams& streams, const ComponentStats& stats, const MeshletRecord& record,
    const uint32_t* residuals, uint32_t component, uint64_t componentMask)
{
    // Written before the early returns, so a meshlet without this component still adds its marker.
    AddComponentSymbol(streams, ComponentStreams::kMarkerTable, 0);
    if (((componentMask >> (component % 64)) & 1u) == 0) {
        return;
    }
    const uint32_t vertexCount = record.vertexCount;
    if (vertexCount == 0) {
        return;
    }
    // Residuals lie component after component: with 100 vertices, component 2 starts at 200.
    const uint32_t* values = residuals + uint64_t(component) * vertexCount;
    // The first value is stored without its zigzag form; StartLane applies that again after
    // reading.
    const uint32_t first = uint32_t(ZigZagDecode(values[0]));
    const bool wide = stats.bits > kWideComponentBits;
    if (wide) {
        // Wide components have no raw flag, so their run codes always follow.
        AddValue36(streams, ComponentStreams::kValueTable, first);
        AddRunCodes(streams, values, vertexCount, true);
        return;
    }

    // Raw mode when the run codes would take more than two symbols per value.
    const bool raw = RunCodeSymbolCount(values, vertexCount) > 2 * (uint64_t(vertexCount) - 1);
    // Four vertices whose last three values all escape cost 9 symbols against 6, so raw wins. A
    // single vertex compares 0 with 0 and stays run-coded.
    const uint32_t flagged = first | uint32_t(raw) << kRawFlagBit;
    // Two symbols cannot hold this value. The component is left with its marker alone, and
    // overflow records the failure.
    if (HighestSetBit(flagged) >= 2 * kSymbolBits) {
        streams.overflow = 1;
        return;
    }
    // Low part first, as ReadWideOrNarrow joins them.
    AddComponentSymbol(streams, ComponentStreams::kValueTable, first & kSymbolMask);
    AddComponentSymbol(streams, ComponentStreams::kValueTable, (flagged >> kSymbolBits) & kSymbolMask);
    if (!raw) {
        AddRunCodes(streams, values, vertexCount, false);
        return;
    }
    // No run codes here: ReadRawValues takes two value-table symbols for each value, small or
    // large.
    for (uint32_t i = 1; i < vertexCount; ++i) {
        AddValue24(streams, ComponentStreams::kValueTable, values[i]);
    }
}

} // namespace Orvalo::QRV::Encoding
