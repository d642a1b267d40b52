// The component values of one meshlet: first values and run codes read from
// the components' stream sets, up to three components side by side so that
// their independent reads overlap, then the prediction undone and the values
// dequantised and written.
#pragma once

#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/entropy/SymbolLookup.h"
#include "codec/meshlets/MeshletDecodeScratch.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/MeshletTopologyLane.h"

#include <cstdint>
#include <span>

namespace Orvalo::QRV {

// Where one component's values come from in one mesh and how they are
// written, made once per decode call for all its meshlets.
struct LaneSource {
    const Encoding::ComponentStreams* streams = nullptr; // null: no meshlet can read it from this mesh
    std::span<const uint32_t> startBits; // per meshlet
    Encoding::SymbolLookup::Table runs {}; // the reader's tables of the set
    Encoding::SymbolLookup::Table values {};
    ComponentDequant dequant;
    bool isInt = false; // written as the integer plus the minimum, not dequantised
    uint64_t stride = 0; // in 32-bit values
};

// One component of a meshlet that carries it.
struct ValueLane {
    const LaneSource* source = nullptr;
    uint32_t startBit = 0;
    uint32_t* target = nullptr; // where the meshlet's vertex 0 goes
};

// Reads the values of a group of up to kMaxLanes lanes for the meshlet's V
// vertices into the scratch, stepping the topology lane along with them
// while both have symbols left.
void ReadLaneValues(
    std::span<const ValueLane> group, uint32_t vertexCount, TopologyLane& topology, MeshletDecodeScratch& scratch);

// Undoes the prediction of the group's values read last and writes them.
// Without previousVertex the predictions use scratch.predictionRefs, which
// the strip walk filled.
void WriteLaneValues(
    std::span<const ValueLane> group, uint32_t vertexCount, bool previousVertex, MeshletDecodeScratch& scratch);

} // namespace Orvalo::QRV
