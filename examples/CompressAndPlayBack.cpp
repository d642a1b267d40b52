// A host program: compresses animations (.seq) and Alembic archives (.abc) into .qrvm files
// through the SDK's C exports, plays every written file back on one thread and on all hardware
// threads, and prints one markdown table of sizes, speeds and outcomes.
//
//   CompressAndPlayBack OUTPUT_FOLDER INPUT...
//
// Exits with 0 when every input that should work worked, 1 otherwise, 2 on a usage error.
#include "OrvaloQRVAlembic.h"
#include "OrvaloQRVSDK.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Orvalo::QRV;
using Orvalo::QRV::Compression::SequenceCompressor;
using Orvalo::QRV::Decompression::DecodedFrame;
using Orvalo::QRV::Decompression::SequenceInfo;
using Orvalo::QRV::Decompression::SequenceReader;
using Clock = std::chrono::steady_clock;

// Archives that cannot be compressed, with the code they must fail with and why.
struct ExpectedFailure {
    // Compared with the input's file name without its folder; the match is exact and
    // case-sensitive.
    const char* file;
    // Another failure code does not satisfy the entry: Judge then counts the row as failed.
    ResultCode code;
    const char* reason;
};

constexpr ExpectedFailure kExpectedFailures[] = {
    { "corrupt_sample_offset.abc", ResultCode::IOError, "one position sample points beyond the file's end" },
    { "custom_params.abc", ResultCode::IOError,
        "a custom param of 7 values in an unknown scope, which fit no reading of its mesh" },
    { "empty.abc", ResultCode::NotFound, "no objects" },
    { "no_meshes.abc", ResultCode::NotFound, "transforms only, no polygon mesh" },
    { "static_quads_ngons.abc", ResultCode::IOError,
        "an int32 \"uv2\" array is a custom param, not texture coordinates; its 48 values fit no reading of its "
        "mesh" },
    { "time_acyclic.abc", ResultCode::Unsupported, "acyclic time sampling" },
    { "time_cyclic_2spc.abc", ResultCode::Unsupported, "cyclic time sampling of 2 samples per cycle" },
    { "time_mismatch_xform.abc", ResultCode::Unsupported, "a transform and its mesh sampled at other rates" },
    { "truncated_anim_deform.abc", ResultCode::IOError, "cut short: the archive does not open" },
    { "velocity_params.abc", ResultCode::IOError, "two meshes with damaged topology" },
};

// Timed playback passes repeat until this much time has passed, so short files give steady rates.
constexpr double kMinimumTimedSeconds = 0.2;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Failure is the top bit of the code, so a nonzero code without that bit still counts as success.
bool IsFailure(ResultCode code) { return (static_cast<uint32_t>(code) & 0x80000000u) != 0; }

struct Outcome {
    ResultCode code = ResultCode::Success;
    std::string message;
};

// The outcome of a call: its code and, on failure, the message of the error it handed out,
// which is released here.
Outcome TakeOutcome(ResultCode code, Error* error)
{
    // The message is copied into the outcome before Release, since the text must not be read
    // through the error object afterwards.
    Outcome outcome { code, "" };
    if (error != nullptr) {
        outcome.message = error->GetMessage();
        error->Release();
    } else if (IsFailure(code)) {
        // Keeps a failed row from showing a bare code when the call handed out no error.
        outcome.message = "(no error object)";
    }
    return outcome;
}

// One deleter serves every SDK type with a Release method. unique_ptr does not call it for a null
// pointer.
struct ReleaseObject {
    template <typename T> void operator()(T* object) const noexcept { object->Release(); }
};

struct ReleaseFrame {
    void operator()(DecodedFrame* frame) const noexcept { Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame); }
};

using CompressorHandle = std::unique_ptr<SequenceCompressor, ReleaseObject>;
using ReaderHandle = std::unique_ptr<SequenceReader, ReleaseObject>;
using FrameHandle = std::unique_ptr<DecodedFrame, ReleaseFrame>;

// An animation of the shared data: one topology, per-vertex texture coordinates or none, and
// positions frame after frame. All little-endian; this program runs on x86-64.
struct Animation {
    uint32_t vertexCount = 0;
    uint32_t triangleCount = 0;
    uint32_t frameCount = 0;
    float framesPerSecond = 0;
    std::vector<uint32_t> indices;
    std::vector<float> texcoords;
    std::vector<float> positions;
    std::vector<uint32_t> materialIds;
    // Two descriptors per frame (positions, texture coordinates): a frame source hands out
    // several frames at once.
    std::vector<AttributeDesc> attributes;
};

// Copies the bytes because the offset need not be aligned for a uint32_t. There is no bounds
// check: the caller must make sure that offset + 4 lies within the bytes.
uint32_t ReadU32(const std::vector<char>& bytes, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

bool ReadAnimation(const std::string& path, Animation& animation, std::string& message)
{
    // Opening at the end makes tellg return the file's size; the read below first seeks back to
    // the start.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    std::vector<char> bytes(size > 0 ? static_cast<size_t>(size) : 0);
    // A size of -1 stands for a file that did not open. An empty file gets past this test and is
    // turned down by the header check.
    if (size < 0 || !file.seekg(0) || !file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
        message = "cannot read " + path;
        return false;
    }
    // A 4-byte tag, then vertex, triangle and frame counts at 4, 8 and 12, flags at 16 and the
    // float rate at 20. After the header come the indices, the optional texture coordinates and
    // the positions of each frame.
    constexpr size_t kHeaderSize = 24;
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), "PAS1", 4) != 0) {
        message = path + " is not an animation (no complete PAS1 header)";
        return false;
    }
    animation.vertexCount = ReadU32(bytes, 4);
    animation.triangleCount = ReadU32(bytes, 8);
    animation.frameCount = ReadU32(bytes, 12);
    const bool hasTexcoords = (ReadU32(bytes, 16) & 2u) != 0;
    std::memcpy(&animation.framesPerSecond, bytes.data() + 20, sizeof(float));
    // Sizes are computed in 64 bits, where a 32-bit count times 12 cannot overflow. A triangle
    // takes three 4-byte indices, a texture coordinate two floats and a position three.
    const uint64_t vertices = animation.vertexCount;
    const uint64_t indexBytes = uint64_t { animation.triangleCount } * 12;
    const uint64_t texcoordBytes = hasTexcoords ? vertices * 8 : 0;
    const uint64_t frameBytes = vertices * 12;
    const uint64_t available = bytes.size();
    // The order matters: the zero test keeps frameBytes from being a zero divisor, and the size
    // test keeps the unsigned subtractions from wrapping. Dividing avoids multiplying by an
    // unchecked frame count, and the remainder rejects stray bytes. With 4 vertices, 2 triangles,
    // texture coordinates and 10 frames, the file must have 24 + 24 + 32 + 480 = 560 bytes.
    // Writing !(rate > 0) also rejects NaN.
    if (vertices == 0 || animation.triangleCount == 0 || animation.frameCount == 0 || !(animation.framesPerSecond > 0)
        || !std::isfinite(animation.framesPerSecond) || available - kHeaderSize < indexBytes + texcoordBytes
        || (available - kHeaderSize - indexBytes - texcoordBytes) / frameBytes != animation.frameCount
        || (available - kHeaderSize - indexBytes - texcoordBytes) % frameBytes != 0) {
        message = path + ": the header's counts and rate do not match the file";
        return false;
    }
    // Nothing is allocated from the header's counts until they are known to fit the file, so a
    // damaged header cannot ask for more memory than the file's size justifies.
    size_t offset = kHeaderSize;
    animation.indices.resize(size_t { animation.triangleCount } * 3);
    std::memcpy(animation.indices.data(), bytes.data() + offset, indexBytes);
    offset += indexBytes;
    if (hasTexcoords) {
        animation.texcoords.resize(vertices * 2);
        std::memcpy(animation.texcoords.data(), bytes.data() + offset, texcoordBytes);
        offset += texcoordBytes;
    }
    animation.positions.resize(vertices * 3 * animation.frameCount);
    std::memcpy(animation.positions.data(), bytes.data() + offset, frameBytes * animation.frameCount);
    // One material for the whole mesh.
    animation.materialIds.assign(animation.triangleCount, 0);

    // The descriptors point into positions and texcoords, so both vectors must have their final
    // size by now and must not change afterwards. A copy of the Animation would still point into
    // the original's vectors.
    animation.attributes.assign(size_t { animation.frameCount } * 2, AttributeDesc {});
    for (uint32_t f = 0; f < animation.frameCount; ++f) {
        AttributeDesc& position = animation.attributes[size_t { f } * 2];
        position.type = ORVALO_QRV_ATTRIBUTE_POSITION;
        // Frame f starts f * vertices * 3 floats in: with 4 vertices, frame 2 starts at float 24.
        position.dataBegin = animation.positions.data() + vertices * 3 * f;
        position.dataEnd = position.dataBegin + vertices * 3;
        position.components = 3;
        position.dataType = ORVALO_QRV_DATA_FLOAT32;
        // All frames refer to the same texture coordinates. The descriptor is filled in even when
        // there are none, as an empty range, and MakeFrame then leaves it out.
        AttributeDesc& texcoord = animation.attributes[size_t { f } * 2 + 1];
        texcoord.type = ORVALO_QRV_ATTRIBUTE_TEXCOORD;
        texcoord.dataBegin = animation.texcoords.data();
        texcoord.dataEnd = texcoord.dataBegin + animation.texcoords.size();
        texcoord.components = 2;
        texcoord.dataType = ORVALO_QRV_DATA_FLOAT32;
    }
    return true;
}

// Builds a view without copying, so the animation must outlive every use of the frame. The index
// must be below frameCount, which both callers ensure.
FrameData MakeFrame(const Animation& animation, uint32_t index)
{
    FrameData frame;
    frame.indicesBegin = animation.indices.data();
    frame.indicesEnd = frame.indicesBegin + animation.indices.size();
    frame.attributesBegin = animation.attributes.data() + size_t { index } * 2;
    // The position comes first in each pair, so a count of 1 drops just the texture coordinates.
    frame.attributesEnd = frame.attributesBegin + (animation.texcoords.empty() ? 1 : 2);
    frame.materialIdsBegin = animation.materialIds.data();
    frame.materialIdsEnd = frame.materialIdsBegin + animation.materialIds.size();
    frame.frameNumber = static_cast<int32_t>(index);
    return frame;
}

// The frame source's callbacks: frames are views of the loaded animation, nothing to free.
bool LoadFrame(uint32_t index, FrameData* frame, void* userData)
{
    // userData is the pointer that CompressAnimation put into the source. Its const was cast away
    // there only to fit the void pointer, and the animation is only read here.
    const Animation& animation = *static_cast<const Animation*>(userData);
    if (index >= animation.frameCount)
        return false;
    *frame = MakeFrame(animation, index);
    return true;
}

void ReleaseLoadedFrame(uint32_t, void*) { }

// userData is the label's C string, so the label must live as long as the compressor can log.
// Messages of other severities are dropped.
void PrintLogMessage(LogSeverity severity, const char* message, void* userData)
{
    if (severity == LogSeverity::Warning)
        std::fprintf(stderr, "%s: warning: %s\n", static_cast<const char*>(userData), message);
}

// Compresses the animation into outputPath frame by frame, or through a frame source.
Outcome CompressAnimation(
    const Animation& animation, const std::string& label, const std::string& outputPath, bool throughFrameSource)
{
    Error* error = nullptr;
    SequenceCompressorOptions options;
    // ReadAnimation has already ensured a finite rate above zero, so the division is sound: 25
    // frames per second become 0.04 seconds.
    ResultCode code = Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame(
        1.0 / animation.framesPerSecond, &options.playbackInfo, &error);
    if (IsFailure(code))
        return TakeOutcome(code, error);
    options.expectedFrameCount = animation.frameCount;
    options.logCallback = PrintLogMessage;
    options.logUserData = const_cast<char*>(label.c_str());
    const CompressionSettings settings;
    SequenceCompressor* created = nullptr;
    code = Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &created, &error);
    if (IsFailure(code))
        return TakeOutcome(code, error);
    // From here on the handle owns the compressor, so each early return below releases it.
    const CompressorHandle compressor(created);

    code = compressor->SetOutputFile(outputPath.c_str(), &error);
    if (IsFailure(code))
        return TakeOutcome(code, error);
    // Both branches supply the same frames under the same numbers; they differ only in whether
    // this loop pushes them or the compressor fetches them through LoadFrame.
    if (throughFrameSource) {
        FrameSource source;
        source.frameCount = animation.frameCount;
        source.load = LoadFrame;
        source.release = ReleaseLoadedFrame;
        source.userData = const_cast<Animation*>(&animation);
        code = compressor->AddFrameSource(&source, &error);
        if (IsFailure(code))
            return TakeOutcome(code, error);
    } else {
        for (uint32_t f = 0; f < animation.frameCount; ++f) {
            const FrameData frame = MakeFrame(animation, f);
            code = compressor->AddFrame(&frame, &error);
            if (IsFailure(code))
                return TakeOutcome(code, error);
        }
    }
    // The result of Finish decides the outcome: an error here fails the compression even though
    // all frames were accepted.
    code = compressor->Finish(&error);
    return TakeOutcome(code, error);
}

// Progress of an Alembic export, reported from the compressor's threads one call at a time.
struct Progress {
    // Atomic because the callback may write from another thread than the one that reads the values
    // after the export.
    std::atomic<uint32_t> framesDone { 0 };
    std::atomic<uint32_t> frameCount { 0 };
};

bool RecordProgress(float, uint32_t framesDone, uint32_t frameCount, void* userData)
{
    Progress& progress = *static_cast<Progress*>(userData);
    progress.framesDone.store(framesDone);
    progress.frameCount.store(frameCount);
    return true;
}

Outcome CompressArchive(const std::string& archivePath, const std::string& outputPath)
{
    const CompressionSettings settings;
    Progress progress;
    Error* error = nullptr;
    const ResultCode code = Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
        archivePath.c_str(), outputPath.c_str(), &settings, 0, RecordProgress, &progress, &error);
    Outcome outcome = TakeOutcome(code, error);
    // A success code alone is not enough. A frame count of zero means no progress on any frame was
    // reported, and unequal values, such as 48 of 50, mean that the last report came before the
    // end.
    if (!IsFailure(code) && (progress.frameCount.load() == 0 || progress.framesDone != progress.frameCount)) {
        outcome.code = ResultCode::Unexpected;
        outcome.message = "the export succeeded, but its progress stopped at " + std::to_string(progress.framesDone)
            + " of " + std::to_string(progress.frameCount) + " frames";
    }
    return outcome;
}

struct Playback {
    Outcome outcome;
    uint32_t frameCount = 0;
    // The largest count of any frame, since the triangle count may change from frame to frame.
    uint32_t maxTriangles = 0;
    // Summed over all frames, after welding.
    uint64_t weldedVertices = 0;
    uint64_t weldedPositionAndTexcoordBytes = 0;
    double framesPerSecondOneThread = 0;
    double framesPerSecondAllThreads = 0;
};

// The handle is filled only on success; on failure it keeps what it held before.
Outcome DecodeOne(SequenceReader& reader, int32_t frameNumber, FrameHandle& frame)
{
    Error* error = nullptr;
    DecodedFrame* decoded = nullptr;
    const ResultCode code = reader.DecodeFrame(frameNumber, nullptr, &decoded, &error);
    if (!IsFailure(code))
        frame.reset(decoded);
    return TakeOutcome(code, error);
}

// Decodes and releases the frames [begin, end) of the list in order; the first failure ends it.
Outcome DecodeFrames(SequenceReader& reader, const std::vector<int32_t>& frameNumbers, size_t begin, size_t end)
{
    for (size_t i = begin; i < end; ++i) {
        // Scoped to one pass of the loop, so each frame is released before the next is decoded.
        // Each thread thus holds one frame at most, and the release counts in the measured rate.
        FrameHandle frame;
        Outcome outcome = DecodeOne(reader, frameNumbers[i], frame);
        if (IsFailure(outcome.code))
            return outcome;
    }
    return {};
}

// Frames decoded per second by threadCount threads, each decoding its own consecutive share of
// the frames. Every pass decodes each frame once; passes repeat until enough time has passed.
double TimeDecoding(
    SequenceReader& reader, const std::vector<int32_t>& frameNumbers, unsigned threadCount, Outcome& failure)
{
    // Each running thread writes only its own slot, so no lock is needed, and the slots are read
    // after the joins. A failure is not overwritten by a later pass, because it stops the loop at
    // the end of its own pass.
    std::vector<Outcome> outcomes(threadCount);
    std::atomic<bool> failed { false };
    // This flag and passes need no atomics: only the barrier's completion step changes them, while
    // every participant is held at the barrier, and the barrier orders those writes before the
    // threads go on.
    bool stop = false;
    uint64_t passes = 0;
    // The clock starts before the threads are created, so the cost of starting them is part of the
    // measured time.
    const Clock::time_point start = Clock::now();
    // The last thread to finish a pass decides whether another one follows.
    std::barrier passDone(threadCount, [&]() noexcept {
        // Must not throw, as std::barrier requires of its completion step. Deciding here, once per
        // pass, makes all threads see the same answer and leave after the same pass.
        ++passes;
        stop = failed.load() || SecondsSince(start) >= kMinimumTimedSeconds;
    });
    const auto decodeShare = [&](unsigned t) {
        // Neighbouring shares meet without gap or overlap: 10 frames on 4 threads give [0,2),
        // [2,5), [5,7) and [7,10). With fewer frames than threads some shares are empty, but their
        // threads still take part in the barrier.
        const size_t begin = frameNumbers.size() * t / threadCount;
        const size_t end = frameNumbers.size() * (t + 1) / threadCount;
        do {
            outcomes[t] = DecodeFrames(reader, frameNumbers, begin, end);
            if (IsFailure(outcomes[t].code))
                failed.store(true);
            // Reached after a failure too. A thread that left without arriving would keep the
            // others waiting forever.
            passDone.arrive_and_wait();
        } while (!stop);
    };
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    // Starts at 1 because the calling thread takes share 0 itself.
    for (unsigned t = 1; t < threadCount; ++t) {
        try {
            threads.emplace_back(decodeShare, t);
        } catch (const std::exception& exception) {
            // The threads that did not start leave the barrier; the measurement fails.
            outcomes[t] = { ResultCode::GeneralFailure, std::string("cannot start a thread: ") + exception.what() };
            // The pass cannot end before this is set, since the calling thread has not arrived at
            // the barrier yet. The first pass is therefore also the last.
            failed.store(true);
            // If thread 5 of 8 fails to start, 5, 6 and 7 drop out, and the barrier goes on with
            // the five participants 0 to 4.
            for (unsigned missing = t; missing < threadCount; ++missing)
                passDone.arrive_and_drop();
            break;
        }
    }
    // Runs even when a thread could not be started: those already running wait for this share at
    // the barrier, and without it the joins below would never return.
    decodeShare(0);
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = SecondsSince(start);
    // The failure of the lowest-numbered thread is reported. The caller's outcome is left alone
    // when all threads succeed.
    for (const Outcome& outcome : outcomes) {
        if (IsFailure(outcome.code)) {
            failure = outcome;
            return 0;
        }
    }
    // Four passes over 60 frames in 0.24 seconds give 240 / 0.24 = 1000 frames per second.
    return static_cast<double>(passes * frameNumbers.size()) / seconds;
}

// Opens the file, decodes and welds every frame once to check and measure it, then times
// decoding on one thread and on all.
Playback PlayBack(const std::string& path, unsigned hardwareThreads)
{
    Playback playback;
    Error* error = nullptr;
    SequenceReader* opened = nullptr;
    const ResultCode code = Orvalo_QRV_Decompression_CreateSequenceReader(path.c_str(), &opened, &error);
    if (IsFailure(code)) {
        playback.outcome = TakeOutcome(code, error);
        return playback;
    }
    const ReaderHandle reader(opened);
    const SequenceInfo& info = *reader->GetSequenceInfo();
    playback.frameCount = info.frameCount;
    // Stays 0 without texture coordinates, which leaves 12 bytes per welded vertex; two components
    // make it 20. If several such attributes are listed, the last one counts.
    uint64_t texcoordComponents = 0;
    for (const auto* attribute = info.attributesBegin; attribute < info.attributesEnd; ++attribute) {
        if (attribute->type == ORVALO_QRV_ATTRIBUTE_TEXCOORD)
            texcoordComponents = attribute->components;
    }

    // Frame numbers may leave gaps: the ones the file lacks answer NotFound.
    std::vector<int32_t> frameNumbers;
    // The 64-bit counter can step past the largest 32-bit number and so end the loop. The loop
    // also stops once all frames are found: a file with frames 1, 3 and 5 skips 2 and 4 and ends
    // after 5.
    for (int64_t number = info.firstFrameNumber;
         number <= info.lastFrameNumber && frameNumbers.size() < info.frameCount; ++number) {
        FrameHandle frame;
        Outcome outcome = DecodeOne(*reader, static_cast<int32_t>(number), frame);
        // Has to come before the failure test, which would otherwise end playback at the first
        // gap. Frames that are really lacking show up in the count check after the loop.
        if (outcome.code == ResultCode::NotFound)
            continue;
        if (IsFailure(outcome.code)) {
            playback.outcome = outcome;
            return playback;
        }
        frameNumbers.push_back(static_cast<int32_t>(number));
        const uint64_t triangles = static_cast<uint64_t>(frame->indicesEnd - frame->indicesBegin) / 3;
        playback.maxTriangles = std::max(playback.maxTriangles, static_cast<uint32_t>(triangles));
        DecodedFrame* welded = nullptr;
        const ResultCode weldCode = Orvalo_QRV_Decompression_WeldDecodedFrame(frame.get(), &welded, &error);
        if (IsFailure(weldCode)) {
            playback.outcome = TakeOutcome(weldCode, error);
            return playback;
        }
        // The welded frame is an object of its own beside the decoded one, and both are released
        // at the end of this pass.
        const FrameHandle weldedFrame(welded);
        playback.weldedVertices += weldedFrame->vertexCount;
        // Three position floats plus the texture coordinate components, 4 bytes each: 1000 welded
        // vertices with two components add 20000 bytes.
        playback.weldedPositionAndTexcoordBytes += uint64_t { weldedFrame->vertexCount } * (3 + texcoordComponents) * 4;
    }
    if (frameNumbers.size() != info.frameCount) {
        playback.outcome = { ResultCode::Unexpected,
            "the file describes " + std::to_string(info.frameCount) + " frames, " + std::to_string(frameNumbers.size())
                + " decode" };
        return playback;
    }

    // The outcome is still the default success here, and TimeDecoding changes it only on failure,
    // so testing it afterwards tells whether the second timing makes sense.
    playback.framesPerSecondOneThread = TimeDecoding(*reader, frameNumbers, 1, playback.outcome);
    if (!IsFailure(playback.outcome.code))
        playback.framesPerSecondAllThreads = TimeDecoding(*reader, frameNumbers, hardwareThreads, playback.outcome);
    return playback;
}

// One line of the table.
struct Row {
    std::string input;
    Outcome outcome;
    // Points into the constant table, so rows can be copied freely; null when the input is
    // expected to work.
    const ExpectedFailure* expected = nullptr;
    // Set when the input was compressed and its file played back.
    bool measured = false;
    Playback playback;
    uint64_t rawBytes = 0;
    uint64_t vertexFrames = 0;
    uint64_t fileBytes = 0;
    double compressSeconds = 0;
};

Row UnreadRow(const std::string& input, ResultCode code, const std::string& message)
{
    // measured stays false, so the table prints dashes instead of numbers. The code passed in must
    // be a failure, or Judge would take the row for a success.
    Row row;
    row.input = input;
    row.outcome = { code, message };
    return row;
}

enum class Verdict { Ok, ExpectedFailure, Failed };

// Success is right only when no failure was expected, and a failure only when its code is the
// expected one. The message plays no part in the verdict.
Verdict Judge(const Row& row)
{
    if (!IsFailure(row.outcome.code))
        return row.expected == nullptr ? Verdict::Ok : Verdict::Failed;
    if (row.expected != nullptr && row.outcome.code == row.expected->code)
        return Verdict::ExpectedFailure;
    return Verdict::Failed;
}

// Plays back the file written for the row and fills in its measures.
void Measure(Row& row, const std::string& outputPath, double compressSeconds, unsigned hardwareThreads)
{
    row.compressSeconds = compressSeconds;
    // With an error code the size query does not throw, so a missing output file fails just this
    // row instead of ending the run.
    std::error_code sizeError;
    row.fileBytes = std::filesystem::file_size(outputPath, sizeError);
    if (sizeError) {
        row.outcome = { ResultCode::IOError, "no output file: " + outputPath };
        return;
    }
    row.playback = PlayBack(outputPath, hardwareThreads);
    // Replaces the outcome of the compression, which was a success at this point, so the row is
    // judged by its playback from here on.
    row.outcome = row.playback.outcome;
    row.measured = !IsFailure(row.outcome.code);
}

void RunAnimation(const std::string& path, const std::filesystem::path& outputFolder, unsigned hardwareThreads,
    std::vector<Row>& rows)
{
    const std::string name = std::filesystem::path(path).filename().string();
    Animation animation;
    std::string message;
    if (!ReadAnimation(path, animation, message)) {
        rows.push_back(UnreadRow(name, ResultCode::InvalidFile, message));
        return;
    }
    // Each animation gives two rows and two files, one per way of adding frames, so both ways are
    // exercised on the same data.
    for (const bool throughFrameSource : { false, true }) {
        Row row;
        row.input = throughFrameSource ? name + " (frame source)" : name;
        const std::string outputPath
            = (outputFolder / (name + (throughFrameSource ? ".source.qrvm" : ".qrvm"))).string();
        // Without this, a file left by an earlier run could be measured as if this compression had
        // written it.
        std::filesystem::remove(outputPath);
        const Clock::time_point start = Clock::now();
        row.outcome = CompressAnimation(animation, row.input, outputPath, throughFrameSource);
        const double seconds = SecondsSince(start);
        if (!IsFailure(row.outcome.code)) {
            Measure(row, outputPath, seconds, hardwareThreads);
            const uint64_t texcoordComponents = animation.texcoords.empty() ? 0 : 2;
            row.vertexFrames = uint64_t { animation.vertexCount } * animation.frameCount;
            // Raw size of the input: 1000 vertices over 50 frames with texture coordinates make
            // 50000 * 5 * 4 = 1000000 bytes.
            row.rawBytes = row.vertexFrames * (3 + texcoordComponents) * 4;
            // Only checked after a good playback, so that an earlier error is not replaced by this
            // message.
            if (row.measured && row.playback.frameCount != animation.frameCount) {
                row.outcome = { ResultCode::Unexpected,
                    std::to_string(animation.frameCount) + " frames added, the file holds "
                        + std::to_string(row.playback.frameCount) };
                row.measured = false;
            }
        }
        rows.push_back(row);
    }
}

void RunArchive(const std::string& path, const std::filesystem::path& outputFolder, unsigned hardwareThreads,
    std::vector<Row>& rows)
{
    Row row;
    row.input = std::filesystem::path(path).filename().string();
    for (const ExpectedFailure& failure : kExpectedFailures) {
        if (row.input == failure.file)
            row.expected = &failure;
    }
    const std::string outputPath = (outputFolder / (row.input + ".qrvm")).string();
    std::filesystem::remove(outputPath);
    const Clock::time_point start = Clock::now();
    row.outcome = CompressArchive(path, outputPath);
    const double seconds = SecondsSince(start);
    if (!IsFailure(row.outcome.code)) {
        Measure(row, outputPath, seconds, hardwareThreads);
        // The archive's own vertex counts are not known to this program, so the welded frames
        // stand in for the input. If playback failed these sums may be partial, but then the row
        // prints dashes.
        row.vertexFrames = row.playback.weldedVertices;
        row.rawBytes = row.playback.weldedPositionAndTexcoordBytes;
    }
    rows.push_back(row);
}

std::string Grouped(uint64_t value)
{
    std::string digits = std::to_string(value);
    // Works from the right, so the positions still to come are not shifted by commas already
    // inserted: 1234567 becomes 1234,567 and then 1,234,567. Up to three digits stay as they are.
    for (size_t i = digits.size(); i > 3; i -= 3)
        digits.insert(i - 3, ",");
    return digits;
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

std::string OutcomeText(const Row& row, Verdict verdict)
{
    // Needs 11 characters: "0x", eight hex digits and the terminator.
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08" PRIX32, static_cast<uint32_t>(row.outcome.code));
    const std::string failure = std::string(code) + " " + row.outcome.message;
    switch (verdict) {
    case Verdict::Ok:
        return "OK";
    case Verdict::ExpectedFailure:
        return "expected failure (" + std::string(row.expected->reason) + "): " + failure;
    case Verdict::Failed:
        break;
    }
    // Judge fails a successful row only when a failure was expected, so row.expected cannot be
    // null here.
    if (!IsFailure(row.outcome.code))
        return "FAILED: succeeded, but should fail (" + std::string(row.expected->reason) + ")";
    return "FAILED: " + failure;
}

void PrintTable(const std::vector<Row>& rows, unsigned hardwareThreads)
{
    std::printf("| input | frames | triangles/frame | raw bytes | .qrvm bytes | ratio | bits/vertex/frame | "
                "compress s | compress frames/s | decode frames/s, 1 thread | decode frames/s, %u threads | "
                "outcome |\n",
        hardwareThreads);
    // Twelve columns; the header, this line, the row of dashes and the full row must keep the same
    // number.
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (const Row& row : rows) {
        const std::string outcome = OutcomeText(row, Judge(row));
        if (!row.measured) {
            std::printf("| %s | - | - | - | - | - | - | - | - | - | - | %s |\n", row.input.c_str(), outcome.c_str());
            continue;
        }
        const Playback& playback = row.playback;
        // A file of 100000 bytes for 1000000 raw bytes gives 10.00. Over 50000 vertices summed
        // over the frames, its 800000 bits make 16.00 bits each.
        const double ratio = row.fileBytes == 0 ? 0.0 : static_cast<double>(row.rawBytes) / row.fileBytes;
        const double bitsPerVertex
            = row.vertexFrames == 0 ? 0.0 : static_cast<double>(row.fileBytes) * 8 / row.vertexFrames;
        const double compressRate = row.compressSeconds > 0 ? playback.frameCount / row.compressSeconds : 0.0;
        std::printf("| %s | %u | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", row.input.c_str(),
            playback.frameCount, Grouped(playback.maxTriangles).c_str(), Grouped(row.rawBytes).c_str(),
            Grouped(row.fileBytes).c_str(), Fixed(ratio, 2).c_str(), Fixed(bitsPerVertex, 2).c_str(),
            Fixed(row.compressSeconds, 3).c_str(), Fixed(compressRate, 1).c_str(),
            Fixed(playback.framesPerSecondOneThread, 0).c_str(), Fixed(playback.framesPerSecondAllThreads, 0).c_str(),
            outcome.c_str());
    }
}

int Run(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER INPUT.seq|INPUT.abc...\n", argv[0]);
        return 2;
    }
    const std::filesystem::path outputFolder = argv[1];
    std::filesystem::create_directories(outputFolder);
    // hardware_concurrency may return 0 when the number is unknown. At least 1 is needed, because
    // TimeDecoding divides by the thread count and runs share 0 itself.
    const unsigned hardwareThreads = std::max(1u, std::thread::hardware_concurrency());

    std::vector<Row> rows;
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string extension = std::filesystem::path(path).extension().string();
        // Goes to stderr, which leaves stdout to the table and its notes.
        std::fprintf(stderr, "%s\n", path.c_str());
        // The comparison is case-sensitive, so "clip.SEQ" ends up in the last branch. Such an
        // input becomes a failed row while the remaining inputs are still processed.
        if (extension == ".seq")
            RunAnimation(path, outputFolder, hardwareThreads, rows);
        else if (extension == ".abc")
            RunArchive(path, outputFolder, hardwareThreads, rows);
        else
            rows.push_back(
                UnreadRow(path, ResultCode::InvalidArguments, "neither an animation (.seq) nor an archive (.abc)"));
    }

    PrintTable(rows, hardwareThreads);
    // Expected failures are not counted here, so they leave the exit code at 0.
    const auto failed
        = std::count_if(rows.begin(), rows.end(), [](const Row& row) { return Judge(row) == Verdict::Failed; });
    std::printf("\nRaw bytes: the positions and texture coordinates of every frame as float32 (those of the input "
                "for an animation, of the welded decoded frames for an archive); bits/vertex/frame: the .qrvm file's "
                "bits over those vertices summed over the frames. Compression time runs from creating the compressor "
                "(or calling the Alembic export) to its end. Decoding rates: frames decoded and released per second "
                "by one host thread and by one host thread per hardware thread (DecodeFrame also runs parallel "
                "loops of its own).\n");
    std::printf("%zu rows, %td failed.\n", rows.size(), failed);
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // An exception that gets this far, such as one from creating the output folder, ends the whole
    // run: the rows gathered until then are not printed.
    try {
        return Run(argc, argv);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "error: %s\n", exception.what());
        return 2;
    }
}
