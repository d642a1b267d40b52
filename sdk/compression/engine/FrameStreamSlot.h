// What the streamer needs of one added frame while a sequence goes to an output file.
#pragma once

#include "file/format/EncodedFrame.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Compression {

// One per added frame, in sequence order, only while an output file is set.
struct FrameStreamSlot {
    int32_t frameNumber = 0;
    // Sequence index of the frame whose mesh this frame repeats; -1 for none.
    int32_t repeatIndex = -1;
    // The frame's socket transforms as recorded when it was added.
    std::vector<TransformMatrix> socketTransforms;
    // The frame's encoding raised unstreamedCount, so handing it on lowers it again.
    bool countsAsUnstreamed = false;
    // The frame's EncodedFrame is final and may go to the writer.
    bool done = false;
};

} // namespace Orvalo::QRV::Compression
