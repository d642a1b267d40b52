// Whether a frame continues the current run: the same topology as the run's anchor, and
// vertices that the anchor's weld merges still equal to each other.
#pragma once

#include "compression/engine/RawFrame.h"
#include "compression/engine/VertexRemap.h"

namespace Orvalo::QRV::Compression {

// Both frames as they were built, before preparation: equal triangle and vertex counts,
// attribute types and components, triangle indices, parts, part masks, source vertex ids
// and piece ids, tested in that order.
bool SameTopology(const RawFrame& anchor, const RawFrame& frame);

// The frame has the vertex count the remap was made for, and every group of vertices the
// remap merges into one holds bitwise equal values in every attribute.
bool MatchesAnchorWeld(const RawFrame& frame, const VertexRemap& remap);

} // namespace Orvalo::QRV::Compression
