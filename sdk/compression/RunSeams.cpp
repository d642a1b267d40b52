// Stand-ins for runs of shared topology and repeated meshes until they are built: no frame
// continues a run, and a frame that repeats an earlier mesh is refused.
#include "compression/FrameGeometry.h"
#include "compression/FrameLabel.h"
#include "compression/GeometrySequenceCompressor.h"
#include "compression/Run.h"

namespace Orvalo::QRV::Compression {

bool GeometrySequenceCompressor::ContinuesRun(int32_t, const RawFrame&) { return false; }

const VertexRemap& GeometrySequenceCompressor::RunVertexRemap() { return currentRun->vertexRemap; }

ResultCode GeometrySequenceCompressor::AddRepeatedFrame(const FrameData& frame, std::string& message)
{
    message = FrameLabel(frame.frameNumber) + "frames that repeat an earlier frame's mesh are not supported yet.";
    return ResultCode::Unimplemented;
}

} // namespace Orvalo::QRV::Compression
