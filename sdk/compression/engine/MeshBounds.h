// The bounds every frame with geometry keeps for later frames that repeat its mesh.
#pragma once

#include "compression/engine/GeometryBounds.h"
#include "compression/engine/GeometrySequenceCompressor.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Orvalo::QRV::Compression {

// Shared and immutable; made only when partialMeshletDedup is set and geometry transforms
// are not baked.
struct GeometrySequenceCompressor::MeshBounds {
    // The frame's geometry bounds after its raw frame was built.
    GeometryBounds geometryBounds;
    // The highest geometry index a triangle of the frame belongs to.
    uint32_t highestGeometryIndex = 0;
    // The part-registry ids of the frame's geometry names, ascending.
    std::shared_ptr<const std::vector<uint32_t>> geometryIds;
};

using MeshBounds = GeometrySequenceCompressor::MeshBounds;

} // namespace Orvalo::QRV::Compression
