// The symbols one meshlet contributes to the topology stream set and to each
// component stream set: header counts, strip bitsets as bytes, reference
// deltas, and the component residuals as run codes, escapes or raw values.
#pragma once

#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/topology/MeshletRecord.h"
#include "codec/values/Quantization.h"

#include <cstdint>

namespace Orvalo::QRV::Encoding {

// One run code for the values from `values` on, `remaining` (at least 1) of
// them left: four values below 4 (low bits 11), else two below 32 (low bits
// 01), else one value doubled (low bit 0; callers keep it below 2047, since
// 2047 doubled is the escape). `consumed` receives 4, 2 or 1.
uint32_t PackSmallValues(const uint32_t* values, uint32_t remaining, uint32_t& consumed);

// Marker, header (new-vertex bit count, reference count, triangles, vertices),
// flip and restart bytes, new-vertex bytes, zigzag reference deltas.
void EmitTopologySymbols(TopologyStreams& streams, const MeshletRecord& record);

// The meshlet's marker, then, when bit (component mod 64) of componentMask is
// set, its values of this component. `residuals` holds the meshlet's residuals
// of all components, record.vertexCount values each, one component after the
// other.
void EmitComponentSymbols(ComponentStreams& streams, const ComponentStats& stats, const MeshletRecord& record,
    const uint32_t* residuals, uint32_t component, uint64_t componentMask);

} // namespace Orvalo::QRV::Encoding
