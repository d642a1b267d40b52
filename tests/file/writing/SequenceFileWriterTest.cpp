// The sequence file writer's intake: repeats, released meshes, frame metadata,
// trimming, the finished state and the payload temp file.
#include "WriterTestSupport.h"

#include "file/io/ResultMessages.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

namespace {

using namespace OrvaloQRVTest;
using namespace OrvaloQRVFile;

TEST(SequenceFileWriterTest, AttributeNames)
{
    const std::pair<uint32_t, const char*> cases[] = { { 0, "position" }, { 3, "texcoord" }, { 7, "custom" },
        { 9, "texcoord2" }, { 10, "custom" }, { 63, "custom" }, { 64, "unknown" }, { 0xFFFFFFFF, "unknown" } };
    for (const auto& [type, name] : cases)
        EXPECT_STREQ(AttributeName(type), name) << type;
}

TEST(SequenceFileWriterTest, FindNonEmptyRange)
{
    const auto range = [](std::vector<bool> empty) {
        return FindNonEmptyRange(empty.size(), [&](uint64_t i) { return bool(empty[i]); });
    };
    using Range = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(range({}), (Range { 0, 0 }));
    EXPECT_EQ(range({ true, true, true }), (Range { 0, 3 }));
    EXPECT_EQ(range({ true, false, true, false, true }), (Range { 1, 4 }));
    EXPECT_EQ(range({ false }), (Range { 0, 1 }));
    EXPECT_EQ(range({ true, true, false }), (Range { 2, 3 }));
}

TEST(SequenceFileWriterTest, RepeatIndexMustNameAnEarlierFrame)
{
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    const auto mesh = EncodeGrid();
    std::string error;
    ASSERT_EQ(writer->AddFrame(MakeFrame(0, mesh), kNoRepeat, error), ResultCode::Success);
    ASSERT_EQ(writer->AddFrame(MakeFrame(1), kNoRepeat, error), ResultCode::Success);
    EXPECT_EQ(writer->AddFrame(MakeFrame(2, mesh), 2, error), ResultCode::InvalidArguments);
    EXPECT_EQ(error, "frame 2 repeats the mesh of frame 2, which is not an earlier frame");
    EXPECT_EQ(WriterFrames(writer).size(), 2u);
    EXPECT_EQ(WriterRecords(writer).size(), 2u);

    const uint64_t payload = WriterPayloadSize(writer);
    ASSERT_EQ(writer->AddFrame(MakeFrame(2, mesh), 0, error), ResultCode::Success);
    EXPECT_EQ(WriterPayloadSize(writer), payload);
    EXPECT_EQ(WriterRecords(writer)[2].sections, WriterRecords(writer)[0].sections);
    EXPECT_TRUE(WriterRecords(writer)[2].frameData.Empty());
    EXPECT_FALSE(WriterRecords(writer)[0].frameData.Empty());
}

// A repeat takes the repeated frame's geometry attribute values; its
// transforms stay its own.
TEST(SequenceFileWriterTest, RepeatTakesGeometryValuesOfTheRepeatedFrame)
{
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    const auto mesh = EncodeGrid();
    EncodedFrame first = MakeFrame(0, mesh);
    first.geometryAttributeMasks = { 1 };
    first.geometryAttributeValues = { 0x3F800000 };
    EncodedFrame second = MakeFrame(1, mesh);
    second.geometryAttributeMasks = { 0 };
    second.geometryTransforms = { Orvalo::QRV::TransformMatrix { 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 6, 7, 1 } };
    const auto transforms = second.geometryTransforms;
    std::string error;
    ASSERT_EQ(writer->AddFrame(std::move(first), kNoRepeat, error), ResultCode::Success);
    ASSERT_EQ(writer->AddFrame(std::move(second), 0, error), ResultCode::Success);
    const EncodedFrame& stored = *WriterFrames(writer)[1];
    EXPECT_EQ(stored.geometryAttributeMasks, (std::vector<uint64_t> { 1 }));
    EXPECT_EQ(stored.geometryAttributeValues, (std::vector<uint32_t> { 0x3F800000 }));
    EXPECT_EQ(stored.geometryTransforms, transforms);
}

// Stored frames give up their meshes; a refused frame is dropped and the
// frames before it stay.
TEST(SequenceFileWriterTest, StoredFramesReleaseTheirMeshes)
{
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    auto mesh = EncodeGrid();
    std::weak_ptr<const OrvaloMesh> watch = mesh;
    std::string error;
    ASSERT_EQ(writer->AddFrame(MakeFrame(0, std::move(mesh)), kNoRepeat, error), ResultCode::Success);
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(WriterFrames(writer)[0]->mesh, nullptr);

    const auto bad = Edited(EncodeGrid(), [](OrvaloMesh& m) { m.componentTypes.clear(); });
    EXPECT_EQ(writer->AddFrame(MakeFrame(1, bad), kNoRepeat, error), ResultCode::InvalidArguments);
    EXPECT_EQ(bad.use_count(), 1);
    EXPECT_EQ(WriterFrames(writer).size(), 1u);
}

TEST(SequenceFileWriterTest, TrimEmptyFramesAtBothEnds)
{
    const auto mesh = EncodeGrid();
    EncodedFrame socketOnly = MakeFrame(0);
    socketOnly.socketTransforms.resize(1);
    socketOnly.socketTransforms[0] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    struct Case {
        const char* label;
        std::vector<int> kinds; // 0 empty, 1 mesh, 2 sockets only
        uint32_t removed;
        std::vector<int32_t> kept; // frame numbers
    } cases[] = {
        { "empty, A, empty, B, empty", { 0, 1, 0, 1, 0 }, 2, { 1, 2, 3 } },
        { "all empty", { 0, 0, 0 }, 0, { 0, 1, 2 } },
        { "sockets only counts", { 2, 1, 0 }, 1, { 0, 1 } },
        { "nothing to trim", { 1, 0, 1 }, 0, { 0, 1, 2 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SequenceFileWriterHandle writer;
        CreateSequenceFileWriter(writer);
        std::string error;
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            EncodedFrame frame = c.kinds[i] == 2 ? socketOnly : MakeFrame(0, c.kinds[i] == 1 ? mesh : nullptr);
            frame.frameNumber = int32_t(i);
            ASSERT_EQ(writer->AddFrame(std::move(frame), kNoRepeat, error), ResultCode::Success);
        }
        EXPECT_EQ(writer->TrimEmptyFrames(), c.removed);
        std::vector<int32_t> kept;
        for (const EncodedFrame* frame : WriterFrames(writer))
            kept.push_back(frame->frameNumber);
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(WriterRecords(writer).size(), kept.size());
    }
}

// Frame metadata goes by the order frames were added, also after trimming.
TEST(SequenceFileWriterTest, FrameMetadataByStoreIndex)
{
    TempDirectory directory;
    const std::string path = directory.File("metadata.qrvm");
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    std::string error;
    ASSERT_EQ(writer->AddFrame(MakeFrame(0), kNoRepeat, error), ResultCode::Success);
    ASSERT_EQ(writer->AddFrame(MakeFrame(3, EncodeGrid()), kNoRepeat, error), ResultCode::Success);
    writer->SetFrameMetadata(0, { { "a", "1" } });
    writer->SetFrameMetadata(1, { { "b", "2" } });
    writer->SetFrameMetadata(1, { { "c", "3" } });
    EXPECT_EQ(writer->TrimEmptyFrames(), 1u);
    ASSERT_EQ(WriterFrames(writer).size(), 1u);
    const auto expected = std::vector<Orvalo::QRV::Encoding::MetadataPair> { { "c", "3" } };
    EXPECT_EQ(WriterFrames(writer)[0]->metadata, expected);
    ASSERT_EQ(writer->Finish(path, BasicDescription(), error), ResultCode::Success) << error;

    OrvaloQRVFile::SequenceFileReaderHandle reader;
    ASSERT_EQ(SequenceFileReader::Open(reader, path, error), ResultCode::Success) << error;
    EncodedFrame frame;
    ASSERT_EQ(SequenceFileReader::ReadFrame(reader, 0, frame, error), ResultCode::Success) << error;
    EXPECT_EQ(frame.frameNumber, 3);
    EXPECT_EQ(frame.metadata, expected);
}

TEST(SequenceFileWriterTest, FinishedWriterRefusesEverything)
{
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    std::string error;
    EXPECT_EQ(writer->Finish("unused.qrvm", BasicDescription(), error), ResultCode::ApiMisuse);
    EXPECT_EQ(error, "no frames to write");
    EXPECT_EQ(writer->Finish("unused.qrvm", BasicDescription(), error), ResultCode::ApiMisuse);
    EXPECT_EQ(error, "the sequence file writer is finished");
    error.clear();
    auto mesh = EncodeGrid();
    std::weak_ptr<const OrvaloMesh> watch = mesh;
    EXPECT_EQ(writer->AddFrame(MakeFrame(0, std::move(mesh)), kNoRepeat, error), ResultCode::ApiMisuse);
    EXPECT_EQ(error, "the sequence file writer is finished");
    EXPECT_TRUE(watch.expired()); // the refused frame was taken and destroyed
    EXPECT_TRUE(WriterFrames(writer).empty());
    EXPECT_FALSE(std::filesystem::exists("unused.qrvm"));
}

TEST(SequenceFileWriterTest, PayloadFileThatCannotBeOpened)
{
    TempDirectory directory;
    const std::string path = directory.File("missing/out.qrvm.payload.tmp");
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    std::string error;
    EXPECT_EQ(writer->OpenPayloadFile(path, error), ResultCode::IOError);
    EXPECT_EQ(error, "cannot open payload file: " + path);
    EXPECT_TRUE(directory.IsEmpty());

    // Once payload bytes exist the payload cannot move, and the new file is removed.
    ASSERT_EQ(writer->AddFrame(MakeFrame(0, EncodeGrid()), kNoRepeat, error), ResultCode::Success);
    const std::string late = directory.File("late.payload.tmp");
    EXPECT_EQ(writer->OpenPayloadFile(late, error), ResultCode::IOError);
    EXPECT_EQ(error, "cannot open payload file: " + late);
    EXPECT_TRUE(directory.IsEmpty());
}

// The temp file exists only while a sequence is streamed: it is there after
// the first frame and gone once the writer is destroyed, after a successful
// and after a failed write.
TEST(SequenceFileWriterTest, PayloadTempFileLivesWithTheWriter)
{
    for (const bool succeed : { true, false }) {
        SCOPED_TRACE(succeed ? "success" : "failure");
        TempDirectory directory;
        const std::string path = directory.File("seq.qrvm");
        const std::string temp = path + ".payload.tmp";
        SequenceFileWriterHandle writer;
        CreateSequenceFileWriter(writer);
        std::string error;
        ASSERT_EQ(writer->OpenPayloadFile(temp, error), ResultCode::Success) << error;
        const auto mesh = EncodeGrid();
        ASSERT_EQ(writer->AddFrame(MakeFrame(0, mesh), kNoRepeat, error), ResultCode::Success);
        ASSERT_EQ(writer->AddFrame(MakeFrame(1, mesh), kNoRepeat, error), ResultCode::Success);
        EXPECT_TRUE(std::filesystem::exists(temp));
        SequenceDescription description = BasicDescription();
        if (!succeed)
            description.parts.clear();
        EXPECT_EQ(writer->Finish(path, description, error) == ResultCode::Success, succeed) << error;
        EXPECT_EQ(std::filesystem::exists(path), succeed);
        writer.reset();
        EXPECT_FALSE(std::filesystem::exists(temp));
    }
}

// A payload append that fails (here: the temp file meets a file size limit)
// refuses the frame with the append's code; earlier frames stay recorded.
TEST(SequenceFileWriterTest, FailedPayloadAppend)
{
    TempDirectory directory;
    const std::string temp = directory.File("seq.qrvm.payload.tmp");
    SequenceFileWriterHandle writer;
    CreateSequenceFileWriter(writer);
    std::string error;
    ASSERT_EQ(writer->OpenPayloadFile(temp, error), ResultCode::Success);
    ASSERT_EQ(writer->AddFrame(MakeFrame(0, EncodeGrid()), kNoRepeat, error), ResultCode::Success);

    struct rlimit original { };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = original;
    limited.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const ResultCode result = writer->AddFrame(MakeFrame(1, EncodeGrid(GridOptions().Size(80))), kNoRepeat, error);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(result, ResultCode::IOError);
    EXPECT_EQ(error, "failed to store a section: " + Orvalo::QRV::ResultToString(ResultCode::IOError));
    EXPECT_EQ(WriterFrames(writer).size(), 1u);
    writer.reset();
    EXPECT_TRUE(directory.IsEmpty());
}

} // namespace
