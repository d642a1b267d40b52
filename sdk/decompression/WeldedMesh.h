// The weld of a decoded frame's mesh: the inputs it was made from, the welded index
// list and the welded attribute arrays. Cached per decoded mesh, so that every frame
// of a run shares one weld, and shared by the welded frames made from it.
#pragma once

#include "OrvaloQRVSDK.h"
#include "decompression/DecodedFrameImpl.h"
#include "decompression/DefaultInitAllocator.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Orvalo::QRV::Decompression {

// Never changed once built: any number of frames on any threads share it.
struct WeldedMesh {
    // The inputs the weld depends on besides the arrays; a cached weld is reused
    // only for a frame with equal ones.
    std::vector<DecodedPart> parts;
    uint64_t geometryCount = 0;
    std::vector<uint64_t> geometryTypeMasks;
    std::vector<uint32_t> attributeTypes;
    // As long as the source index list, numbering welded vertices.
    std::shared_ptr<const std::vector<uint32_t>> indices;
    // One per attribute of the source frame, welded vertex count x components values.
    std::vector<std::shared_ptr<const AttributeArray>> attributeArrays;
};

// Whether `welded` was made from inputs equal to the frame's: geometry count, type
// masks, unclamped attribute types and part runs (every field).
bool WeldInputsMatch(const WeldedMesh& welded, const DecodedFrameImpl& frame);

// Merges the frame's vertices that have one geometry and the same bits in every
// attribute that geometry compares (the position, and what its meshlets carry per
// vertex); drops unused vertices and numbers the rest by first use. The geometry of
// a vertex is that of the last part run using it; an unused vertex has none and
// compares everything. Throws std::invalid_argument on a frame whose lists do not
// fit together, which no decoded or welded frame is.
std::shared_ptr<const WeldedMesh> WeldMesh(const DecodedFrameImpl& frame);

} // namespace Orvalo::QRV::Decompression
