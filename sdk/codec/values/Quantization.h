// Per-component quantisation: float32 components on uniform grids of 2^bits
// points, int32 components as offsets from their minimum, and the grid
// builders that keep grids stable across the frames of a sequence.
//
// Quantisation and dequantisation run in single precision in one fixed order
// of operations: encoder, decoder and stored files must agree bit for bit.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV {

// ComponentStats (the public header's record) is stored per component in the
// encoded mesh and the file. For an int32 component min and max hold the 32
// bits of the int32 minimum and maximum: copy them, never compute with or
// compare them as floats.

// A caller-given grid. When fixed, min and max are the grid's ends; otherwise
// only bits is used and the ends come from the data.
struct ComponentGrid {
    uint32_t bits = 0;
    bool fixed = false;
    float min = 0.0f;
    float max = 0.0f;
};

struct ComponentRange {
    float min = 0.0f;
    float max = 0.0f;
};

// One quantised component of one attribute.
struct QuantizedComponent {
    uint32_t type = 0;
    uint32_t componentIndex = 0; // within the attribute
    uint32_t bits = 0;
    float min = 0.0f;
    float max = 0.0f;
    std::vector<uint32_t> values; // one per vertex
    // max - min is not a finite float (the range overflowed, or a fixed end is
    // infinite or NaN): no value can be placed on the grid, every value is 0
    // and the mesh cannot be encoded.
    bool rangeOverflow = false;
};

// One component of a mesh, in the form the encoder stores.
struct PreparedComponent {
    uint32_t type = 0;
    uint32_t dataType = 0;
    ComponentStats stats;
    std::vector<uint32_t> values; // one per vertex
    bool rangeOverflow = false; // as in QuantizedComponent
};

// Vertex masks are one u64 per vertex; a vertex counts for an attribute of
// type t when bit (t mod 64) of its mask is set. Null means every vertex
// counts; a vertex past the end of the mask list does not count.
using VertexMasks = std::vector<uint64_t>;

// One entry per component of all attributes, in attribute order. int32
// attributes (dataType 1) become offsets from their minimum; every other
// attribute is quantised on the caller's grids (grids indexed by component
// number over the whole mesh; empty means none, a missing entry means the
// settings' bits) or on unfixed grids of QuantizationBits. The encoder must
// fail on any component with rangeOverflow set.
std::vector<PreparedComponent> PrepareComponents(std::span<const AttributeDesc> attributes,
    const CompressionSettings& settings, std::span<const ComponentGrid> grids, const VertexMasks* vertexMasks);

// Values per vertex of an attribute read through dataBegin/dataEnd; 0 when
// the span is absent or the attribute has no components.
uint64_t AttributeVertexCount(const AttributeDesc& attribute);

// Min and max over the finite values of the counting vertices, per component;
// (largest finite float, its negative) when nothing counted.
std::vector<ComponentRange> ComputeComponentRanges(const AttributeDesc& attribute, const VertexMasks* vertexMasks);

// Quantises a float32 attribute; grids holds one entry per component of the
// attribute (missing entries count as unfixed grids of 0 bits).
std::vector<QuantizedComponent> ComputeFloatComponents(
    const AttributeDesc& attribute, std::span<const ComponentGrid> grids, const VertexMasks* vertexMasks);

// Stores an int32 attribute (its values read as 32-bit words through
// dataBegin/dataEnd) as offsets from each component's minimum.
std::vector<QuantizedComponent> ComputeIntComponents(const AttributeDesc& attribute, const VertexMasks* vertexMasks);

// (float(int32(q)) * QuantizationStep(bits)) * (max - min) + min, in this order.
float DequantizeFloat(uint32_t q, const ComponentStats& stats);
// q + the int32 minimum held in stats.min, wrapping.
int32_t DequantizeInt(uint32_t q, const ComponentStats& stats);

// Largest step count a grid builder may use: 2^21 - 1.
inline constexpr float kMaxGridSteps = 2097151.0f;
inline constexpr uint32_t kMaxGridBits = 21;

// A fixed grid from min whose points lie a whole number of steps apart; the
// fallback bits and no fixed ends when the step or the range is unusable.
ComponentGrid QuantizationGridFromStep(float step, float min, float max, uint32_t fallbackBits);

// Widens the reference grid to cover [newMin, newMax] on the reference's own
// grid points within 21 bits. On false `out` holds intermediate values.
bool FitQuantizationGrid(
    const ComponentStats& reference, float newMin, float newMax, uint32_t fallbackBits, ComponentGrid& out);

} // namespace Orvalo::QRV
