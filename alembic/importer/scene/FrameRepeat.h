// Which earlier frame a frame shares its topology and materials with, and whether it may
// repeat that frame's mesh outright.
#pragma once

#include <cstdint>

namespace AlembicImporter {

struct FrameRepeat {
    // The first frame of the run of frames with the same main keys; the frame's own index
    // when it starts a run.
    uint32_t index = 0;
    // Every key equals that frame's, so the frame may repeat its mesh; false whenever index
    // is the frame's own.
    uint8_t repeatable = 0;
};

} // namespace AlembicImporter
