// Encoding a follower against its run's anchor, as the workers call it. Until runs of
// shared topology exist no frame continues a run, so nothing reaches these yet.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/OrvaloMesh.h"
#include "compression/GeometrySequenceCompressor.h"
#include "compression/RawFrame.h"
#include "file/EncodedFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvalo::QRV::Compression {

// A follower's encoding: only its mesh, dynamic mesh, changed-meshlet mask and component
// map are filled.
struct RunFrameEncoding {
    EncodedFrame frame;
    // The frame has a dynamic mesh.
    bool storedAsDynamic = false;
    // The frame was encoded on its own, so its mesh is not the anchor's.
    bool compressedWhole = false;
};

RunFrameEncoding CompressRunFrame(int32_t frameNumber, int32_t anchorFrameNumber,
    const std::shared_ptr<OrvaloMesh>& anchorMesh, const RawFrame& anchorFrame, const RawFrame& follower,
    const CompressionSettings& settings, uint64_t equalAttributeMask, const std::vector<uint64_t>* pieceMasks,
    const std::function<void(const std::string&)>& logWarning);

// Per anchor meshlet, the OR of the changed-attribute masks of the pieces of its triangles.
std::vector<uint64_t> PieceMeshletMasks(
    const OrvaloMesh& anchorMesh, const std::vector<uint32_t>& anchorPieceIds, const PieceChangeMap& changes);

} // namespace Orvalo::QRV::Compression
