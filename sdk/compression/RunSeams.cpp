// Stand-ins for runs of shared topology and repeated meshes until they are built: no frame
// continues a run, a follower would be encoded on its own, and a frame that repeats an
// earlier mesh is refused.
#include "compression/RunSeams.h"

#include "compression/FrameEncoding.h"
#include "compression/FrameGeometry.h"
#include "compression/FrameLabel.h"
#include "compression/Run.h"

namespace Orvalo::QRV::Compression {

bool GeometrySequenceCompressor::ContinuesRun(int32_t, const RawFrame&) { return false; }

const VertexRemap& GeometrySequenceCompressor::RunVertexRemap() { return currentRun->vertexRemap; }

ResultCode GeometrySequenceCompressor::AddRepeatedFrame(const FrameData& frame, std::string& message)
{
    message = FrameLabel(frame.frameNumber) + "frames that repeat an earlier frame's mesh are not supported yet.";
    return ResultCode::Unimplemented;
}

RunFrameEncoding CompressRunFrame(int32_t, int32_t, const std::shared_ptr<OrvaloMesh>&, const RawFrame&,
    const RawFrame& follower, const CompressionSettings& settings, uint64_t, const std::vector<uint64_t>*,
    const std::function<void(const std::string&)>&)
{
    RunFrameEncoding encoding;
    encoding.frame.mesh = EncodeWholeFrame(follower, settings, false);
    encoding.compressedWhole = true;
    return encoding;
}

std::vector<uint64_t> PieceMeshletMasks(
    const OrvaloMesh& anchorMesh, const std::vector<uint32_t>&, const PieceChangeMap&)
{
    return std::vector<uint64_t>(anchorMesh.meshletCount, 0);
}

} // namespace Orvalo::QRV::Compression
