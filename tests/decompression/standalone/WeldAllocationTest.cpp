// What repeated welds of a run's frames allocate: the first weld computes the run's
// welded arrays, every later one only makes its own frame around them. Built on its
// own because it replaces the global operator new of the whole program to count.
#include "../SequenceFixture.h"
#include "support/ReplacedOperatorNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gCounting { false };
std::atomic<uint64_t> gCount { 0 };
std::atomic<uint64_t> gBytes { 0 };

} // namespace

void* AllocateForTest(size_t size)
{
    if (gCounting.load(std::memory_order_relaxed)) {
        gCount.fetch_add(1, std::memory_order_relaxed);
        gBytes.fetch_add(size, std::memory_order_relaxed);
    }
    return MallocOrThrow(size);
}

namespace {

using namespace SequenceFixture;

struct Allocations {
    uint64_t count = 0;
    uint64_t bytes = 0;
};

// Welds the frame with the allocations counted; the welded frame is released uncounted.
Allocations CountedWeld(const DecodedFrame& frame)
{
    DecodedFrame* welded = nullptr;
    gCount = 0;
    gBytes = 0;
    gCounting = true;
    const ResultCode code = Orvalo_QRV_Decompression_WeldDecodedFrame(&frame, &welded, nullptr);
    gCounting = false;
    EXPECT_EQ(code, ResultCode::Success);
    Orvalo_QRV_Decompression_ReleaseDecodedFrame(welded);
    return { gCount.load(), gBytes.load() };
}

TEST(DecodedFrameWeldAllocations, RepeatedWeldsOfARunAllocateNoWeld)
{
    // One run of three frames of a 48 x 32 grid.
    const std::shared_ptr<const OrvaloMesh> mesh = EncodeGrid(48, 32, 0.0f);
    std::vector<EncodedFrame> frames(3);
    for (size_t i = 0; i < frames.size(); ++i) {
        InitEncodedFrame(frames[i]);
        frames[i].mesh = mesh;
        Decorate(frames[i], int32_t(i));
    }
    OrvaloQRVTest::TempDirectory directory;
    ReaderHandle reader(OpenReader(WriteFile(directory, frames, FixtureDescription())));
    ASSERT_NE(reader, nullptr);
    std::vector<FrameHandle> decoded;
    for (int32_t number : { 0, 1, 2 }) {
        decoded.push_back(Decode(*reader, number));
        ASSERT_NE(decoded.back(), nullptr);
    }
    const FrameHandle expanded = Decode(*reader, 0, true);
    ASSERT_NE(expanded, nullptr);
    // The welded index list alone takes this much.
    const uint64_t indexBytes = uint64_t(decoded[0]->indicesEnd - decoded[0]->indicesBegin) * 4;
    ASSERT_GT(indexBytes, 32768u);

    const Allocations first = CountedWeld(*decoded[0]);
    EXPECT_GE(first.bytes, indexBytes);
    // Later frames of the run, and the first again, get the cached weld: a frame
    // record, its own small lists and its int32 copies, the same each time.
    const Allocations second = CountedWeld(*decoded[1]);
    EXPECT_LT(second.bytes, indexBytes);
    for (const FrameHandle& frame : decoded) {
        const Allocations again = CountedWeld(*frame);
        EXPECT_EQ(again.count, second.count);
        EXPECT_EQ(again.bytes, second.bytes);
    }
    // A frame whose arrays expansion replaced is welded anew on every call.
    for (int i = 0; i < 2; ++i)
        EXPECT_GE(CountedWeld(*expanded).bytes, indexBytes);
}

} // namespace
