// First values, run codes, prediction and dequantisation of a meshlet's
// components, up to three at a time.
#include "codec/MeshletValueDecoder.h"

#include "codec/BitPacking.h"
#include "codec/RunCodes.h"
#include "codec/SymbolReader.h"
#include "platform/CompilerHints.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace Orvalo::QRV {

namespace {

    using Encoding::ComponentStreams;
    using Encoding::SymbolLookup;
    using Encoding::SymbolReader;

    constexpr size_t kLaneValues = MeshletDecodeScratch::kLaneValues;

    // Two value-table symbols, low part first, or three when wide; leaves
    // the window loaded.
    ORVALO_QRV_ALWAYS_INLINE uint32_t ReadWideOrNarrow(
        SymbolReader& reader, const SymbolLookup::Table& table, bool wide)
    {
        reader.Peek();
        const uint32_t low = reader.Decode(table, ComponentStreams::kValueTable);
        const uint32_t middle = reader.Decode(table, ComponentStreams::kValueTable);
        reader.Peek();
        const uint32_t high = wide ? reader.Decode(table, ComponentStreams::kValueTable) : 0;
        return low | middle << Encoding::kSymbolBits | high << (2 * Encoding::kSymbolBits);
    }

    // One component's run codes: its reader, its tables and how far its
    // values are read.
    struct RunLane {
        SymbolReader reader;
        SymbolLookup::Table runs;
        SymbolLookup::Table valueTable;
        uint32_t* values;
        uint32_t next; // the value the next run code starts at
        bool wide;
    };

    // One run code from values[next] on, which moves next on. A code of
    // several values writes values[next] to values[next + 3]: the entries
    // past its own values are overwritten by the next code or lie past the
    // end. kPeek loads the reader's window first; without it the window must
    // have been loaded one code before.
    template <bool kPeek> ORVALO_QRV_ALWAYS_INLINE void RunStep(RunLane& lane)
    {
        if constexpr (kPeek)
            lane.reader.Peek();
        const uint32_t code = lane.reader.Decode(lane.runs, ComponentStreams::kRunCodeTable);
        uint32_t* values = lane.values + lane.next;
        static_assert(Encoding::kRunCodePairTag == 1 && Encoding::kRunCodeQuadTag == 3);
        if ((code & 1u) == 0) [[likely]] {
            // One value, the common code on detailed meshes.
            uint32_t value = code >> 1;
            if (code == Encoding::kRunCodeEscape) [[unlikely]]
                value = ReadWideOrNarrow(lane.reader, lane.valueTable, lane.wide);
            values[0] = value;
            lane.next += 1;
            return;
        }
        // Low bits 01: two values of 5 bits; 11: four of 2 bits.
        const uint32_t quad = (code >> 1) & 1u;
        const uint32_t fieldMask = 31u ^ (28u * quad);
        values[0] = (code >> 2) & fieldMask;
        values[1] = (code >> (7 - 3 * quad)) & fieldMask;
        values[2] = (code >> 6) & 3u;
        values[3] = (code >> 8) & 3u;
        lane.next += 2 + 2 * quad;
    }

    ORVALO_QRV_ALWAYS_INLINE void FinishLane(RunLane& lane, uint32_t vertexCount)
    {
        while (lane.next < vertexCount)
            RunStep<true>(lane);
    }

    // The run codes of several components read side by side, two codes per
    // lane and window, while every lane has values left; then each to its
    // end. A lane that ends on the first code of a pair reads one code past
    // its end, into the slack of its values. Every lane is a separate local
    // of the caller and every helper is inlined, so that the readers stay in
    // registers.
    template <typename... Lanes> ORVALO_QRV_ALWAYS_INLINE void ReadRunCodes(uint32_t vertexCount, Lanes&... lanes)
    {
        while (((lanes.next < vertexCount) && ...)) {
            (RunStep<true>(lanes), ...);
            (RunStep<false>(lanes), ...);
        }
        (FinishLane(lanes, vertexCount), ...);
    }

    // Raw mode: two value-table symbols per value.
    ORVALO_QRV_ALWAYS_INLINE void ReadRawValues(SymbolReader& reader, uint32_t* values, uint32_t vertexCount)
    {
        const SymbolLookup::Table table = reader.Table(ComponentStreams::kValueTable);
        for (uint32_t i = 1; i < vertexCount; ++i) {
            reader.Peek();
            const uint32_t low = reader.Decode(table, ComponentStreams::kValueTable);
            const uint32_t high = reader.Decode(table, ComponentStreams::kValueTable);
            values[i] = low | high << Encoding::kSymbolBits;
        }
    }

    // Reads the lane's first value into values[0]: three symbols when wide;
    // otherwise two, with the raw flag in bit 21 of the combined value. True
    // when the other values are raw.
    ORVALO_QRV_ALWAYS_INLINE bool StartLane(RunLane& lane)
    {
        const uint32_t combined = ReadWideOrNarrow(lane.reader, lane.valueTable, lane.wide);
        uint32_t first = combined;
        bool raw = false;
        if (!lane.wide) {
            first = combined & ((1u << Encoding::kRawFlagBit) - 1);
            raw = ((combined >> Encoding::kRawFlagBit) & 1u) != 0;
        }
        lane.values[0] = ZigZagEncode(int32_t(first));
        return raw;
    }

    ORVALO_QRV_ALWAYS_INLINE RunLane MakeLane(const ValueLane& lane, uint32_t* values)
    {
        SymbolReader reader(*lane.streams, *lane.lookup, lane.startBit);
        const SymbolLookup::Table runs = reader.Table(ComponentStreams::kRunCodeTable);
        const SymbolLookup::Table valueTable = reader.Table(ComponentStreams::kValueTable);
        return { reader, runs, valueTable, values, 1, lane.dequant->wide };
    }

    // One lane on its own, raw or run-coded.
    ORVALO_QRV_ALWAYS_INLINE void ReadLane(RunLane& lane, bool raw, uint32_t vertexCount)
    {
        if (raw) {
            ReadRawValues(lane.reader, lane.values, vertexCount);
            return;
        }
        ReadRunCodes(vertexCount, lane);
    }

    // How the values of a group of lanes are written: all dequantised
    // floats (the common case), all integers, or mixed, lane by lane.
    enum class GroupKind { Float, Int, Mixed };

    // Undoes the prediction of K components in increasing vertex order (every
    // reference names an earlier vertex or the constant 0 of vertex V) and
    // writes the values, dequantised for a float component. Every field the
    // loop needs is copied into locals first: the stores through the output
    // pointers could otherwise alias them and force reloads.
    template <size_t K, bool kPreviousVertex, GroupKind kKind>
    void PredictAndWrite(const ValueLane* lanes, const std::array<uint32_t*, K>& laneValues, uint32_t vertexCount,
        const uint64_t* predictionRefs, uint32_t* decoded)
    {
        std::array<const uint32_t*, K> values;
        std::array<uint32_t*, K> target;
        std::array<uint64_t, K> stride;
        std::array<float, K> step, range, min;
        std::array<uint32_t, K> intMin;
        std::array<bool, K> isInt;
        std::array<uint32_t, K> last {};
#pragma GCC unroll 3
        for (size_t k = 0; k < K; ++k) {
            const ComponentDequant& dequant = *lanes[k].dequant;
            values[k] = laneValues[k];
            target[k] = lanes[k].target;
            stride[k] = lanes[k].stride;
            step[k] = dequant.step;
            range[k] = dequant.range;
            min[k] = dequant.min;
            intMin[k] = uint32_t(dequant.intMin);
            isInt[k] = lanes[k].isInt;
            decoded[size_t(vertexCount) * K + k] = 0;
        }
        for (uint32_t u = 0; u < vertexCount; ++u) {
            std::array<uint32_t, K> value;
            if constexpr (kPreviousVertex) {
#pragma GCC unroll 3
                for (size_t k = 0; k < K; ++k) {
                    last[k] += uint32_t(ZigZagDecode(values[k][u]));
                    value[k] = last[k];
                }
            } else {
                const uint64_t refs = predictionRefs[u];
                const uint32_t* p = decoded + (refs & 0xFFFFu) * K;
                const uint32_t* q = decoded + ((refs >> 16) & 0xFFFFu) * K;
                const uint32_t* r = decoded + (refs >> 32) * K;
#pragma GCC unroll 3
                for (size_t k = 0; k < K; ++k) {
                    value[k] = uint32_t(ZigZagDecode(values[k][u])) + p[k] + q[k] - r[k];
                    decoded[size_t(u) * K + k] = value[k];
                }
            }
#pragma GCC unroll 3
            for (size_t k = 0; k < K; ++k) {
                const bool writeInt = kKind == GroupKind::Int || (kKind == GroupKind::Mixed && isInt[k]);
                const uint32_t bits = writeInt
                    ? value[k] + intMin[k]
                    : std::bit_cast<uint32_t>((float(int32_t(value[k])) * step[k]) * range[k] + min[k]);
                *target[k] = bits;
                target[k] += stride[k];
            }
        }
    }

    template <size_t K, bool kPreviousVertex>
    void PredictAndWriteKind(const ValueLane* lanes, const std::array<uint32_t*, K>& values, uint32_t vertexCount,
        const uint64_t* predictionRefs, uint32_t* decoded)
    {
        size_t ints = 0;
        for (size_t k = 0; k < K; ++k)
            ints += lanes[k].isInt ? 1 : 0;
        if (ints == 0)
            PredictAndWrite<K, kPreviousVertex, GroupKind::Float>(lanes, values, vertexCount, predictionRefs, decoded);
        else if (ints == K)
            PredictAndWrite<K, kPreviousVertex, GroupKind::Int>(lanes, values, vertexCount, predictionRefs, decoded);
        else
            PredictAndWrite<K, kPreviousVertex, GroupKind::Mixed>(lanes, values, vertexCount, predictionRefs, decoded);
    }

    template <size_t K>
    void PredictAndWriteLanes(const ValueLane* lanes, const std::array<uint32_t*, K>& values, uint32_t vertexCount,
        bool previousVertex, MeshletDecodeScratch& scratch)
    {
        const uint64_t* predictionRefs = scratch.predictionRefs.data();
        uint32_t* decoded = scratch.decoded.data();
        if (previousVertex)
            PredictAndWriteKind<K, true>(lanes, values, vertexCount, predictionRefs, decoded);
        else
            PredictAndWriteKind<K, false>(lanes, values, vertexCount, predictionRefs, decoded);
    }

    uint32_t* LaneValues(MeshletDecodeScratch& scratch, size_t lane)
    {
        return scratch.values.data() + lane * kLaneValues;
    }

    void DecodeOneLane(const ValueLane* lanes, uint32_t vertexCount, bool previousVertex, MeshletDecodeScratch& scratch)
    {
        RunLane lane0 = MakeLane(lanes[0], LaneValues(scratch, 0));
        ReadLane(lane0, StartLane(lane0), vertexCount);
        PredictAndWriteLanes<1>(lanes, { lane0.values }, vertexCount, previousVertex, scratch);
    }

    void DecodeTwoLanes(
        const ValueLane* lanes, uint32_t vertexCount, bool previousVertex, MeshletDecodeScratch& scratch)
    {
        RunLane lane0 = MakeLane(lanes[0], LaneValues(scratch, 0));
        RunLane lane1 = MakeLane(lanes[1], LaneValues(scratch, 1));
        const bool raw0 = StartLane(lane0);
        const bool raw1 = StartLane(lane1);
        if (raw0 || raw1) {
            ReadLane(lane0, raw0, vertexCount);
            ReadLane(lane1, raw1, vertexCount);
        } else {
            ReadRunCodes(vertexCount, lane0, lane1);
        }
        PredictAndWriteLanes<2>(lanes, { lane0.values, lane1.values }, vertexCount, previousVertex, scratch);
    }

    void DecodeThreeLanes(
        const ValueLane* lanes, uint32_t vertexCount, bool previousVertex, MeshletDecodeScratch& scratch)
    {
        RunLane lane0 = MakeLane(lanes[0], LaneValues(scratch, 0));
        RunLane lane1 = MakeLane(lanes[1], LaneValues(scratch, 1));
        RunLane lane2 = MakeLane(lanes[2], LaneValues(scratch, 2));
        const bool raw0 = StartLane(lane0);
        const bool raw1 = StartLane(lane1);
        const bool raw2 = StartLane(lane2);
        if (raw0 || raw1 || raw2) {
            ReadLane(lane0, raw0, vertexCount);
            ReadLane(lane1, raw1, vertexCount);
            ReadLane(lane2, raw2, vertexCount);
        } else {
            ReadRunCodes(vertexCount, lane0, lane1, lane2);
        }
        PredictAndWriteLanes<3>(
            lanes, { lane0.values, lane1.values, lane2.values }, vertexCount, previousVertex, scratch);
    }

} // namespace

void DecodeMeshletValues(
    std::span<const ValueLane> lanes, uint32_t vertexCount, bool previousVertex, MeshletDecodeScratch& scratch)
{
    static_assert(MeshletDecodeScratch::kMaxLanes == 3);
    for (size_t first = 0; first < lanes.size(); first += MeshletDecodeScratch::kMaxLanes) {
        const ValueLane* group = lanes.data() + first;
        switch (std::min(lanes.size() - first, MeshletDecodeScratch::kMaxLanes)) {
        case 1:
            DecodeOneLane(group, vertexCount, previousVertex, scratch);
            break;
        case 2:
            DecodeTwoLanes(group, vertexCount, previousVertex, scratch);
            break;
        default:
            DecodeThreeLanes(group, vertexCount, previousVertex, scratch);
            break;
        }
    }
}

} // namespace Orvalo::QRV
