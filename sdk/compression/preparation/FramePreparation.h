// Preparation of a raw frame's attributes on a worker, around the preparation of its mesh:
// consistent part masks, octahedral normals, and parts marked as carrying baked tangents.
#pragma once

#include "OrvaloQRVSDK.h"
#include "compression/engine/RawFrame.h"
#include "compression/engine/VertexRemap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Orvalo::QRV::Compression {

// Runs on the worker's own copy of the frame. The last four arguments go unchanged to
// PrepareFrameMesh, whose failure is the only one reported.
ResultCode PrepareFrame(RawFrame& frame, const CompressionSettings& settings, const VertexRemap* runRemap,
    const std::vector<uint32_t>* sourceVertexIds, std::vector<uint32_t>* pieceIds, std::string& error);

// Makes partAttributeMasks canonical (empty, or ending in a mask that is not all ones; every
// mask holds POSITION and only types the frame has) and zeroes the values of attributes a
// vertex does not carry.
void NormalizePartMasks(RawFrame& frame);

// Every NORMAL of exactly 3 components becomes 2 octahedral components.
void EncodeNormalsOctahedral(RawFrame& frame);

} // namespace Orvalo::QRV::Compression
