// Preparation of a frame's mesh on a worker: weld (or the run's remap), degenerate and
// duplicate triangles, vertex order, tangents and attribute order.
#pragma once

#include "OrvaloQRVSDK.h"
#include "compression/RawFrame.h"
#include "compression/VertexRemap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Orvalo::QRV::Compression {

// Rewrites the frame in place. runRemap: the weld a run of several frames shares (none for a
// frame encoded on its own); sourceVertexIds: per vertex, or none; pieceIds: per triangle,
// compacted along with the triangles, or none. A failure writes its text into error.
ResultCode PrepareFrameMesh(RawFrame& frame, const CompressionSettings& settings, const VertexRemap* runRemap,
    const std::vector<uint32_t>* sourceVertexIds, std::vector<uint32_t>* pieceIds, std::string& error);

// Tangents can be baked from a NORMAL of at least 3 and a TEXCOORD of at least 2
// components (0 for an absent one).
bool CanBakeTangents(uint32_t normalComponents, uint32_t texcoordComponents);

} // namespace Orvalo::QRV::Compression
