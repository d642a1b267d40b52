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

// One component of a meshlet that carries it: where its symbols begin and
// where its values go.
struct ValueLane {
    const Encoding::ComponentStreams* streams = nullptr;
    const Encoding::SymbolLookup* lookup = nullptr; // the set's reader lookup
    uint32_t startBit = 0;
    const ComponentDequant* dequant = nullptr;
    bool isInt = false; // written as the integer plus the minimum, not dequantised
    uint32_t* target = nullptr; // where the meshlet's vertex 0 goes
    uint64_t stride = 0; // in 32-bit values
};

// Decodes and writes the values of every lane for the meshlet's V vertices.
// Without previousVertex the predictions use scratch.predictionRefs, which
// the strip walk filled.
void DecodeMeshletValues(
    std::span<const ValueLane> lanes, uint32_t vertexCount, bool previousVertex, MeshletDecodeScratch& scratch);

} // namespace Orvalo::QRV
