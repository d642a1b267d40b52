// Frame reading: round trips in order and at random, mesh sharing and stream
// copies, the byte caches, dynamic frames and every failure of a frame.
#include "ReaderFixture.h"

#include "codec/BitPacking.h"
#include "file/ResultMessages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace ReaderFixture;
using OrvaloQRVTest::TempDirectory;

namespace {

// Frames 0 to 5: A, A, B (two parts), none, B, A again as a new object.
std::vector<EncodedFrame> MixedFrames()
{
    // Each mesh is encoded once and handed to its frames by pointer, so indices 0 and 1 hold one
    // object and 2 and 4 another.
    auto a = EncodeGrid(9, 7, 0.0f);
    auto b = EncodeGrid(12, 10, 1.0f, true);
    auto a2 = EncodeGrid(9, 7, 0.5f);
    std::vector<EncodedFrame> frames;
    // Frame numbers rise from below zero with gaps, so index and number differ throughout: index 2
    // holds number 3, index 5 holds number 10.
    frames.push_back(MakeFrame(-2, a));
    frames.push_back(MakeFrame(0, a));
    frames.push_back(MakeFrame(3, b));
    frames.push_back(MakeFrame(4, nullptr));
    frames.push_back(MakeFrame(9, b));
    frames.push_back(MakeFrame(10, a2));
    return frames;
}

// Members are destroyed in reverse order, so the handle goes before the directory that holds its
// file.
struct OpenedFile {
    TempDirectory dir;
    SequenceFileReaderHandle handle;
};

// ASSERT_EQ needs a void function and leaves this helper alone, not the calling test, so the
// handle comes back through `opened`.
void OpenOrFail(OpenedFile& opened, const std::vector<uint8_t>& bytes)
{
    std::string error;
    ASSERT_EQ(OpenBytes(opened.dir, bytes, opened.handle, error), ResultCode::Success) << error;
}


} // namespace

TEST(FrameReader, RoundTripInOrderAndAtRandom)
{
    const std::vector<EncodedFrame> frames = MixedFrames();
    OpenedFile opened;
    OpenOrFail(opened, WriteGridFile(frames));
    ASSERT_EQ(SequenceFileReader::GetFrameCount(opened.handle), frames.size());

    // These frames stay alive through the second loop, which compares its mesh pointers with
    // theirs.
    std::vector<EncodedFrame> inOrder(frames.size());
    for (uint32_t i = 0; i < frames.size(); ++i) {
        std::string error;
        ASSERT_EQ(SequenceFileReader::ReadFrame(opened.handle, i, inOrder[i], error), ResultCode::Success) << error;
        ExpectSameFrame(inOrder[i], frames[i], "frame " + std::to_string(i));
    }

    // The fixed seed gives the same 40 picks on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        const uint32_t i = random() % frames.size();
        EncodedFrame frame;
        std::string error;
        ASSERT_EQ(SequenceFileReader::ReadFrame(opened.handle, i, frame, error), ResultCode::Success) << error;
        ExpectSameFrame(frame, frames[i], "random read of frame " + std::to_string(i));
        if (!FrameHasNoMesh(frame)) {
            EXPECT_EQ(frame.mesh, inOrder[i].mesh) << "held meshes are shared, frame " << i;
        }
    }
}
