// One frame's entries in the per-frame lists the workers share: its EncodedFrame, its mesh
// source index and, with an output file, its stream slot. Made whole before stateMutex is
// taken, so that appending them under the lock takes constant time and cannot fail.
#pragma once

#include "compression/engine/BlockList.h"
#include "compression/engine/FrameStreamSlot.h"
#include "file/format/EncodedFrame.h"

#include <cstdint>
#include <optional>

namespace Orvalo::QRV::Compression {

struct EncodingEntry {
    EncodedFrame encoded;
    BlockList<EncodedFrame>::Room encodedRoom;
    int32_t meshSource = 0;
    BlockList<int32_t>::Room meshSourceRoom;
    // Only while an output file is set.
    std::optional<FrameStreamSlot> slot;
    BlockList<FrameStreamSlot>::Room slotRoom;
};

} // namespace Orvalo::QRV::Compression
