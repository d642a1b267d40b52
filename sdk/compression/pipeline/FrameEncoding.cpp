// Encoding a prepared frame on its own.
#include "compression/pipeline/FrameEncoding.h"

#include "codec/meshlets/MeshEncoder.h"
#include "compression/intake/FrameGeometry.h"

namespace Orvalo::QRV::Compression {

// Only keepTopology is set in the reuse info, so no other frame's data is handed to the encoder.
std::shared_ptr<OrvaloMesh> EncodeWholeFrame(const RawFrame& frame, const CompressionSettings& settings, bool keep)
{
    auto mesh = std::make_shared<OrvaloMesh>();
    MeshletReuseInfo reuse;
    reuse.keepTopology = keep;
    const std::vector<ComponentGrid> grids = FrameComponentGrids(frame, settings);
    EncodeMesh(*mesh, frame.triangles, frame.attributes, frame.triangleParts, settings, reuse, grids,
        frame.partAttributeMasks);
    // EncodeMesh's outcome is not checked here: the pointer is never null, so callers must look at
    // the mesh's error text.
    return mesh;
}

} // namespace Orvalo::QRV::Compression
