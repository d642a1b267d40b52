// Encoding a prepared frame on its own into an OrvaloMesh.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "compression/engine/RawFrame.h"

#include <memory>

namespace Orvalo::QRV::Compression {

// The frame's triangles, attributes, parts and part masks, on the grids of its position
// step when it has one. keep: the mesh keeps its meshlet partition and records, so that the
// run's followers can be encoded against it. A failure is the mesh's error text.
std::shared_ptr<OrvaloMesh> EncodeWholeFrame(const RawFrame& frame, const CompressionSettings& settings, bool keep);

} // namespace Orvalo::QRV::Compression
