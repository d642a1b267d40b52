// Preparation of a frame's mesh on a worker: weld (or the run's remap), degenerate and
// duplicate triangles, vertex order, tangents and attribute order.
#pragma once

#include "OrvaloQRVSDK.h"
#include "compression/engine/RawFrame.h"
#include "compression/engine/VertexRemap.h"
#include "compression/preparation/TangentBaking.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Orvalo::QRV::Compression {

// Rewrites the frame in place. runRemap: the weld a run of several frames shares (none for a
// frame encoded on its own); such frames are only remapped, never reordered, so that the
// whole run keeps one vertex numbering and one triangle order. sourceVertexIds: per vertex,
// or none. pieceIds: per triangle, compacted along with the triangles, or none; emptied by
// the full weld, which reorders triangles without them. A failure writes its text into
// error and leaves the frame partly prepared.
ResultCode PrepareFrameMesh(RawFrame& frame, const CompressionSettings& settings, const VertexRemap* runRemap,
    const std::vector<uint32_t>* sourceVertexIds, std::vector<uint32_t>* pieceIds, std::string& error);

// The full weld of a frame encoded on its own: merges identical vertices, drops degenerate
// triangles and, with optimizeMesh, orders triangles part by part for the vertex cache and
// overdraw and vertices for fetch. Nothing happens without triangles or attributes.
void WeldFrameVertices(
    RawFrame& frame, const CompressionSettings& settings, const std::vector<uint32_t>* sourceVertexIds);

} // namespace Orvalo::QRV::Compression
