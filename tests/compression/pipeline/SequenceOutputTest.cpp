// Adding frames and delivering the sequence: frame-number order, frames without geometry,
// the warnings of adding, metadata, the output file and its failures, Finish without
// geometry, the in-memory sequence, writing it twice, trimming, and a sequence longer than
// a block of the per-frame lists.
#include "../SequenceTestSupport.h"
#include "../Watchdog.h"
#include "file/TempDirectory.h"
#include "file/reading/SequenceFileReader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/resource.h>

namespace {

using namespace OrvaloQRVTest;

class SequenceOutputThreads : public WatchedTest { };

// Returns the texts in the order they were logged. It walks the lines without taking a lock, so
// call it only when no worker can still add one.
std::vector<std::string> Warnings(const TestCompressor& compressor)
{
    std::vector<std::string> texts;
    for (const LogLine& line : compressor.log.lines) {
        if (line.severity == LogSeverity::Warning)
            texts.push_back(line.text);
    }
    return texts;
}

// Frames -3 and 5 set the scene; the refused ones must then leave no trace in the count or in the
// list of numbers. The jump from -3 to 5 shows that gaps and negative numbers are accepted.
TEST_F(SequenceOutputThreads, FrameNumbersStrictlyIncrease)
{
    TestCompressor compressor(1);
    TestFrame first = GridFrame(-3);
    ASSERT_EQ(compressor.Add(first).code, ResultCode::Success);
    TestFrame five = GridFrame(5);
    ASSERT_EQ(compressor.Add(five).code, ResultCode::Success);

    // One equal number, one lower and one below the very first frame. The 4 comes without
    // geometry, so the order rule is seen to hold for empty frames as well.
    const struct {
        int32_t number;
        bool geometry;
        const char* message;
    } refused[] = {
        { 5, true, "Frame 5: does not follow the previous frame 5." },
        { 4, false, "Frame 4: does not follow the previous frame 5." },
        { -7, true, "Frame -7: does not follow the previous frame 5." },
    };
    for (const auto& r : refused) {
        TestFrame frame = r.geometry ? GridFrame(r.number) : EmptyFrame(r.number);
        const Outcome outcome = compressor.Add(frame);
        EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
        EXPECT_EQ(outcome.message, r.message);
    }
    // A frame refused by validation is not what the next frame is compared with.
    TestFrame broken = GridFrame(8);
    // Number 8 would be a valid successor of 5; the missing attribute value alone makes this frame
    // invalid.
    broken.attributes[0].values.pop_back();
    EXPECT_EQ(compressor.Add(broken).code, ResultCode::InvalidArguments);
    // 6 is above 5 but below the refused 8, so it is accepted only if the refusal left the last
    // number at 5.
    TestFrame six = GridFrame(6);
    EXPECT_EQ(compressor.Add(six).code, ResultCode::Success);
    EXPECT_EQ(compressor.Engine().addedFrameCount, 3u);
    EXPECT_EQ(compressor.Engine().frameNumbers, std::vector<int32_t>({ -3, 5, 6 }));
    ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
}

// Frames 0 to 3 are accepted and frame 4 is refused. Exactly two warnings may result: one for the
// empty frame and one for the tangents, although frames 1, 2 and 3 all lack TEXCOORD. The refusal
// is reported through its outcome and adds no warning.
TEST_F(SequenceOutputThreads, WarningsOfAddingFrames)
{
    CompressionSettings settings;
    settings.bakeTangents = true;
    TestCompressor compressor(1, settings);
    TestFrame empty = EmptyFrame(0);
    ASSERT_EQ(compressor.Add(empty).code, ResultCode::Success);
    for (int32_t n = 1; n <= 3; ++n) {
        TestFrame frame = GridFrame(n);
        frame.attributes.pop_back(); // no TEXCOORD: no tangents can be baked
        ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
    }
    // Repeating an earlier frame's mesh needs partialMeshletDedup.
    TestFrame repeat = EmptyFrame(4);
    repeat.repeatsMeshOfFrame = 1;
    const Outcome refused = compressor.Add(repeat);
    EXPECT_EQ(refused.code, ResultCode::InvalidArguments);
    EXPECT_EQ(refused.message, "Frame 4: repeating the mesh of frame 1 needs partialMeshletDedup.");
    // Counts frames 0 to 3; the refused repeat is not among them.
    EXPECT_EQ(compressor.Engine().addedFrameCount, 4u);
    ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
    // Read once the workers, which may log too, are gone.
    EXPECT_EQ(Warnings(compressor),
        std::vector<std::string>({ "Frame 0: no geometry.",
            "Frame 1: bakeTangents needs NORMAL with 3 and TEXCOORD with 2 components; frames without them keep no "
            "tangents." }));
}

// A log callback that throws loses its message and nothing else: every frame whose
// warning it was is added once, and the sequence holds exactly the frames added.
TEST_F(SequenceOutputThreads, ThrowingLogCallbackLosesOnlyTheMessage)
{
    TestCompressor compressor(1);
    uint32_t calls = 0;
    // Replaces the log callback before the first frame is added, so the warnings of adding reach
    // the throwing one.
    compressor.Engine().options.log = [&](LogSeverity, const std::string&) {
        ++calls;
        throw std::runtime_error("log full");
    };
    for (int32_t n = 0; n < 4; ++n) {
        // Frames 0, 1 and 3 are empty to provoke warnings. Frame 2 needs geometry, because Finish
        // fails for a sequence that has none.
        TestFrame frame = n == 2 ? GridFrame(n) : EmptyFrame(n);
        const Outcome added = compressor.Add(frame);
        EXPECT_EQ(added.code, ResultCode::Success) << n << ": " << added.message;
    }
    ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
    // Guards the test itself: had nothing been logged, nothing would have been thrown and the
    // other checks would pass without proving anything.
    EXPECT_GT(calls, 0u);
    std::vector<int32_t> numbers;
    for (const EncodedFrame& frame : compressor.Engine().inMemorySequence.frames)
        numbers.push_back(frame.frameNumber);
    EXPECT_EQ(numbers, std::vector<int32_t>({ 0, 1, 2, 3 }));
}

// Refused calls come first, then accepted ones, and the result is read from the finished sequence.
// Entries are passed as a half-open range of pointers, so first + 2 is one past the last entry.
TEST_F(SequenceOutputThreads, MetadataSettersReplace)
{
    TestCompressor compressor(2);
    for (const int32_t n : { 5, 9 }) {
        TestFrame frame = GridFrame(n);
        ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
    }
    SequenceCompressor& api = *compressor.impl;
    const MetadataEntry first[] = { { "a", "1" }, { "b", "2" } };
    const MetadataEntry second[] = { { "c", "3" } };
    const MetadataEntry emptyKey[] = { { "", "x" } };
    const MetadataEntry twice[] = { { "k", "1" }, { "k", "2" } };

    Error* error = StaleError();
    // Frames are looked up by number, not by place or nearest match: 7 lies between the added 5
    // and 9 and is still not found.
    Outcome outcome = TakeOutcome(api.SetFrameMetadata(7, first, first + 2, &error), error);
    EXPECT_EQ(outcome.code, ResultCode::NotFound);
    EXPECT_EQ(outcome.message, "Frame number 7 has not been added.");
    outcome = TakeOutcome(api.SetFrameMetadata(5, emptyKey, emptyKey + 1, &error), error);
    EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
    EXPECT_EQ(outcome.message, "Frame 5: Metadata keys must not be empty.");
    outcome = TakeOutcome(api.SetSequenceMetadata(twice, twice + 2, &error), error);
    EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
    EXPECT_EQ(outcome.message, "Metadata key \"k\" is given more than once.");

    EXPECT_EQ(api.SetFrameMetadata(5, first, first + 2, nullptr), ResultCode::Success);
    EXPECT_EQ(api.SetFrameMetadata(9, first, first + 2, nullptr), ResultCode::Success);
    // Only frame 9 is cleared. Frame 5 was given the same entries and must keep them, which the
    // checks after Finish confirm.
    EXPECT_EQ(api.SetFrameMetadata(9, nullptr, nullptr, nullptr), ResultCode::Success); // clears
    EXPECT_EQ(api.SetSequenceMetadata(first, first + 2, nullptr), ResultCode::Success);
    EXPECT_EQ(api.SetSequenceMetadata(second, second + 1, nullptr), ResultCode::Success); // replaces
    ASSERT_EQ(compressor.Finish().code, ResultCode::Success);

    const InMemorySequence& sequence = compressor.Engine().inMemorySequence;
    using Pairs = std::vector<Orvalo::QRV::Encoding::MetadataPair>;
    // Only "c" is left: the second call dropped "a" and "b" instead of merging with them.
    EXPECT_EQ(sequence.sequenceMetadata, Pairs({ { "c", "3" } }));
    ASSERT_EQ(sequence.frames.size(), 2u);
    EXPECT_EQ(sequence.frames[0].metadata, Pairs({ { "a", "1" }, { "b", "2" } }));
    EXPECT_TRUE(sequence.frames[1].metadata.empty());

    // (null, null) clears the sequence metadata; only while the compressor has begun.
    TestCompressor other(1);
    EXPECT_EQ(other.impl->SetSequenceMetadata(first, first + 2, nullptr), ResultCode::Success);
    EXPECT_EQ(other.impl->SetSequenceMetadata(nullptr, nullptr, nullptr), ResultCode::Success);
    EXPECT_TRUE(other.Engine().sequenceMetadata.empty());
}

// Each block uses its own compressor, since the window for choosing an output file closes for good
// with the first accepted frame.
TEST_F(SequenceOutputThreads, OutputFileOnlyBeforeTheFirstFrame)
{
    TempDirectory directory;
    // A payload file that cannot be made leaves the compressor as it was.
    {
        TestCompressor compressor(1);
        // The parent folder does not exist, so opening the payload file beside the output path
        // fails. That file is opened by SetOutputFile itself, so the error shows up here and not
        // at Finish.
        const std::string missing = directory.File("no-such-folder/out.qrvm");
        const Outcome outcome = compressor.SetOutputFile(missing);
        EXPECT_EQ(outcome.code, ResultCode::IOError);
        EXPECT_EQ(outcome.message, "cannot open payload file: " + missing + ".payload.tmp");
        EXPECT_TRUE(compressor.Engine().outputPath.empty());
        // Works on the same compressor, because the failed call left outputPath empty; a path kept
        // from it would count as an output file already set.
        EXPECT_EQ(compressor.SetOutputFile(directory.File("a.qrvm")).code, ResultCode::Success);
    }
    // A refused frame leaves no frame behind; an accepted one closes the window.
    {
        TestCompressor compressor(1);
        TestFrame broken = GridFrame(0);
        // One index is missing, so validation refuses the frame before it counts as added.
        broken.indices.pop_back();
        EXPECT_EQ(compressor.Add(broken).code, ResultCode::InvalidArguments);
        EXPECT_EQ(compressor.SetOutputFile(directory.File("b.qrvm")).code, ResultCode::Success);
    }
    {
        TestCompressor compressor(1);
        TestFrame frame = GridFrame(0);
        ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
        const Outcome outcome = compressor.SetOutputFile(directory.File("c.qrvm"));
        EXPECT_EQ(outcome.code, ResultCode::ApiMisuse);
        EXPECT_EQ(outcome.message,
            "SetOutputFile needs a compressor that has begun and has no frames and no output file yet.");
    }
}

// Two ways for Finish to fail: nothing worth writing, and an output file that cannot be created.
// Both leave the compressor in the Failed state.
TEST_F(SequenceOutputThreads, FinishFailures)
{
    TempDirectory directory;
    // Only frames without geometry.
    for (const bool toFile : { false, true }) {
        TestCompressor compressor(1);
        const std::string path = directory.File(toFile ? "empty.qrvm" : "unused.qrvm");
        if (toFile) {
            ASSERT_EQ(compressor.SetOutputFile(path).code, ResultCode::Success);
        }
        for (int32_t n = 0; n < 3; ++n) {
            TestFrame frame = EmptyFrame(n);
            ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
        }
        // Three frames without geometry have started no worker threads, so Finish must cope with
        // having none.
        EXPECT_TRUE(compressor.Engine().workers.empty());
        const Outcome outcome = compressor.Finish();
        EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
        EXPECT_EQ(outcome.message, "No frame of the sequence has geometry.");
        EXPECT_EQ(compressor.Engine().state, CompressorState::Failed);
        EXPECT_FALSE(FileExists(path));
        // A failed Finish cannot be tried again: the state is now Failed, and the second call
        // reports misuse instead of repeating the first error.
        EXPECT_EQ(compressor.Finish().code, ResultCode::ApiMisuse);
    }
    // The writer cannot create the output file: a folder stands where it should go.
    {
        TestCompressor compressor(2);
        const std::string path = directory.File("taken.qrvm");
        ASSERT_EQ(compressor.SetOutputFile(path).code, ResultCode::Success);
        for (int32_t n = 0; n < 4; ++n) {
            TestFrame frame = GridFrame(n);
            ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
        }
        // The folder is made only after SetOutputFile and the frames have succeeded. The payload
        // has a different name, path + ".payload.tmp", so it is not affected and the failure falls
        // on the final file alone.
        std::filesystem::create_directory(path);
        const Outcome outcome = compressor.Finish();
        EXPECT_EQ(outcome.code, ResultCode::IOError);
        EXPECT_EQ(outcome.message, "cannot open output file: " + path);
        EXPECT_EQ(compressor.Engine().state, CompressorState::Failed);
        // The payload file must be removed when Finish fails too, not just after a success.
        EXPECT_FALSE(FileExists(path + ".payload.tmp"));
    }
}

// ASSERT returns from this helper only, not from the test that calls it. The caller goes on after
// a failure here, though the test is still marked as failed.
void AddFortyFrames(TestCompressor& compressor)
{
    for (int32_t n = 0; n < 40; ++n) {
        TestFrame frame = GridFrame(n);
        ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
    }
}

// Replaces whatever is at the path. The stream is closed when the function returns, so the bytes
// are written out before the caller lowers the file size limit.
void WriteEarlierFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A final write that fails (a file size limit that the payload fits and the whole file does
// not) leaves the file that was at the output path as it was and nothing else in the
// folder; a write that succeeds replaces it, leaving nothing else either. Through WriteFile
// (the limit holds for the call) and streamed (it holds from SetOutputFile to Finish).
TEST_F(SequenceOutputThreads, FailedFinalWriteKeepsTheEarlierFile)
{
    // By default SIGXFSZ ends the process when a write goes past the limit. Ignored, the write
    // fails with an error instead, and that error is what the test wants to see reported.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit original { };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    std::vector<uint8_t> earlier(5000);
    // The pattern repeats after 251 bytes, not 256, so a chunk of the file moved by a power of two
    // would not compare equal.
    for (size_t i = 0; i < earlier.size(); ++i)
        earlier[i] = uint8_t(i % 251);
    TempDirectory directory;
    const std::string path = directory.File("out.qrvm");
    // Listing the whole folder catches any leftover, whatever its name, which a check for one
    // known temporary file would miss.
    const auto expectEarlierFileOnly = [&] {
        EXPECT_TRUE(ReadFileBytes(path) == earlier);
        EXPECT_EQ(directory.Names(), std::vector<std::string> { "out.qrvm" });
    };

    TestCompressor inMemory(2);
    AddFortyFrames(inMemory);
    ASSERT_EQ(inMemory.Finish().code, ResultCode::Success);
    ASSERT_EQ(inMemory.WriteFile(path).code, ResultCode::Success);
    const std::vector<uint8_t> expected = WithoutFileIdentity(ReadFileBytes(path));
    struct rlimit limit = original;
    // One byte less than the expected contents, so the whole file cannot fit. Only the soft limit
    // is lowered; the hard limit stays, which lets the process raise the soft one again without
    // special rights.
    limit.rlim_cur = expected.size() - 1;

    WriteEarlierFile(path, earlier);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Outcome outcome = inMemory.WriteFile(path);
    // The limit holds for the whole process, so it is lifted before the checks and before another
    // file is written.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
    EXPECT_EQ(outcome.code, ResultCode::IOError);
    EXPECT_EQ(outcome.message, "failed to write file: I/O Error.");
    expectEarlierFileOnly();
    // The same call succeeds once the limit is gone: a failed write leaves the sequence in memory
    // complete and the compressor ready to write it again.
    outcome = inMemory.WriteFile(path);
    EXPECT_EQ(outcome.code, ResultCode::Success) << outcome.message;
    EXPECT_TRUE(WithoutFileIdentity(ReadFileBytes(path)) == expected);
    EXPECT_EQ(directory.Names(), std::vector<std::string> { "out.qrvm" });

    // The limited run goes first and the unlimited one follows at the same path, each over a fresh
    // copy of the earlier file. The second run shows that it was the limit that made the first one
    // fail.
    for (const bool limited : { true, false }) {
        SCOPED_TRACE(limited ? "streamed, limited" : "streamed");
        WriteEarlierFile(path, earlier);
        TestCompressor streamed(2);
        // Set before SetOutputFile because the payload file is opened there. As the limit belongs
        // to the process, it also covers what worker threads write.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, limited ? &limit : &original), 0);
        ASSERT_EQ(streamed.SetOutputFile(path).code, ResultCode::Success);
        AddFortyFrames(streamed);
        outcome = streamed.Finish();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
        if (limited) {
            EXPECT_EQ(outcome.code, ResultCode::IOError);
            EXPECT_EQ(outcome.message, "failed to write file: I/O Error.");
            expectEarlierFileOnly();
        } else {
            EXPECT_EQ(outcome.code, ResultCode::Success) << outcome.message;
            // The streamed file must match the one written from memory at the start of the test.
            EXPECT_TRUE(WithoutFileIdentity(ReadFileBytes(path)) == expected);
            EXPECT_EQ(directory.Names(), std::vector<std::string> { "out.qrvm" });
        }
    }
    std::signal(SIGXFSZ, previousHandler);
}

// Checks what Finish leaves in memory, then writes it out twice to show that WriteFile does not
// use the sequence up. The numbers go up in tens, so place 5 holds frame 50 and the two cannot be
// confused.
TEST_F(SequenceOutputThreads, InMemorySequenceWrittenTwice)
{
    TempDirectory directory;
    TestCompressor compressor(3);
    for (int32_t n = 0; n < 6; ++n) {
        TestFrame frame = n == 2 ? EmptyFrame(10 * n) : GridFrame(10 * n);
        ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
    }
    ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
    const InMemorySequence& sequence = compressor.Engine().inMemorySequence;
    ASSERT_EQ(sequence.frames.size(), 6u);
    // Two runs, split by the frame without geometry; followers use their anchor's mesh.
    EXPECT_EQ(sequence.meshSourceIndices, std::vector<int32_t>({ 0, 0, 2, 3, 3, 3 }));
    EXPECT_FALSE(sequence.sharedTopology);
    EXPECT_EQ(sequence.constantAttributeMask, 0u);
    EXPECT_EQ(sequence.socketNames, std::vector<std::string>({ "root" }));
    EXPECT_EQ(sequence.materialNames.size(), 2u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(sequence.frames[i].frameNumber, int32_t(10 * i));
        EXPECT_EQ(FrameHasNoMesh(sequence.frames[i]), i == 2);
        ASSERT_EQ(sequence.frames[i].socketTransforms.size(), 1u);
    }

    const std::string first = directory.File("first.qrvm");
    const std::string second = directory.File("second.qrvm");
    EXPECT_EQ(compressor.WriteFile(first).code, ResultCode::Success);
    EXPECT_EQ(compressor.WriteFile(second).code, ResultCode::Success);
    const std::vector<uint8_t> a = ReadFileBytes(first);
    const std::vector<uint8_t> b = ReadFileBytes(second);
    ASSERT_GT(a.size(), 388u);
    EXPECT_TRUE(WithoutFileIdentity(a) == WithoutFileIdentity(b));
    // Each file has its own identifier.
    EXPECT_FALSE(a == b);

    // A sequence of one frame has one topology, and every attribute stays constant.
    TestCompressor single(1);
    TestFrame frame = GridFrame(0);
    ASSERT_EQ(single.Add(frame).code, ResultCode::Success);
    ASSERT_EQ(single.Finish().code, ResultCode::Success);
    EXPECT_TRUE(single.Engine().inMemorySequence.sharedTopology);
    // Bits 0, 1 and 3 are set and bit 2 is not, so the mask is not simply one bit after another
    // for each attribute present.
    EXPECT_EQ(single.Engine().inMemorySequence.constantAttributeMask, 0b1011u);
}

// Frames at both ends without mesh and sockets are dropped, from the file and in memory.
TEST_F(SequenceOutputThreads, TrimmingEmptyFrames)
{
    CompressionSettings settings;
    settings.trimEmptyFrames = true;
    TempDirectory directory;
    const std::string path = directory.File("trimmed.qrvm");
    // A frame that still has sockets is not trimmed even if it has no mesh, so the sockets are
    // removed from all frames here.
    const auto bare = [](int32_t n, bool geometry) {
        TestFrame frame = geometry ? GridFrame(n) : EmptyFrame(n);
        frame.sockets.clear();
        return frame;
    };
    {
        TestCompressor compressor(2, settings);
        ASSERT_EQ(compressor.SetOutputFile(path).code, ResultCode::Success);
        int32_t n = 0;
        // Gives frames 0 to 5, with geometry in 2 and 4 only. Frames 0, 1 and 5 go; frame 3 is
        // empty too but lies between two meshes, so it stays and three frames remain.
        for (const bool geometry : { false, false, true, false, true, false }) {
            TestFrame frame = bare(n++, geometry);
            ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
        }
        ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
        OrvaloQRVFile::SequenceFileReaderHandle reader;
        std::string error;
        ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::Open(reader, path, error), ResultCode::Success) << error;
        EXPECT_EQ(OrvaloQRVFile::SequenceFileReader::GetFrameCount(reader), 3u);
        // The range holds the first and last frame number, both included. Trimming does not
        // renumber, so it starts at 2.
        EXPECT_EQ(OrvaloQRVFile::SequenceFileReader::GetFrameRange(reader), std::make_pair(2, 4));
    }
    {
        TestCompressor compressor(2, settings);
        int32_t n = 0;
        for (const bool geometry : { false, false, true, false, true, false }) {
            TestFrame frame = bare(n++, geometry);
            ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
        }
        ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
        const InMemorySequence& sequence = compressor.Engine().inMemorySequence;
        ASSERT_EQ(sequence.frames.size(), 3u);
        EXPECT_EQ(sequence.frames[0].frameNumber, 2);
        EXPECT_EQ(sequence.frames[2].frameNumber, 4);
        // Mesh sources count from the first frame kept. Frame 2 is now at place 0; indices left
        // from before trimming would read 2, 3, 4 and point past the end for the last two.
        EXPECT_EQ(sequence.meshSourceIndices, std::vector<int32_t>({ 0, 1, 2 }));
    }
}

// Longer than a block of the per-frame lists the workers share (256 entries): tiny frames,
// some without geometry and some repeating the frame before, streamed to the file and kept
// in memory and written afterwards give the same bytes, and every frame reads back in its
// place with its own number and socket.
TEST_F(SequenceOutputThreads, SequenceLongerThanABlockOfFrameEntries)
{
    // 300 entries fill one block of 256 and put 44 in a second.
    constexpr int32_t kFrames = 300;
    // Picks 5, 102, 199 and 296; the last one lies in the second block.
    const auto isEmpty = [](int32_t i) { return i % 97 == 5; };
    // Picks 7, 96, 185 and 274, again with one in the second block. None of them is an empty frame
    // or directly follows one, so the frame before always has a mesh to repeat.
    const auto repeatsPrevious = [](int32_t i) { return i % 89 == 7; };
    CompressionSettings settings;
    // Without this setting, Add refuses a frame that repeats an earlier mesh.
    settings.partialMeshletDedup = true;
    TempDirectory directory;
    std::vector<std::vector<uint8_t>> files;
    for (const bool streamed : { true, false }) {
        SCOPED_TRACE(streamed ? "streamed" : "in memory");
        const std::string path = directory.File(streamed ? "streamed.qrvm" : "memory.qrvm");
        TestCompressor compressor(2, settings);
        if (streamed) {
            ASSERT_EQ(compressor.SetOutputFile(path).code, ResultCode::Success);
        }
        for (int32_t i = 0; i < kFrames; ++i) {
            TestFrame frame = isEmpty(i) ? EmptyFrame(3 * i) : GridFrame(3 * i, 1);
            if (repeatsPrevious(i)) {
                frame = EmptyFrame(3 * i);
                // The source is given by its place, not by its frame number: for i = 96 the value
                // is 95, while that frame's number is 285. The frame itself carries no geometry of
                // its own.
                frame.repeatsMeshOfFrame = i - 1;
            }
            const Outcome added = compressor.Add(frame);
            ASSERT_EQ(added.code, ResultCode::Success) << i << ": " << added.message;
        }
        ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
        if (!streamed) {
            ASSERT_EQ(compressor.WriteFile(path).code, ResultCode::Success);
        }
        files.push_back(ReadFileBytes(path));
    }
    EXPECT_TRUE(WithoutFileIdentity(files[0]) == WithoutFileIdentity(files[1]));

    OrvaloQRVFile::SequenceFileReaderHandle reader;
    std::string error;
    ASSERT_EQ(
        OrvaloQRVFile::SequenceFileReader::Open(reader, directory.File("streamed.qrvm"), error), ResultCode::Success)
        << error;
    ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::GetFrameCount(reader), uint32_t(kFrames));
    for (int32_t i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        EncodedFrame frame;
        ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::ReadFrame(reader, uint32_t(i), frame, error), ResultCode::Success)
            << error;
        EXPECT_EQ(frame.frameNumber, 3 * i);
        // Repeating frames must read back with a mesh although they were added from EmptyFrame;
        // only the four empty ones have none.
        EXPECT_EQ(FrameHasNoMesh(frame), isEmpty(i));
        ASSERT_EQ(frame.socketTransforms.size(), 1u);
        // Half the frame number, 0.5 x 3 x i: place 299 has number 897 and expects 448.5, which a
        // float holds exactly. A frame swapped with another would show here as well as in its
        // number.
        EXPECT_EQ(frame.socketTransforms[0][12], 1.5f * float(i));
    }
}

} // namespace
