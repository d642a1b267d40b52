// The per-geometry data of a decoded frame: its DecodedGeometry records, the
// geometry attribute values split by data type, and their expansion into
// per-vertex attributes.
#pragma once

#include "OrvaloQRVSDK.h"
#include "decompression/DecodedFrameImpl.h"

#include <cstdint>
#include <span>

namespace Orvalo::QRV::Decompression {

// `layout` is the sequence's geometry attribute list with unclamped types; the
// frame's expanded geometry values hold its components for every geometry.

// Spreads the geometry attribute values over the vertices of each geometry's part
// runs (a vertex of several runs takes the last one's). A type the frame already
// has is overwritten only on vertices whose geometry does not carry it per vertex,
// in a copy of its array; any other type becomes a new attribute, zero on vertices
// outside every run. Called before AssignAttributeNames; vertexCount is the mesh's.
void ExpandGeometryAttributes(std::span<const GeometryAttribute> layout, uint32_t vertexCount, DecodedFrameImpl& frame);

// The expanded geometry values of each of the geometryCount geometries, split into
// the frame's float32 and int32 lists with their per-geometry counts.
void SplitFrameGeometryValues(
    std::span<const GeometryAttribute> layout, uint64_t geometryCount, DecodedFrameImpl& frame);

// One DecodedGeometry per geometry: transforms and type masks sized to the
// geometry count (identities and 0 where the frame has none), the vertex attribute
// mask over the sequence's attribute types, the geometry attribute mask.
void BuildDecodedGeometries(uint64_t geometryCount, std::span<const GeometryAttribute> layout,
    std::span<const uint32_t> attributeTypeOrder, DecodedFrameImpl& frame);

} // namespace Orvalo::QRV::Decompression
