// Whether every mesh of an in-memory sequence is its first frame's.
#include "compression/runs/SharesFirstFrameMesh.h"

namespace Orvalo::QRV::Compression {

bool SharesFirstFrameMesh(const InMemorySequence& sequence)
{
    if (!sequence.sharedTopology)
        return false;
    for (size_t i = 0; i < sequence.frames.size(); ++i) {
        if (FrameHasNoMesh(sequence.frames[i]))
            continue;
        if (i >= sequence.meshSourceIndices.size() || sequence.meshSourceIndices[i] != 0)
            return false;
    }
    return true;
}

} // namespace Orvalo::QRV::Compression
