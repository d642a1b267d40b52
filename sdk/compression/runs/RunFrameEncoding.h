// Encoding a run follower against its anchor: on the anchor's meshlet topology, or, with
// partialMeshletDedup, as the anchor's mesh shared plus only the meshlets that changed.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "compression/engine/RawFrame.h"
#include "file/format/EncodedFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvalo::QRV::Compression {

// Receives the text of a warning; called on the encoding thread.
using WarningLogger = std::function<void(const std::string& text)>;

struct RunFrameEncoding {
    // In its initial state except for the mesh, the dynamic mesh, the changed-meshlet mask
    // and the component map.
    EncodedFrame frame;
    // The frame has a dynamic mesh.
    bool storedAsDynamic = false;
    // The frame diverged from its anchor and was encoded on its own: its mesh is its own.
    bool compressedWhole = false;
};

// The prepared frame encoded with the anchor mesh's kept partition and meshlet records.
// A failure is reported in the mesh's error text.
std::shared_ptr<OrvaloMesh> EncodeWithAnchorTopology(
    const RawFrame& frame, const CompressionSettings& settings, const OrvaloMesh& anchorMesh);

// Encodes the prepared follower against its run. anchorMesh: the anchor's encoded mesh with
// its kept partition and records; anchorFrame: the anchor's prepared frame (read only with
// partialMeshletDedup); equalAttributeMask: the attribute types the adding thread found
// equal to the anchor's; pieceMasks: per anchor meshlet the types its pieces' changes flag,
// or null. Encoding failures are reported in the meshes' error texts.
RunFrameEncoding CompressRunFrame(int32_t frameNumber, int32_t anchorFrameNumber,
    const std::shared_ptr<const OrvaloMesh>& anchorMesh, const RawFrame& anchorFrame, const RawFrame& follower,
    const CompressionSettings& settings, uint64_t equalAttributeMask, const std::vector<uint64_t>* pieceMasks,
    const WarningLogger& logWarning);

} // namespace Orvalo::QRV::Compression
