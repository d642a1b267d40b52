// The topology symbols of one meshlet, read one at a time so that the caller
// can interleave them with the reads of its component values: a chain of
// dependent lookups that would otherwise leave the processor waiting. After
// the header come the flip, restart and new-vertex bytes and the
// strip-reference deltas, stored as they come for the strip walk.
#pragma once

#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/entropy/SymbolReader.h"
#include "platform/CompilerHints.h"

#include <array>
#include <cstdint>

namespace Orvalo::QRV {

// The topology stream set and the reader's tables of its tables, resolved
// once for every meshlet a call decodes.
struct TopologySource {
    const Encoding::TopologyStreams* streams = nullptr;
    std::array<Encoding::SymbolLookup::Table, Encoding::TopologyStreams::kTableCount> tables {};
};

// The four header values of a meshlet, in stream order.
struct MeshletHeader {
    uint32_t newVertexBitCount = 0;
    uint32_t referenceCount = 0;
    uint32_t triangleCount = 0;
    uint32_t vertexCount = 0;

    // Byte symbols of the flip and of the restart bitset: one bit per
    // triangle after the first.
    uint32_t StripBytes() const { return (triangleCount + 6) / 8; }
    uint32_t NewVertexBytes() const { return (newVertexBitCount + 7) / 8; }
    // Every symbol after the header.
    uint32_t SymbolCount() const { return 2 * StripBytes() + NewVertexBytes() + referenceCount; }
};

class TopologyLane {
public:
    TopologyLane(const TopologySource& topology, uint32_t startBit)
        : source(&topology)
        , reader(*topology.streams, startBit)
    {
    }

    MeshletHeader ReadHeader()
    {
        using Encoding::TopologyStreams;
        const Encoding::SymbolLookup::Table& headerTable = source->tables[TopologyStreams::kHeaderTable];
        MeshletHeader header;
        reader.Peek();
        header.newVertexBitCount = reader.Decode(headerTable, TopologyStreams::kHeaderTable);
        header.referenceCount = reader.Decode(headerTable, TopologyStreams::kHeaderTable);
        reader.Peek();
        header.triangleCount = reader.Decode(headerTable, TopologyStreams::kHeaderTable);
        header.vertexCount = reader.Decode(headerTable, TopologyStreams::kHeaderTable);
        return header;
    }

    // Reads the header's SymbolCount() symbols into out by the Step calls.
    void Start(const MeshletHeader& header, uint32_t* out)
    {
        using Encoding::TopologyStreams;
        next = out;
        // One symbol more than there are may be peeked at.
        unchecked = Encoding::SymbolReader::Spans(*source->streams, reader.Position(),
                        (uint64_t(header.SymbolCount()) + 2) * Encoding::kMaxHuffmanCodeLength)
            && source->tables[TopologyStreams::kFlipTable].exact && source->tables[TopologyStreams::kRestartTable].exact
            && source->tables[TopologyStreams::kNewVertexTable].exact
            && source->tables[TopologyStreams::kStripReferenceTable].exact;
        stripBytes = header.StripBytes();
        newVertexBytes = header.NewVertexBytes();
        referenceCount = header.referenceCount;
        phase = 0;
        NextPhase();
    }

    bool Active() const { return left != 0; }
    // True when the symbols may be read without checks (see SymbolReader::Peek).
    bool Unchecked() const { return unchecked; }

    // One symbol while any is left. kPeek loads the reader's window first;
    // without it the window must have been loaded one symbol before.
    template <bool kPeek, bool kChecked = true> ORVALO_QRV_ALWAYS_INLINE void Step()
    {
        if (left == 0)
            return;
        if constexpr (kPeek)
            reader.Peek<kChecked>();
        *next++ = reader.Decode(head, *table, tableIndex);
        if (--left == 0)
            NextPhase();
    }

    // Every symbol left.
    ORVALO_QRV_ALWAYS_INLINE void Finish()
    {
        while (left != 0) {
            Step<true>();
            Step<false>();
        }
    }

private:
    // The next phase with symbols; left stays 0 after the last. Inlined
    // like everything else that touches the lane, so that a lane kept in a
    // local stays in registers.
    ORVALO_QRV_ALWAYS_INLINE void NextPhase()
    {
        using Encoding::TopologyStreams;
        for (left = 0; left == 0;) {
            switch (phase++) {
            case 0:
                tableIndex = TopologyStreams::kFlipTable;
                left = stripBytes;
                break;
            case 1:
                tableIndex = TopologyStreams::kRestartTable;
                left = stripBytes;
                break;
            case 2:
                tableIndex = TopologyStreams::kNewVertexTable;
                left = newVertexBytes;
                break;
            case 3:
                tableIndex = TopologyStreams::kStripReferenceTable;
                left = referenceCount;
                break;
            default:
                return;
            }
        }
        table = &source->tables[tableIndex];
        head = table->head;
    }

    const TopologySource* source;
    Encoding::SymbolReader reader;
    const Encoding::SymbolLookup::Table* table = nullptr;
    const uint16_t* head = nullptr; // table->head
    uint32_t tableIndex = 0;
    uint32_t left = 0; // symbols left in this phase
    uint32_t phase = 0; // the phase after this one
    uint32_t stripBytes = 0;
    uint32_t newVertexBytes = 0;
    uint32_t referenceCount = 0;
    uint32_t* next = nullptr;
    bool unchecked = false;
};

} // namespace Orvalo::QRV
