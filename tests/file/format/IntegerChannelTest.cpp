// Integer channels: predictor choice per frame, key frames, tie-breaks, and
// round trips through the decoder with the prediction undone.
#include "file/format/IntegerChannel.h"

#include "codec/entropy/BitPacking.h"
#include "file/format/IntegerBlock.h"
#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Encoding;

namespace {

uint32_t Restore(uint8_t predictor, uint32_t stored, uint32_t previous, uint32_t beforePrevious)
{
    switch (ChannelPredictor(predictor)) {
    case ChannelPredictor::Xor:
        return previous ^ stored;
    case ChannelPredictor::Delta:
        return previous + uint32_t(ZigZagDecode(stored));
    case ChannelPredictor::Linear:
        return 2 * previous - beforePrevious + uint32_t(ZigZagDecode(stored));
    default:
        return stored;
    }
}

uint8_t BlockPredictor(const std::vector<uint8_t>& block) { return block.at(8); }

IntegerChannel MakeChannel(
    uint64_t frames, uint64_t rows, uint64_t rowWords, const std::function<uint32_t(uint64_t, uint64_t)>& value)
{
    IntegerChannel channel;
    channel.rowWords = rowWords;
    channel.sourceTables.resize(frames);
    channel.blocks.resize(frames);
    for (uint64_t f = 0; f < frames; ++f)
        for (uint64_t i = 0; i < rows * rowWords; ++i)
            channel.sourceTables[f].push_back(value(f, i));
    return channel;
}

void PredictAll(IntegerChannel& channel)
{
    for (uint64_t f = 0; f < channel.sourceTables.size(); ++f)
        PredictChannel(channel, f);
}

// Decodes every block in frame order, undoing the prediction against the
// frames already decoded, and checks the result against the sources.
void ExpectDecodesToSources(const IntegerChannel& channel, uint64_t rows)
{
    std::vector<std::vector<uint32_t>> decoded(channel.blocks.size());
    for (uint64_t f = 0; f < channel.blocks.size(); ++f) {
        uint8_t predictor = 0xFF;
        std::vector<uint32_t> stored;
        ASSERT_TRUE(DecodeIntegerBlock(channel.blocks[f], rows, channel.rowWords, predictor, stored)) << f;
        uint64_t phase = f % kChannelKeyFrameInterval;
        // Residuals never reach back past the group's key frame.
        if (phase == 0) {
            ASSERT_EQ(predictor, 0) << f;
        }
        if (phase == 1) {
            ASSERT_NE(predictor, uint8_t(ChannelPredictor::Linear)) << f;
        }
        decoded[f].resize(stored.size());
        for (size_t i = 0; i < stored.size(); ++i) {
            uint32_t previous = predictor != 0 ? decoded[f - 1][i] : 0;
            uint32_t beforePrevious = predictor == uint8_t(ChannelPredictor::Linear) ? decoded[f - 2][i] : 0;
            decoded[f][i] = Restore(predictor, stored[i], previous, beforePrevious);
        }
        EXPECT_EQ(decoded[f], channel.sourceTables[f]) << f;
    }
}

} // namespace

TEST(IntegerChannel, StaticChannelUsesKeyFramesAndXor)
{
    std::mt19937 rng(7);
    std::vector<uint32_t> table(5 * 12);
    for (uint32_t& v : table)
        v = rng();
    IntegerChannel channel = MakeChannel(40, 5, 12, [&](uint64_t, uint64_t i) { return table[i]; });
    PredictAll(channel);

    // Key frames store the values; every other frame stores the all-zero Xor
    // block, which Delta and Linear only equal in length.
    std::vector<uint8_t> zeroXor = EncodeIntegerBlock(uint8_t(ChannelPredictor::Xor), std::vector<uint32_t>(60, 0), 12);
    for (uint64_t f = 0; f < 40; ++f) {
        if (f % 16 == 0)
            EXPECT_EQ(channel.blocks[f], EncodeIntegerBlock(0, table, 12)) << f;
        else
            EXPECT_EQ(channel.blocks[f], zeroXor) << f;
    }
    ExpectDecodesToSources(channel, 5);
}

TEST(IntegerChannel, MotionPicksDeltaAndLinear)
{
    // Constant velocity per value: Linear leaves zeros from the third frame of
    // a group on; the second frame can only use Xor or Delta, and Delta's
    // residual is the small velocity.
    std::mt19937 rng(11);
    std::vector<uint32_t> base(4 * 12);
    std::vector<uint32_t> velocity(base.size());
    for (size_t i = 0; i < base.size(); ++i) {
        base[i] = rng();
        velocity[i] = rng() % 200;
    }
    IntegerChannel channel
        = MakeChannel(34, 4, 12, [&](uint64_t f, uint64_t i) { return uint32_t(base[i] - f * velocity[i]); });
    PredictAll(channel);
    for (uint64_t f = 0; f < 34; ++f) {
        uint64_t phase = f % 16;
        uint8_t expected = phase == 0 ? 0
            : phase == 1              ? uint8_t(ChannelPredictor::Delta)
                                      : uint8_t(ChannelPredictor::Linear);
        EXPECT_EQ(BlockPredictor(channel.blocks[f]), expected) << f;
    }
    ExpectDecodesToSources(channel, 4);
}

TEST(IntegerChannel, ParallelRandomChannelsRoundTripAndMatchSerial)
{
    struct Case {
        uint64_t rows;
        uint64_t rowWords;
        uint32_t step; // largest change per frame; 0 for independent random frames
    };
    const Case cases[]
        = { { 0, 12, 4 }, { 1, 12, 4 }, { 3, 17, 1000 }, { 9, 12, 0 }, { 20, 14, 1u << 20 }, { 2, 1, 3 } };
    std::mt19937 rng(99);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.rowWords << " step " << c.step);
        uint64_t count = c.rows * c.rowWords;
        std::vector<uint32_t> state(count);
        for (uint32_t& v : state)
            v = rng();
        IntegerChannel channel;
        channel.rowWords = c.rowWords;
        for (uint64_t f = 0; f < 37; ++f) {
            for (uint32_t& v : state)
                v = c.step == 0 ? rng() : v + rng() % (2 * c.step + 1) - c.step;
            channel.sourceTables.push_back(state);
        }
        channel.blocks.resize(channel.sourceTables.size());
        // Every frame at once, as the writer does.
        Orvalo::Platform::ParallelFor(channel.sourceTables.size(), [&](size_t f) { PredictChannel(channel, f); });

        IntegerChannel serial = channel;
        serial.blocks.assign(serial.blocks.size(), {});
        PredictAll(serial);
        EXPECT_EQ(serial.blocks, channel.blocks);
        ExpectDecodesToSources(channel, c.rows);

        // The stored block is never longer than the unpredicted one.
        for (uint64_t f = 0; f < channel.blocks.size(); ++f)
            EXPECT_LE(channel.blocks[f].size(), EncodeIntegerBlock(0, channel.sourceTables[f], c.rowWords).size());
    }
}
