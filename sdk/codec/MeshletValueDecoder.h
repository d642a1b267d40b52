// The component values of one meshlet: first values and run codes read from
// the components' stream sets, up to three components side by side so that
// their independent reads overlap, then the prediction undone and the values
// dequantised and written.
#pragma once

#include "codec/HuffmanStreamSet.h"
#include "codec/MeshletDecodeScratch.h"
#include "codec/MeshletDecoder.h"
#include "codec/SymbolLookup.h"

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

// Decodes and writes the values of every lane for the meshlet's V vertices.
// Without previousVertex the predictions use scratch.predictionRefs, which
// the strip walk filled.
void DecodeMeshletValues(
    std::span<const ValueLane> lanes, uint32_t vertexCount, bool previousVertex, MeshletDecodeScratch& scratch);

} // namespace Orvalo::QRV
