// The output does not depend on the threads: one sequence compressed with 1, 2 and 8
// workers, streamed to its file or kept in memory and written afterwards, gives the same
// bytes (the file's random identifier and the checksum over it aside), and reads back
// frame by frame.
#include "../SequenceTestSupport.h"
#include "../Watchdog.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "file/TempDirectory.h"
#include "file/reading/SequenceFileReader.h"

#include <gtest/gtest.h>

namespace {

using namespace OrvaloQRVTest;

class ParallelCompression : public WatchedTest { };

constexpr int32_t kFrames = 50;

// Numbers start below zero and leave gaps: index 0 gives -11 and index 49 gives 87. Code that
// mistook a frame's number for its place in the sequence would fail the checks below.
int32_t FrameNumberOf(int32_t index) { return 2 * index - 11; }
// Leaves out 3, 10, 17 and so on up to 45, seven frames of the fifty, so the frames with a mesh
// come in several separate runs.
bool HasGeometry(int32_t index) { return index % 7 != 3; }

// Returns an empty vector when the compressor or its output file cannot be set up, which the
// caller's size check is there to catch. The later checks are EXPECT because ASSERT compiles only
// in a function returning void.
std::vector<uint8_t> Compress(uint32_t threads, bool streamed, const std::string& path)
{
    TestCompressor compressor(threads);
    if (compressor.impl == nullptr)
        return {};
    if (streamed && compressor.SetOutputFile(path).code != ResultCode::Success)
        return {};
    // These entries must be the same in each run: the real thread count here would make the
    // compared files differ.
    const MetadataEntry sequenceEntries[] = { { "title", "wave" }, { "threads", "any" } };
    EXPECT_EQ(compressor.impl->SetSequenceMetadata(sequenceEntries, sequenceEntries + 2, nullptr), ResultCode::Success);
    for (int32_t i = 0; i < kFrames; ++i) {
        TestFrame frame = HasGeometry(i) ? GridFrame(FrameNumberOf(i), 6) : EmptyFrame(FrameNumberOf(i));
        const Outcome added = compressor.Add(frame);
        EXPECT_EQ(added.code, ResultCode::Success) << added.message;
        // Picks 4, 14, 24, 34 and 44. Index 24 has no geometry (24 % 7 is 3), so metadata on a
        // frame without a mesh is covered too.
        if (i % 10 == 4) {
            const std::string value = std::to_string(i);
            const MetadataEntry entry { "index", value.c_str() };
            EXPECT_EQ(
                compressor.impl->SetFrameMetadata(FrameNumberOf(i), &entry, &entry + 1, nullptr), ResultCode::Success);
        }
    }
    const Outcome finished = compressor.Finish();
    EXPECT_EQ(finished.code, ResultCode::Success) << finished.message;
    if (!streamed) {
        const Outcome written = compressor.WriteFile(path);
        EXPECT_EQ(written.code, ResultCode::Success) << written.message;
    }
    EXPECT_FALSE(FileExists(path + ".payload.tmp"));
    return ReadFileBytes(path);
}

TEST_F(ParallelCompression, SameBytesForAnyThreadCountStreamedOrInMemory)
{
    TempDirectory directory;
    std::vector<uint8_t> reference;
    std::string referencePath;
    for (const uint32_t threads : { 1u, 2u, 8u }) {
        for (const bool streamed : { true, false }) {
            const std::string name = std::to_string(threads) + (streamed ? "-streamed.qrvm" : "-memory.qrvm");
            const std::string path = directory.File(name.c_str());
            const std::vector<uint8_t> bytes = WithoutFileIdentity(Compress(threads, streamed, path));
            // Stops before a short result could become the reference for the other five files.
            ASSERT_GT(bytes.size(), 388u) << name;
            if (reference.empty()) {
                reference = bytes;
                referencePath = path;
            } else {
                EXPECT_TRUE(bytes == reference) << name << " differs from the first file";
            }
        }
    }

    OrvaloQRVFile::SequenceFileReaderHandle reader;
    std::string error;
    ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::Open(reader, referencePath, error), ResultCode::Success) << error;
    ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::GetFrameCount(reader), uint32_t(kFrames));
    const auto& init = OrvaloQRVFile::SequenceFileReader::GetInitSegment(reader);
    EXPECT_EQ(init.socketNames, std::vector<std::string>({ "root" }));
    EXPECT_EQ(init.metadata.size(), 2u);
    for (int32_t i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        EncodedFrame frame;
        ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::ReadFrame(reader, uint32_t(i), frame, error), ResultCode::Success)
            << error;
        EXPECT_EQ(frame.frameNumber, FrameNumberOf(i));
        EXPECT_EQ(FrameHasNoMesh(frame), !HasGeometry(i));
        ASSERT_EQ(frame.socketTransforms.size(), 1u);
        // Exact comparison works because half of a small integer has an exact float value: index
        // 49 has number 87 and expects 43.5.
        EXPECT_EQ(frame.socketTransforms[0][12], 0.5f * float(FrameNumberOf(i)));
        if (i % 10 == 4) {
            ASSERT_EQ(frame.metadata.size(), 1u);
            EXPECT_EQ(frame.metadata[0].second, std::to_string(i));
        } else {
            EXPECT_TRUE(frame.metadata.empty());
        }
        if (HasGeometry(i)) {
            // 72 is 2 x 6 x 6, matching the size 6 that Compress passes to GridFrame.
            EXPECT_EQ(frame.mesh->triangleCount, 72u);
        }
    }
}

} // namespace
