// The internal form of one accepted frame, built on the thread that adds it and read by
// runs, preparation and encoding; with the small helpers every stage uses on it.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/topology/AdjacencyMesh.h"
#include "compression/engine/GeometryBounds.h"
#include "compression/engine/GeometrySequenceCompressor.h"
#include "file/format/EncodedFrame.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression {

// Plain data. A copy's attribute descriptors still point into the original's arrays until
// RepointAttributeData is called on the copy.
struct GeometrySequenceCompressor::RawFrame {
    std::vector<Triangle> triangles;
    // Resolved type, components and data type; no name; data span bound to attributeData.
    std::vector<AttributeDesc> attributes;
    // One array per attribute: float32 values, or int32 values stored bit for bit.
    std::vector<std::vector<float>> attributeData;
    // Per triangle: its material slot while the frame is built, its part id afterwards.
    std::vector<uint32_t> triangleParts;
    // Per part id: the attribute types its vertices carry (bit = type); all ones = every one;
    // an empty list: every part carries every attribute.
    std::vector<uint64_t> partAttributeMasks;
    // One per sequence geometry index; the identity for geometries the frame does not give.
    std::vector<TransformMatrix> geometryTransforms;
    // The sequence's geometry attributes when the frame was built (resolved types, no names).
    std::vector<GeometryAttribute> geometryAttributeLayout;
    // Per geometry: bit k set when it has a value for layout entry k in this frame.
    std::vector<uint64_t> geometryAttributeMasks;
    // Geometry after geometry, for each set bit in layout order that entry's components.
    std::vector<uint32_t> geometryAttributeValues;
    // In sequence space.
    Box bounds = kEmptyBox;
    // A common position quantisation step; 0 for none.
    float positionStep = 0.0f;
    GeometryBounds geometryBounds;
    uint32_t highestGeometryIndex = 0;
    // Per vertex; empty when the frame gives none.
    std::vector<uint32_t> sourceVertexIds;
    // Per triangle; empty when the frame gives none.
    std::vector<uint32_t> pieceIds;
};

using RawFrame = GeometrySequenceCompressor::RawFrame;

// Binds every descriptor's float span to its attributeData array; int32 spans stay null
// (int32 values travel in the float arrays).
void RepointAttributeData(RawFrame& frame);

// Bit (type mod 64) of every attribute of the frame.
uint64_t AttributeTypeMask(const RawFrame& frame);

// Values of the first attribute's span divided by its components; 0 without an attribute.
uint64_t VertexCount(const RawFrame& frame);

} // namespace Orvalo::QRV::Compression
