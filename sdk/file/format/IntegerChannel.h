// Integer channel: one u32 table per frame, each stored as the shortest integer
// block over the temporal predictors allowed at that frame.
#pragma once

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Every frame whose index is a multiple of this is a key frame, stored without
// prediction, so residuals never reach back past the start of their group.
// Fixed by the file format.
inline constexpr uint64_t kChannelKeyFrameInterval = 16;

struct IntegerChannel {
    // One table per frame in file order, rowCount * rowWords values each; every
    // frame of a channel has the same number of values.
    std::vector<std::vector<uint32_t>> sourceTables;
    // One encoded block per frame; sized to the frame count before PredictChannel runs.
    std::vector<std::vector<uint8_t>> blocks;
    uint64_t rowWords = 0;
};

// Chooses and stores the block of one frame. Reads the source tables of the
// frame and of the two before it and writes only blocks[frameIndex], so every
// frame of a channel may be predicted at the same time.
void PredictChannel(IntegerChannel& channel, uint64_t frameIndex);

} // namespace Orvalo::QRV::Encoding
