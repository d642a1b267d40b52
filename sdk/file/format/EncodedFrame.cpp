// Initial state of an encoded frame and the two mesh predicates on it.
#include "file/format/EncodedFrame.h"

#include "codec/meshlets/OrvaloMesh.h"

namespace Orvalo::QRV {

void InitEncodedFrame(EncodedFrame& frame) { frame = EncodedFrame(); }

bool FrameHasNoMesh(const EncodedFrame& frame) { return !frame.mesh || frame.mesh->meshletCount == 0; }

bool FrameHasMeshData(const EncodedFrame& frame)
{
    return !FrameHasNoMesh(frame) && frame.dynamicMesh && frame.dynamicMesh->meshletCount > 0;
}

} // namespace Orvalo::QRV
