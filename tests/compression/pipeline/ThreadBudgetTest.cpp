// The thread budget as a pure function of a frame's footprint and the machine: the worked
// numbers, the rules before the budget, saturation instead of wrapping, and the bounds that
// follow from the thread count.
#include "compression/pipeline/ThreadBudget.h"
#include "compression/engine/RawFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;
using Orvalo::Platform::MachineResources;

constexpr uint64_t kGiB = uint64_t(1) << 30;

// 1,000,000 triangles, 500,000 vertices, 3 attributes, 20,000,000 bytes.
FrameFootprint LargeFrame() { return { 1000000, 500000, 3, 20000000 }; }

TEST(ThreadBudget, WorkedNumbers)
{
    const struct {
        const char* name;
        FrameFootprint footprint;
        uint64_t frames;
        uint32_t requested;
        MachineResources machine;
        uint32_t threads;
    } cases[] = {
        // E = 316,000,000; P = 13,743,895,347; Q = 666,666,666; budget / E = 41.
        { "16 GiB free, 64 hardware threads", LargeFrame(), 100, 0, { 16 * kGiB, 64 }, 41 },
        { "16 GiB free, 8 hardware threads", LargeFrame(), 100, 0, { 16 * kGiB, 8 }, 8 },
        // P - Q = 192,326,793 is below P / 4 = 214,748,364: the budget is P / 4, one worker.
        { "1 GiB free", LargeFrame(), 100, 0, { 1 * kGiB, 64 }, 1 },
        { "64 requested on 8 hardware threads", LargeFrame(), 100, 64, { 1 * kGiB, 8 }, 8 },
        { "3 requested on 8 hardware threads", LargeFrame(), 100, 3, { 0, 8 }, 3 },
        { "one expected frame", LargeFrame(), 1, 0, { 16 * kGiB, 8 }, 1 },
        { "memory unknown", LargeFrame(), 100, 0, { 0, 6 }, 6 },
        { "an empty footprint", {}, 100, 0, { 16 * kGiB, 5 }, 5 },
        { "no hardware thread reported", LargeFrame(), 100, 0, { 0, 0 }, 1 },
    };
    for (const auto& c : cases) {
        const ThreadChoice choice = ChooseThreadCount(c.footprint, c.frames, c.requested, 2, c.machine);
        EXPECT_EQ(choice.threads, c.threads) << c.name;
        EXPECT_EQ(choice.availableMemory, c.machine.availableMemory) << c.name;
    }
    const ThreadChoice choice = ChooseThreadCount(LargeFrame(), 100, 0, 2, { 16 * kGiB, 64 });
    EXPECT_EQ(choice.perThreadEstimate, 316000000u);
}

// A sequence whose input would exceed 2^64 bytes leaves no room: its third is taken at the
// largest value, not at what the wrapped product would give.
TEST(ThreadBudget, SaturatesInsteadOfWrapping)
{
    // 2^30 frames of 2^34 bytes: the product is exactly 2^64, which wraps to 0.
    const FrameFootprint huge { 1, 1, 1, uint64_t(1) << 34 };
    const MachineResources machine { uint64_t(1) << 40, 64 };
    const ThreadChoice choice = ChooseThreadCount(huge, uint64_t(1) << 30, 0, 2, machine);
    // E = 2^35 + 12 + 258; with Q taken as 0 the budget would be P and give 25 threads;
    // saturated, Q exceeds P and the budget is P / 4: 6 threads.
    EXPECT_EQ(choice.threads, 6u);

    // An estimate past 2^64 saturates too, and one thread still runs.
    const FrameFootprint enormous { ~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0) };
    const ThreadChoice saturated = ChooseThreadCount(enormous, 100, 0, 2, machine);
    EXPECT_EQ(saturated.perThreadEstimate, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(saturated.threads, 1u);

    // Four fifths of the largest memory figure, without overflow.
    const ThreadChoice most = ChooseThreadCount({ 1, 1, 1, 1 }, 2, 0, 2, { ~uint64_t(0), 3 });
    EXPECT_EQ(most.threads, 3u);
}

TEST(ThreadBudget, QueueCapacityAndReadAhead)
{
    const struct {
        uint32_t workers;
        uint32_t capacity;
        uint32_t readAhead;
    } cases[] = { { 1, 2, 1 }, { 2, 4, 1 }, { 3, 6, 1 }, { 4, 8, 2 }, { 8, 16, 4 } };
    for (const auto& c : cases) {
        EXPECT_EQ(QueueCapacity(c.workers), c.capacity) << c.workers;
        EXPECT_EQ(ReadAhead(c.workers), c.readAhead) << c.workers;
    }
}

// Every array of the frame counted in 4-byte values, plus 12 bytes per triangle.
TEST(ThreadBudget, FootprintOfARawFrame)
{
    RawFrame frame;
    frame.triangles = { { 0, 1, 2 }, { 2, 1, 3 } };
    frame.triangleParts = { 0, 0 };
    AttributeDesc position {};
    position.type = ORVALO_QRV_ATTRIBUTE_POSITION;
    position.components = 3;
    AttributeDesc texcoord {};
    texcoord.type = ORVALO_QRV_ATTRIBUTE_TEXCOORD;
    texcoord.components = 2;
    frame.attributes = { position, texcoord };
    frame.attributeData = { std::vector<float>(12), std::vector<float>(8) };
    frame.geometryAttributeValues = { 1, 2, 3 };
    RepointAttributeData(frame);

    const FrameFootprint footprint = FrameFootprint::Of(frame);
    EXPECT_EQ(footprint.triangles, 2u);
    EXPECT_EQ(footprint.vertices, 4u);
    EXPECT_EQ(footprint.attributes, 2u);
    EXPECT_EQ(footprint.bytes, 12u * 2 + 4u * (2 + 12 + 8 + 3));
}

} // namespace
