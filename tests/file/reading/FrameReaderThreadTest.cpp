// Frame reading from several threads (ReadFrame serialised by the caller, the
// other operations free), stream loading on one thread and on many, and random
// damage to the bytes behind the header region.
#include "ReaderFixture.h"

#include "platform/Parallel.h"

#include <gtest/gtest.h>

#include <mutex>
#include <random>
#include <thread>

using namespace ReaderFixture;
using OrvaloQRVTest::TempDirectory;

namespace {

// The frame numbers skip 4 and 7, so from there on index and number differ: index 7 has number 9.
std::vector<EncodedFrame> SequenceFrames()
{
    auto a = EncodeKeptGrid(14, 10, 0.0f);
    auto b = EncodeGrid(9, 9, 1.0f, true);
    std::vector<EncodedFrame> frames;
    frames.push_back(MakeFrame(0, a));
    frames.push_back(MakeDynamicFrame(1, a, 14, 10, 0.4f, { 1, 3 }));
    frames.push_back(MakeFrame(2, a));
    frames.push_back(MakeFrame(3, b));
    frames.push_back(MakeFrame(5, nullptr));
    frames.push_back(MakeFrame(6, b));
    frames.push_back(MakeDynamicFrame(8, a, 14, 10, 0.9f, { 0 }));
    // Odd numbers use one mesh and even numbers the other, so neighbouring frames here never share
    // a mesh.
    for (int32_t n = 9; n < 24; ++n)
        frames.push_back(MakeFrame(n, n % 2 ? a : b));
    return frames;
}

} // namespace

TEST(FrameReaderThreads, ConcurrentReadersShareMeshesSafely)
{
    const std::vector<EncodedFrame> frames = SequenceFrames();
    // Decoded before any thread starts and only read afterwards, so the workers can compare
    // against it without a lock.
    std::vector<DecodedFrameMesh> expected(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!FrameHasNoMesh(frames[i]))
            expected[i] = DecodeFrameMesh(frames[i]);
    }
    TempDirectory dir;
    SequenceFileReaderHandle handle;
    std::string error;
    ASSERT_EQ(OpenBytes(dir, WriteGridFile(frames), handle, error), ResultCode::Success) << error;

    std::mutex readMutex; // what the sequence decompressor holds around ReadFrame
    // Workers count failures here and the test checks the sum once, after all of them have
    // finished.
    std::atomic<int> failures { 0 };
    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        // Carries a mesh from one round into the next, so that its lifetime overlaps with reads by
        // other threads.
        std::shared_ptr<const OrvaloMesh> kept;
        for (int round = 0; round < 24; ++round) {
            const uint32_t index = random() % frames.size();
            // These lookups run without the lock, possibly while another thread is inside
            // ReadFrame.
            uint32_t found = 0;
            if (SequenceFileReader::FindFrame(handle, frames[index].frameNumber, &found) != ResultCode::Success
                || found != index)
                ++failures;
            int32_t number = 0;
            if (SequenceFileReader::GetFrameNumber(handle, index, &number) != ResultCode::Success
                || number != frames[index].frameNumber)
                ++failures;
            if (SequenceFileReader::GetComponentAttributeIds(handle).size() != 6)
                ++failures;
            EncodedFrame frame;
            {
                // The lock covers the read alone. The frame is declared outside, so its mesh stays
                // alive for the work that follows.
                std::lock_guard<std::mutex> lock(readMutex);
                std::string message;
                if (SequenceFileReader::ReadFrame(handle, index, frame, message) != ResultCode::Success)
                    ++failures;
            }
            if (FrameHasNoMesh(frame) != FrameHasNoMesh(frames[index])) {
                ++failures;
                continue;
            }
            if (FrameHasNoMesh(frame))
                continue;
            // Outside the lock, as the decompressor does: part ranges and decoding.
            uint64_t covered = 0;
            // The triangles of the part ranges must add up to the mesh's total, so a gap or an
            // overlap that changes the sum is noticed.
            for (const auto& range : OrvaloQRVFile::PartMeshletRanges(*frame.mesh))
                covered += range.triangleCount;
            if (covered != frame.mesh->triangleCount || !(DecodeFrameMesh(frame) == expected[index]))
                ++failures;
            // Hold some meshes past the next read, drop others at once.
            kept = random() % 2 ? frame.mesh : nullptr;
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back(worker, 100 + t);
    // Joining comes before the result is checked and before the locals that the workers capture by
    // reference go away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(FrameReaderThreads, ParallelStreamLoadingMatchesOneThread)
{
    const std::vector<EncodedFrame> frames = SequenceFrames();
    const std::vector<uint8_t> bytes = WriteGridFile(frames);
    TempDirectory dir;
    std::vector<std::vector<DecodedFrameMesh>> results;
    // 1 stands for a run limited to one thread and 0 for a run without a limit. The limit object
    // ends with its pass of the loop, so it does not reach the second run.
    for (size_t threads : { size_t(1), size_t(0) }) {
        std::unique_ptr<Orvalo::Platform::ScopedParallelismLimit> limit;
        if (threads == 1)
            limit = std::make_unique<Orvalo::Platform::ScopedParallelismLimit>(1);
        // A new reader for each run, so no mesh loaded by the first run can serve the second.
        SequenceFileReaderHandle handle;
        std::string error;
        ASSERT_EQ(OpenBytes(dir, bytes, handle, error), ResultCode::Success) << error;
        results.emplace_back();
        for (uint32_t i = 0; i < frames.size(); ++i) {
            EncodedFrame frame;
            ASSERT_EQ(SequenceFileReader::ReadFrame(handle, i, frame, error), ResultCode::Success) << error;
            // Frames without a mesh get an empty entry, which keeps the positions of both lists
            // aligned.
            results.back().push_back(FrameHasNoMesh(frame) ? DecodedFrameMesh {} : DecodeFrameMesh(frame));
        }
    }
    EXPECT_TRUE(results[0] == results[1]);
}

// Bytes after the header region are not covered by its checksum: any damage
// there must give success or a failure code, never a crash or a hang.
TEST(FrameReaderFuzz, RandomDamageBehindTheHeaderRegion)
{
    const std::vector<EncodedFrame> frames = SequenceFrames();
    const std::vector<uint8_t> sound = WriteGridFile(frames);
    const uint64_t region = ContainerFixture::HeaderRegionSizeOf(sound);
    TempDirectory dir;
    std::mt19937 random(2024);
    int failedReads = 0;
    for (int round = 0; round < 120; ++round) {
        // Each round starts from the sound bytes, so damage does not pile up.
        std::vector<uint8_t> bytes = sound;
        const int flips = 1 + int(random() % 6);
        for (int f = 0; f < flips; ++f) {
            // Picks a byte from the end of the header region up to the last byte of the file.
            const uint64_t at = region + random() % (bytes.size() - region);
            // One change in three writes 0xFF, the others flip a single bit. Writing 0xFF may
            // leave a byte as it was.
            bytes[at] = random() % 3 == 0 ? uint8_t(0xFF) : uint8_t(bytes[at] ^ (1u << (random() % 8)));
        }
        SequenceFileReaderHandle handle;
        std::string error;
        ASSERT_EQ(OpenBytes(dir, bytes, handle, error), ResultCode::Success) << error;
        for (int read = 0; read < 12; ++read) {
            // The first six reads take frames 0 to 5 in order, the next six any frame, all on one
            // handle, so reads after a failure are covered too.
            const uint32_t index = read < 6 ? uint32_t(read) : uint32_t(random() % frames.size());
            EncodedFrame frame;
            const ResultCode result = SequenceFileReader::ReadFrame(handle, index, frame, error);
            // Failure codes have the top bit set. Any other value besides Success ends the test.
            const bool failure = (uint32_t(result) & 0x80000000u) != 0;
            ASSERT_TRUE(result == ResultCode::Success || failure) << uint32_t(result);
            if (failure) {
                ++failedReads;
                // rfind with position 0 matches only at the start, so this checks the prefix.
                EXPECT_EQ(error.rfind("Frame " + std::to_string(index) + ": ", 0), 0u) << error;
            } else if (!FrameHasNoMesh(frame)) {
                DecodeFrameMesh(frame); // any stream content must decode safely or fail
            }
        }
    }
    // Makes sure that the damage reached data the reader checks; without a single failed read the
    // test would prove little.
    EXPECT_GT(failedReads, 0);
}
