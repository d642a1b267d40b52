// The weld of a frame's vertices: a remap that merges vertices equal in every attribute
// byte, and its application to the frame (also the weld that a run of frames shares).
#pragma once

#include "OrvaloQRVSDK.h"
#include "compression/engine/RawFrame.h"
#include "compression/engine/VertexRemap.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Orvalo::QRV::Compression {

// Vertices share a new index only when every attribute's bytes are equal (0.0 and -0.0
// differ, equal NaN patterns merge) and, when there are exactly VertexCount of them, their
// source vertex ids too (otherwise the ids are ignored). New indices follow the order in
// which the triangles first reach the vertices; unused vertices map to 0xFFFFFFFF.
// Invalid for a frame without triangles or attributes.
VertexRemap GenerateVertexRemap(const RawFrame& frame, const std::vector<uint32_t>* sourceVertexIds);

// Remaps the indices and moves every attribute to uniqueCount vertices: in place when the
// remap keeps the vertex order, into new arrays otherwise. remap holds vertexCount entries,
// one per vertex of the frame, and reaches every vertex the triangles use.
void ApplyVertexRemap(RawFrame& frame, std::span<const uint32_t> remap, uint64_t vertexCount, uint64_t uniqueCount);

// Applies the weld of the frame's run; Unexpected when the frame's vertex count is not the
// one the remap was made for. An invalid remap, or a frame without triangles or
// attributes, is left as it is.
ResultCode ApplyRunVertexRemap(RawFrame& frame, const VertexRemap& remap, std::string& error);

} // namespace Orvalo::QRV::Compression
