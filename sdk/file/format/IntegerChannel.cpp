// Temporal prediction of integer channels: the frame's values as they are, or
// their exclusive-or, delta or linear residuals against earlier frames.
#include "file/format/IntegerChannel.h"

#include "codec/entropy/BitPacking.h"
#include "file/format/IntegerBlock.h"

#include <cassert>

namespace Orvalo::QRV::Encoding {

namespace {

    // Arithmetic is modulo 2^32, exactly as the reader undoes it.
    uint32_t Residual(ChannelPredictor predictor, uint32_t value, uint32_t previous, uint32_t beforePrevious)
    {
        switch (predictor) {
        case ChannelPredictor::Xor:
            return previous ^ value;
        case ChannelPredictor::Delta:
            return ZigZagEncode(int32_t(value - previous));
        case ChannelPredictor::Linear:
            return ZigZagEncode(int32_t(value - (2 * previous - beforePrevious)));
        case ChannelPredictor::None:
            break;
        }
        return value;
    }

} // namespace

void PredictChannel(IntegerChannel& channel, uint64_t frameIndex)
{
    assert(frameIndex < channel.sourceTables.size());
    assert(channel.blocks.size() == channel.sourceTables.size());
    const std::vector<uint32_t>& current = channel.sourceTables[frameIndex];
    std::vector<uint8_t> best = EncodeIntegerBlock(uint8_t(ChannelPredictor::None), current, channel.rowWords);

    uint64_t phase = frameIndex % kChannelKeyFrameInterval;
    std::vector<uint32_t> residuals(current.size());
    // Tried in increasing number and replaced only by a strictly shorter block,
    // so on equal length the lower predictor is stored.
    for (ChannelPredictor predictor : { ChannelPredictor::Xor, ChannelPredictor::Delta, ChannelPredictor::Linear }) {
        uint64_t history = predictor == ChannelPredictor::Linear ? 2 : 1;
        if (phase < history)
            continue;
        const std::vector<uint32_t>& previous = channel.sourceTables[frameIndex - 1];
        const std::vector<uint32_t>& beforePrevious = channel.sourceTables[frameIndex - history];
        assert(previous.size() == current.size() && beforePrevious.size() == current.size());
        if (previous.size() != current.size() || beforePrevious.size() != current.size())
            continue;
        for (size_t i = 0; i < current.size(); ++i)
            residuals[i] = Residual(predictor, current[i], previous[i], beforePrevious[i]);
        std::vector<uint8_t> candidate = EncodeIntegerBlock(uint8_t(predictor), residuals, channel.rowWords);
        if (candidate.size() < best.size())
            best = std::move(candidate);
    }
    channel.blocks[frameIndex] = std::move(best);
}

} // namespace Orvalo::QRV::Encoding
