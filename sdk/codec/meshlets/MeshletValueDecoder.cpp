// First values, run codes, prediction and dequantisation of a meshlet's
// components, up to three at a time.
#include "codec/meshlets/MeshletValueDecoder.h"

#include "codec/entropy/BitPacking.h"
#include "codec/entropy/RunCodes.h"
#include "codec/entropy/SymbolReader.h"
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

    // Values of vertex u are kept at u * kValueStride + lane, so that the
    // prediction loads every lane of a vertex at once.
    constexpr size_t kValueStride = MeshletDecodeScratch::kValueStride;

    // Bits one component of a meshlet reads at most: a first value of three
    // symbols, and per value a run code and three escaped symbols, one run
    // code more when its lane reads past its end, all at most 14 bits.
    uint64_t LaneBits(uint32_t vertexCount)
    {
        return 3 * Encoding::kMaxHuffmanCodeLength + (uint64_t(vertexCount) + 1) * 4 * Encoding::kMaxHuffmanCodeLength;
    }

    // One component's run codes: its reader, its tables and how far its
    // values are read. Every lane of a group writes at its own offset within
    // a vertex's values, so that all of them end at the same address.
    struct RunLane {
        SymbolReader reader;
        const uint16_t* runHead; // the head of source->runs
        const LaneSource* source;
        uint32_t* values; // the lane's value of vertex 0
        uint32_t* out; // where the next run code's first value goes
        bool raw = false; // two value-table symbols per value instead of run codes
    };

    // One run code from out on, which moves out on. A code of several values
    // writes the values of four vertices: the entries past its own values
    // are overwritten by the next code or lie past the end. kPeek loads the
    // reader's window first; without it the window must have been loaded one
    // code before.
    template <bool kPeek, bool kChecked> ORVALO_QRV_ALWAYS_INLINE void RunStep(RunLane& lane)
    {
        if constexpr (kPeek)
            lane.reader.Peek<kChecked>();
        const uint32_t code = lane.reader.Decode(lane.runHead, lane.source->runs, ComponentStreams::kRunCodeTable);
        uint32_t* values = lane.out;
        static_assert(Encoding::kRunCodePairTag == 1 && Encoding::kRunCodeQuadTag == 3);
        if ((code & 1u) == 0) [[likely]] {
            // One value, the common code on detailed meshes.
            uint32_t value = code >> 1;
            if (code == Encoding::kRunCodeEscape) [[unlikely]]
                value = ReadWideOrNarrow(lane.reader, lane.source->values, lane.source->dequant.wide);
            values[0] = value;
            lane.out += kValueStride;
            return;
        }
        // Low bits 01: two values of 5 bits; 11: four of 2 bits.
        const uint32_t quad = (code >> 1) & 1u;
        const uint32_t fieldMask = 31u ^ (28u * quad);
        values[0] = (code >> 2) & fieldMask;
        values[kValueStride] = (code >> (7 - 3 * quad)) & fieldMask;
        values[2 * kValueStride] = (code >> 6) & 3u;
        values[3 * kValueStride] = (code >> 8) & 3u;
        lane.out += (2 + 2 * quad) * kValueStride;
    }

    template <bool kChecked> ORVALO_QRV_ALWAYS_INLINE void FinishLane(RunLane& lane, const uint32_t* end)
    {
        while (lane.out < end)
            RunStep<true, kChecked>(lane);
    }

    // The run codes of several components read side by side, two codes per
    // lane and window, while every lane has values left; then each to its
    // end. The topology lane reads two of its symbols along with them while
    // it has any. A lane that ends on the first code of a pair reads one
    // code past its end, into the slack of its values. Every lane is a
    // separate local of the caller and every helper is inlined, so that the
    // readers stay in registers.
    template <bool kChecked, typename... Lanes>
    ORVALO_QRV_ALWAYS_INLINE void ReadRunCodes(const uint32_t* end, TopologyLane& topology, Lanes&... lanes)
    {
        while (((lanes.out < end) && ...)) {
            topology.Step<true, kChecked>();
            (RunStep<true, kChecked>(lanes), ...);
            topology.Step<false, kChecked>();
            (RunStep<false, kChecked>(lanes), ...);
        }
        (FinishLane<kChecked>(lanes, end), ...);
    }

    // Raw mode: two value-table symbols per value.
    ORVALO_QRV_ALWAYS_INLINE void ReadRawValues(
        SymbolReader& reader, const SymbolLookup::Table& table, uint32_t* values, uint32_t vertexCount)
    {
        for (uint32_t i = 1; i < vertexCount; ++i) {
            reader.Peek();
            const uint32_t low = reader.Decode(table, ComponentStreams::kValueTable);
            const uint32_t high = reader.Decode(table, ComponentStreams::kValueTable);
            values[i * kValueStride] = low | high << Encoding::kSymbolBits;
        }
    }

    // Reads the lane's first value into values[0]: three symbols when wide;
    // otherwise two, with the raw flag in bit 21 of the combined value. True
    // when the other values are raw.
    ORVALO_QRV_ALWAYS_INLINE bool StartLane(RunLane& lane)
    {
        const bool wide = lane.source->dequant.wide;
        const uint32_t combined = ReadWideOrNarrow(lane.reader, lane.source->values, wide);
        uint32_t first = combined;
        if (!wide) {
            first = combined & ((1u << Encoding::kRawFlagBit) - 1);
            lane.raw = ((combined >> Encoding::kRawFlagBit) & 1u) != 0;
        }
        lane.values[0] = ZigZagEncode(int32_t(first));
        return lane.raw;
    }

    ORVALO_QRV_ALWAYS_INLINE RunLane MakeLane(const ValueLane& lane, uint32_t* values)
    {
        return { SymbolReader(*lane.source->streams, lane.startBit), lane.source->runs.head, lane.source, values,
            values + kValueStride };
    }

    // True when the lane may read without checks (see SymbolReader::Peek).
    bool Unchecked(const ValueLane& lane, uint32_t vertexCount)
    {
        const LaneSource& source = *lane.source;
        return source.runs.exact && source.values.exact
            && SymbolReader::Spans(*source.streams, lane.startBit, LaneBits(vertexCount));
    }

    // One lane on its own, raw or run-coded.
    ORVALO_QRV_ALWAYS_INLINE void ReadLane(RunLane& lane, uint32_t vertexCount, const uint32_t* end)
    {
        if (lane.raw)
            ReadRawValues(lane.reader, lane.source->values, lane.values, vertexCount);
        else
            FinishLane<true>(lane, end);
    }

    // How the values of a group of lanes are written: all dequantised
    // floats (the common case), all integers, or mixed, lane by lane.
    enum class GroupKind { Float, Int, Mixed };

    // Four lanes side by side, one vertex at a time: the prediction, the
    // integer offset and the dequantisation of every lane are one vector
    // operation each. Lanes past K compute what nobody writes. The float
    // operations are the scalar ones lane by lane, in the same order and
    // precision, so the results are the same bits.
    using U32x4 = uint32_t __attribute__((vector_size(16)));
    using I32x4 = int32_t __attribute__((vector_size(16)));
    using F32x4 = float __attribute__((vector_size(16)));
    static_assert(kValueStride == 4);

    ORVALO_QRV_ALWAYS_INLINE U32x4 LoadVertex(const uint32_t* values)
    {
        U32x4 vertex;
        std::memcpy(&vertex, values, sizeof(vertex));
        return vertex;
    }

    // Undoes the prediction of K lanes in increasing vertex order (every
    // reference names an earlier vertex or the constant 0 of vertex V) and
    // writes the values, dequantised for a float component. Every field the
    // loop needs is copied into locals first: the stores through the output
    // pointers could otherwise alias them and force reloads.
    template <size_t K, bool kPreviousVertex, GroupKind kKind>
    void PredictAndWrite(const ValueLane* lanes, const uint32_t* values, uint32_t vertexCount,
        const uint64_t* predictionRefs, uint32_t* decoded)
    {
        std::array<uint32_t*, K> target;
        std::array<uint64_t, K> stride;
        F32x4 step {}, range {}, min {};
        U32x4 intMin {}, intLanes {};
#pragma GCC unroll 3
        for (size_t k = 0; k < K; ++k) {
            const ComponentDequant& dequant = lanes[k].source->dequant;
            target[k] = lanes[k].target;
            stride[k] = lanes[k].source->stride;
            step[k] = dequant.step;
            range[k] = dequant.range;
            min[k] = dequant.min;
            intMin[k] = uint32_t(dequant.intMin);
            intLanes[k] = lanes[k].source->isInt ? ~0u : 0u;
        }
        const U32x4 zero {};
        std::memcpy(decoded + size_t(vertexCount) * kValueStride, &zero, sizeof(zero));
        U32x4 last {};
        for (uint32_t u = 0; u < vertexCount; ++u) {
            const U32x4 code = LoadVertex(values + size_t(u) * kValueStride);
            const U32x4 residual = (code >> 1) ^ (0u - (code & 1u));
            U32x4 value;
            if constexpr (kPreviousVertex) {
                last += residual;
                value = last;
            } else {
                const uint64_t refs = predictionRefs[u];
                value = residual + LoadVertex(decoded + (refs & 0xFFFFu) * kValueStride)
                    + LoadVertex(decoded + ((refs >> 16) & 0xFFFFu) * kValueStride)
                    - LoadVertex(decoded + (refs >> 32) * kValueStride);
                std::memcpy(decoded + size_t(u) * kValueStride, &value, sizeof(value));
            }
            U32x4 bits;
            if constexpr (kKind == GroupKind::Int) {
                bits = value + intMin;
            } else {
                const F32x4 dequantised = (__builtin_convertvector(I32x4(value), F32x4) * step) * range + min;
                bits = U32x4(dequantised);
                if constexpr (kKind == GroupKind::Mixed)
                    bits = ((value + intMin) & intLanes) | (bits & ~intLanes);
            }
#pragma GCC unroll 3
            for (size_t k = 0; k < K; ++k) {
                *target[k] = bits[k];
                target[k] += stride[k];
            }
        }
    }

    template <size_t K, bool kPreviousVertex>
    void PredictAndWriteKind(const ValueLane* lanes, const uint32_t* values, uint32_t vertexCount,
        const uint64_t* predictionRefs, uint32_t* decoded)
    {
        size_t ints = 0;
        for (size_t k = 0; k < K; ++k)
            ints += lanes[k].source->isInt ? 1 : 0;
        if (ints == 0)
            PredictAndWrite<K, kPreviousVertex, GroupKind::Float>(lanes, values, vertexCount, predictionRefs, decoded);
        else if (ints == K)
            PredictAndWrite<K, kPreviousVertex, GroupKind::Int>(lanes, values, vertexCount, predictionRefs, decoded);
        else
            PredictAndWrite<K, kPreviousVertex, GroupKind::Mixed>(lanes, values, vertexCount, predictionRefs, decoded);
    }

    template <size_t K>
    void PredictAndWriteLanes(
        const ValueLane* lanes, uint32_t vertexCount, bool previousVertex, MeshletDecodeScratch& scratch)
    {
        const uint32_t* values = scratch.values.data();
        const uint64_t* predictionRefs = scratch.predictionRefs.data();
        uint32_t* decoded = scratch.decoded.data();
        if (previousVertex)
            PredictAndWriteKind<K, true>(lanes, values, vertexCount, predictionRefs, decoded);
        else
            PredictAndWriteKind<K, false>(lanes, values, vertexCount, predictionRefs, decoded);
    }

    // The lanes' readers and the topology lane are locals here, copied in
    // and out, so that they stay in registers in the loop. Values end where
    // the first lane's value of vertex V goes.
    template <typename... Lanes>
    ORVALO_QRV_ALWAYS_INLINE void ReadLanes(
        const ValueLane* group, uint32_t vertexCount, TopologyLane& topology, const uint32_t* end, Lanes&... lanes)
    {
        bool anyRaw = false;
        ((anyRaw |= StartLane(lanes)), ...);
        TopologyLane local = topology;
        if (anyRaw) {
            // Rare: each on its own, raw or run-coded.
            (ReadLane(lanes, vertexCount, end), ...);
        } else {
            bool unchecked = local.Unchecked();
            for (size_t k = 0; k < sizeof...(Lanes); ++k)
                unchecked = unchecked && Unchecked(group[k], vertexCount);
            if (unchecked)
                ReadRunCodes<false>(end, local, lanes...);
            else
                ReadRunCodes<true>(end, local, lanes...);
        }
        topology = local;
    }

    void ReadOneLane(
        const ValueLane* group, uint32_t vertexCount, TopologyLane& topology, MeshletDecodeScratch& scratch)
    {
        uint32_t* values = scratch.values.data();
        RunLane lane0 = MakeLane(group[0], values);
        ReadLanes(group, vertexCount, topology, values + size_t(vertexCount) * kValueStride, lane0);
    }

    void ReadTwoLanes(
        const ValueLane* group, uint32_t vertexCount, TopologyLane& topology, MeshletDecodeScratch& scratch)
    {
        uint32_t* values = scratch.values.data();
        RunLane lane0 = MakeLane(group[0], values);
        RunLane lane1 = MakeLane(group[1], values + 1);
        ReadLanes(group, vertexCount, topology, values + size_t(vertexCount) * kValueStride, lane0, lane1);
    }

    void ReadThreeLanes(
        const ValueLane* group, uint32_t vertexCount, TopologyLane& topology, MeshletDecodeScratch& scratch)
    {
        uint32_t* values = scratch.values.data();
        RunLane lane0 = MakeLane(group[0], values);
        RunLane lane1 = MakeLane(group[1], values + 1);
        RunLane lane2 = MakeLane(group[2], values + 2);
        ReadLanes(group, vertexCount, topology, values + size_t(vertexCount) * kValueStride, lane0, lane1, lane2);
    }

} // namespace

void ReadLaneValues(
    std::span<const ValueLane> group, uint32_t vertexCount, TopologyLane& topology, MeshletDecodeScratch& scratch)
{
    static_assert(MeshletDecodeScratch::kMaxLanes == 3);
    switch (group.size()) {
    case 0:
        break;
    case 1:
        ReadOneLane(group.data(), vertexCount, topology, scratch);
        break;
    case 2:
        ReadTwoLanes(group.data(), vertexCount, topology, scratch);
        break;
    default:
        ReadThreeLanes(group.data(), vertexCount, topology, scratch);
        break;
    }
}

void WriteLaneValues(
    std::span<const ValueLane> group, uint32_t vertexCount, bool previousVertex, MeshletDecodeScratch& scratch)
{
    switch (group.size()) {
    case 0:
        break;
    case 1:
        PredictAndWriteLanes<1>(group.data(), vertexCount, previousVertex, scratch);
        break;
    case 2:
        PredictAndWriteLanes<2>(group.data(), vertexCount, previousVertex, scratch);
        break;
    default:
        PredictAndWriteLanes<3>(group.data(), vertexCount, previousVertex, scratch);
        break;
    }
}

} // namespace Orvalo::QRV
