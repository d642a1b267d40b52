// Allocation failures inside the C boundary: every export and operation comes back with a
// failure code and message, or with the code alone when not even the error object could
// be allocated, and leaks nothing (LeakSanitizer); a frame source's frames are released
// whatever fails. Built on its own because it replaces
// the global operator new of the whole program.
#include "OrvaloQRVSDK.h"
#include "Watchdog.h"
#include "support/AllocationCountdown.h"
#include "support/ReplacedOperatorNew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

OrvaloQRVTest::AllocationCountdown gCountdown;
// Only the allocations of the thread that armed the countdown count, so that workers
// running beside the call do not move the failure about.
thread_local bool tCountsAllocations = false;
// Set on one thread: that thread's next allocation throws, once.
thread_local bool tFailNextAllocation = false;

} // namespace

void* AllocateForTest(size_t size)
{
    if (tFailNextAllocation) {
        tFailNextAllocation = false;
        throw std::bad_alloc();
    }
    if (tCountsAllocations && gCountdown.Fails())
        throw std::bad_alloc();
    return MallocOrThrow(size);
}

namespace {

using Orvalo::QRV::CompressionSettings;
using Orvalo::QRV::Error;
using Orvalo::QRV::LogSeverity;
using Orvalo::QRV::ResultCode;
using Orvalo::QRV::SequenceCompressorOptions;
using Orvalo::QRV::Compression::SequenceCompressor;

struct Attempt {
    ResultCode code;
    std::string message; // of the error; empty without one
    bool hasError;
    bool injected; // the armed failure was reached
};

// Runs call(outError) with the (failAfter + 1)-th allocation of the calling thread failing.
template <typename Call> Attempt WithFailingAllocation(int64_t failAfter, Call&& call)
{
    Error* error = nullptr;
    gCountdown.Arm(failAfter);
    tCountsAllocations = true;
    const ResultCode code = call(&error);
    tCountsAllocations = false;
    const bool injected = gCountdown.Disarm();
    Attempt attempt { code, "", error != nullptr, injected };
    if (error != nullptr) {
        attempt.message = error->GetMessage();
        error->Release();
    }
    return attempt;
}

void IgnoreLog(LogSeverity, const char*, void*) { }

// Creation allocates the compressor, its registry, its log function and the Info texts:
// each of those failing ends in OutOfMemory with nothing built, until enough allocations
// succeed for the whole creation.
TEST(AllocationFailure, CreateSequenceCompressor)
{
    CompressionSettings settings;
    settings.forceOneSmoothingGroupPerObject = true;
    settings.flipU = true;
    SequenceCompressorOptions options;
    options.logCallback = &IgnoreLog;
    SequenceCompressor* const sentinel = reinterpret_cast<SequenceCompressor*>(uintptr_t(0xC0FFEE));
    int64_t failures = 0;
    for (int64_t failAfter = 0;; ++failAfter) {
        ASSERT_LT(failAfter, 1000);
        SequenceCompressor* compressor = sentinel;
        const Attempt attempt = WithFailingAllocation(failAfter, [&](Error** outError) {
            return Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, outError);
        });
        if (!attempt.injected) {
            ASSERT_EQ(attempt.code, ResultCode::Success);
            ASSERT_NE(compressor, sentinel);
            compressor->Release();
            break;
        }
        ++failures;
        EXPECT_EQ(attempt.code, ResultCode::OutOfMemory) << failAfter;
        EXPECT_EQ(attempt.message, "Out of memory.") << failAfter;
        EXPECT_EQ(compressor, sentinel) << failAfter;
    }
    EXPECT_GT(failures, 0);
}

// A refused call composes its message first and then allocates the error: when the
// error cannot be allocated, the code alone comes back and outError is null.
TEST(AllocationFailure, OperationsAndTheirErrors)
{
    SequenceCompressor* compressor = nullptr;
    const CompressionSettings settings;
    const SequenceCompressorOptions options;
    ASSERT_EQ(Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, nullptr),
        ResultCode::Success);

    const struct {
        const char* name;
        ResultCode code;
        std::string message;
        std::function<ResultCode(Error**)> call;
    } cases[] = {
        { "AddFrame", ResultCode::InvalidArguments, "Invalid arguments: frame is null.",
            [&](Error** e) { return compressor->AddFrame(nullptr, e); } },
        { "WriteFile", ResultCode::ApiMisuse, "WriteFile needs a finished compressor.",
            [&](Error** e) { return compressor->WriteFile("sequence.qrvm", e); } },
        { "PlaybackInfo", ResultCode::InvalidArguments, "Invalid secondsPerFrame -1.000000.",
            [](Error** e) {
                Orvalo::QRV::PlaybackInfo info {};
                return Orvalo_QRV_Compression_PlaybackInfoFromSecondsPerFrame(-1.0, &info, e);
            } },
    };
    for (const auto& c : cases) {
        bool codeAlone = false;
        for (int64_t failAfter = 0;; ++failAfter) {
            ASSERT_LT(failAfter, 1000);
            const Attempt attempt = WithFailingAllocation(failAfter, c.call);
            if (!attempt.injected) {
                EXPECT_EQ(attempt.code, c.code) << c.name;
                EXPECT_EQ(attempt.message, c.message) << c.name;
                break;
            }
            if (attempt.code == ResultCode::OutOfMemory) {
                EXPECT_EQ(attempt.message, "Out of memory.") << c.name << " " << failAfter;
            } else {
                // The message was composed; the error object was what failed.
                EXPECT_EQ(attempt.code, c.code) << c.name << " " << failAfter;
                EXPECT_FALSE(attempt.hasError) << c.name << " " << failAfter;
                codeAlone = true;
            }
        }
        EXPECT_TRUE(codeAlone) << c.name;
    }
    compressor->Release();
}

// Frames handed to AddFrame while allocations fail: one triangle with a position, and
// optionally a socket and one geometry with a COLOR value.
struct HostFrame {
    static constexpr uint32_t indices[3] = { 0, 1, 2 };
    static constexpr float positions[9] = { 0, 0, 0, 1, 0, 0, 0, 1, 0 };
    static constexpr uint32_t materials[1] = { 0 };
    static constexpr uint32_t geometryIds[1] = { 0 };
    static constexpr float colour[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
    Orvalo::QRV::AttributeDesc position
        = { ORVALO_QRV_ATTRIBUTE_POSITION, positions, positions + 9, 3, nullptr, 0, nullptr, nullptr };
    Orvalo::QRV::SocketData socket {};
    Orvalo::QRV::GeometryAttribute colourAttribute = { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 };
    Orvalo::QRV::GeometryData geometry {};
    Orvalo::QRV::FrameData frame;

    HostFrame(int32_t frameNumber, bool withGeometry, bool withSocket, bool withGeometryRecord = false)
    {
        frame.frameNumber = frameNumber;
        if (withGeometry) {
            frame.indicesBegin = indices;
            frame.indicesEnd = indices + 3;
            frame.attributesBegin = &position;
            frame.attributesEnd = &position + 1;
            frame.materialIdsBegin = materials;
            frame.materialIdsEnd = materials + 1;
        }
        if (withSocket) {
            socket.name = "root";
            for (int i = 0; i < 16; ++i)
                socket.transform[i] = i % 5 == 0 ? 1.0f : 0.0f;
            frame.socketsBegin = &socket;
            frame.socketsEnd = &socket + 1;
        }
        if (withGeometryRecord) {
            geometry.name = "body";
            for (int i = 0; i < 16; ++i)
                geometry.transform[i] = i % 5 == 0 ? 1.0f : 0.0f;
            geometry.attributesBegin = &colourAttribute;
            geometry.attributesEnd = &colourAttribute + 1;
            geometry.attributeValues = colour;
            geometry.vertexAttributeMask = ~uint64_t(0);
            frame.geometriesBegin = &geometry;
            frame.geometriesEnd = &geometry + 1;
            frame.geometryIdsBegin = geometryIds;
            frame.geometryIdsEnd = geometryIds + 1;
        }
    }
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;
};

SequenceCompressor* NewCompressor()
{
    const CompressionSettings settings;
    SequenceCompressorOptions options;
    options.threadCount = 1;
    options.logCallback = &IgnoreLog;
    SequenceCompressor* compressor = nullptr;
    EXPECT_EQ(Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, nullptr),
        ResultCode::Success);
    return compressor;
}

// Finishes the compressor and exports what it holds: the frame numbers, or none when
// Finish or the export failed (the code in `finished`).
std::vector<int32_t> FinishedFrameNumbers(SequenceCompressor& compressor, ResultCode& finished)
{
    finished = compressor.Finish(nullptr);
    if (finished != ResultCode::Success)
        return {};
    Orvalo::QRV::CompressedSequence* sequence = nullptr;
    if (compressor.ExportCompressedSequence(&sequence, nullptr) != ResultCode::Success)
        return {};
    std::vector<int32_t> numbers(sequence->frameNumbers, sequence->frameNumbers + sequence->frameCount);
    Orvalo_QRV_Compression_ReleaseCompressedSequence(sequence);
    return numbers;
}

// A frame without geometry refused for lack of memory leaves no entry behind: added again
// and followed by a frame with geometry, the sequence holds exactly those two frames.
TEST(AllocationFailure, RefusedFrameWithoutGeometryLeavesNoEntry)
{
    const OrvaloQRVTest::Watchdog watchdog;
    int64_t failures = 0;
    for (int64_t failAfter = 0;; ++failAfter) {
        ASSERT_LT(failAfter, 1000);
        SequenceCompressor* compressor = NewCompressor();
        ASSERT_NE(compressor, nullptr);
        HostFrame empty(0, false, false);
        const Attempt attempt
            = WithFailingAllocation(failAfter, [&](Error** e) { return compressor->AddFrame(&empty.frame, e); });
        if (attempt.injected) {
            ++failures;
            EXPECT_EQ(attempt.code, ResultCode::OutOfMemory) << failAfter;
            EXPECT_EQ(compressor->AddFrame(&empty.frame, nullptr), ResultCode::Success) << failAfter;
        } else {
            EXPECT_EQ(attempt.code, ResultCode::Success);
        }
        HostFrame triangle(1, true, false);
        EXPECT_EQ(compressor->AddFrame(&triangle.frame, nullptr), ResultCode::Success) << failAfter;
        ResultCode finished = ResultCode::Unexpected;
        EXPECT_EQ(FinishedFrameNumbers(*compressor, finished), std::vector<int32_t>({ 0, 1 })) << failAfter;
        EXPECT_EQ(finished, ResultCode::Success) << failAfter;
        compressor->Release();
        if (!attempt.injected)
            break;
    }
    EXPECT_GT(failures, 0);
}

// The first frame fixes the sequence's sockets; refused for lack of memory and added again,
// it fixes them once, so the next frame with the same socket is accepted.
TEST(AllocationFailure, RefusedFirstFrameFixesItsSocketsOnce)
{
    const OrvaloQRVTest::Watchdog watchdog;
    int64_t failures = 0;
    for (int64_t failAfter = 0;; ++failAfter) {
        ASSERT_LT(failAfter, 1000);
        SequenceCompressor* compressor = NewCompressor();
        ASSERT_NE(compressor, nullptr);
        HostFrame first(0, false, true);
        const Attempt attempt
            = WithFailingAllocation(failAfter, [&](Error** e) { return compressor->AddFrame(&first.frame, e); });
        if (attempt.injected) {
            ++failures;
            EXPECT_EQ(attempt.code, ResultCode::OutOfMemory) << failAfter;
            EXPECT_EQ(compressor->AddFrame(&first.frame, nullptr), ResultCode::Success) << failAfter;
        }
        HostFrame second(1, true, true);
        Error* error = nullptr;
        EXPECT_EQ(compressor->AddFrame(&second.frame, &error), ResultCode::Success)
            << failAfter << ": " << (error != nullptr ? error->GetMessage() : "");
        if (error != nullptr)
            error->Release();
        ResultCode finished = ResultCode::Unexpected;
        EXPECT_EQ(FinishedFrameNumbers(*compressor, finished), std::vector<int32_t>({ 0, 1 })) << failAfter;
        compressor->Release();
        if (!attempt.injected)
            break;
    }
    EXPECT_GT(failures, 0);
}

// A frame with geometry that fails for lack of memory once its raw frame is being built
// has changed the sequence already (here its geometry attribute): the failure is then the
// sequence's, returned by the next call and by Finish. A frame refused before that is
// added again as if nothing had happened, geometry attribute values and all.
TEST(AllocationFailure, FrameFailingWhileBuiltFailsTheSequence)
{
    const OrvaloQRVTest::Watchdog watchdog;
    int64_t failures = 0;
    int64_t sequenceFailures = 0;
    for (int64_t failAfter = 0;; ++failAfter) {
        ASSERT_LT(failAfter, 5000);
        SequenceCompressor* compressor = NewCompressor();
        ASSERT_NE(compressor, nullptr);
        HostFrame first(0, true, false, true);
        const Attempt attempt
            = WithFailingAllocation(failAfter, [&](Error** e) { return compressor->AddFrame(&first.frame, e); });
        bool sequenceFailed = false;
        // The query of free memory gets by without the allocation it lost.
        if (attempt.injected && attempt.code != ResultCode::Success) {
            ++failures;
            EXPECT_EQ(attempt.code, ResultCode::OutOfMemory) << failAfter;
            Error* error = nullptr;
            const ResultCode again = compressor->AddFrame(&first.frame, &error);
            if (again != ResultCode::Success) {
                // Refused again: the first failure, recorded, with the frame's label.
                sequenceFailed = true;
                ++sequenceFailures;
                EXPECT_EQ(again, ResultCode::OutOfMemory) << failAfter;
                ASSERT_NE(error, nullptr) << failAfter;
                EXPECT_EQ(std::string(error->GetMessage()).rfind("Frame 0: ", 0), 0u)
                    << failAfter << ": " << error->GetMessage();
                error->Release();
            }
        }
        HostFrame second(1, true, false, true);
        const ResultCode added = compressor->AddFrame(&second.frame, nullptr);
        const ResultCode finished = compressor->Finish(nullptr);
        if (sequenceFailed) {
            EXPECT_EQ(added, ResultCode::OutOfMemory) << failAfter;
            EXPECT_EQ(finished, ResultCode::OutOfMemory) << failAfter;
        } else {
            EXPECT_EQ(added, ResultCode::Success) << failAfter;
            ASSERT_EQ(finished, ResultCode::Success) << failAfter;
            Orvalo::QRV::CompressedSequence* sequence = nullptr;
            ASSERT_EQ(compressor->ExportCompressedSequence(&sequence, nullptr), ResultCode::Success);
            EXPECT_EQ(sequence->frameCount, 2u) << failAfter;
            ASSERT_EQ(sequence->geometryAttributesEnd - sequence->geometryAttributesBegin, 1) << failAfter;
            EXPECT_EQ(sequence->geometryAttributesBegin[0].type, uint32_t(ORVALO_QRV_ATTRIBUTE_COLOR));
            for (uint32_t f = 0; f < sequence->frameCount; ++f) {
                const Orvalo::QRV::Decompression::DecodedGeometry& geometry = sequence->frameGeometries[f];
                ASSERT_NE(geometry.attributeValues, nullptr) << failAfter;
                EXPECT_EQ(std::vector<float>(geometry.attributeValues, geometry.attributeValues + 4),
                    std::vector<float>(HostFrame::colour, HostFrame::colour + 4))
                    << failAfter;
            }
            Orvalo_QRV_Compression_ReleaseCompressedSequence(sequence);
        }
        compressor->Release();
        if (!attempt.injected)
            break;
    }
    EXPECT_GT(failures, 0);
    EXPECT_GT(sequenceFailures, 0);
}

// Frames of one mesh in named geometries, for frames that repeat a mesh: a quad of two
// triangles, triangle t in geometry `triangleGeometry[t]`; or, repeating frame `repeats`,
// only the geometries. Names longer than a short string, so that copying one allocates.
struct GeometryFrame {
    static constexpr uint32_t indices[6] = { 0, 1, 2, 3, 4, 5 };
    static constexpr float positions[18] = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 2, 0, 0, 3, 0, 0, 2, 1, 0 };
    static constexpr uint32_t materials[2] = { 0, 0 };
    Orvalo::QRV::AttributeDesc position
        = { ORVALO_QRV_ATTRIBUTE_POSITION, positions, positions + 18, 3, nullptr, 0, nullptr, nullptr };
    std::vector<Orvalo::QRV::GeometryData> geometries;
    std::vector<uint32_t> geometryIds;
    Orvalo::QRV::FrameData frame;

    GeometryFrame(int32_t frameNumber, std::vector<const char*> names, int32_t repeats,
        std::vector<uint32_t> triangleGeometry = {})
        : geometryIds(std::move(triangleGeometry))
    {
        frame.frameNumber = frameNumber;
        frame.repeatsMeshOfFrame = repeats;
        for (const char* name : names) {
            Orvalo::QRV::GeometryData geometry {};
            geometry.name = name;
            for (int i = 0; i < 16; ++i)
                geometry.transform[i] = i % 5 == 0 ? 1.0f : 0.0f;
            geometry.vertexAttributeMask = ~uint64_t(0);
            geometries.push_back(geometry);
        }
        frame.geometriesBegin = geometries.data();
        frame.geometriesEnd = geometries.data() + geometries.size();
        if (repeats == -1) {
            frame.indicesBegin = indices;
            frame.indicesEnd = indices + 6;
            frame.attributesBegin = &position;
            frame.attributesEnd = &position + 1;
            frame.materialIdsBegin = materials;
            frame.materialIdsEnd = materials + 2;
            frame.geometryIdsBegin = geometryIds.data();
            frame.geometryIdsEnd = geometryIds.data() + geometryIds.size();
        }
    }
    GeometryFrame(const GeometryFrame&) = delete;
    GeometryFrame& operator=(const GeometryFrame&) = delete;
};

// A repeating frame refused for lack of memory while its geometry names were being looked
// up leaves no half-made name cache behind: a later frame whose names happen to match that
// half is still repeated with its own geometries.
TEST(AllocationFailure, RefusedRepeatLeavesTheGeometryNamesAsTheyWere)
{
    const OrvaloQRVTest::Watchdog watchdog;
    const char* const first = "the first geometry of the mesh";
    const char* const second = "the second geometry of the mesh";
    CompressionSettings settings;
    settings.partialMeshletDedup = true;
    SequenceCompressorOptions options;
    options.threadCount = 1;
    int64_t failures = 0;
    for (int64_t failAfter = 0;; ++failAfter) {
        ASSERT_LT(failAfter, 1000);
        SequenceCompressor* compressor = nullptr;
        ASSERT_EQ(Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, nullptr),
            ResultCode::Success);
        GeometryFrame both(0, { first, second }, -1, { 0, 1 });
        ASSERT_EQ(compressor->AddFrame(&both.frame, nullptr), ResultCode::Success);
        // The same geometries in the other order: the names are looked up afresh.
        GeometryFrame swapped(1, { second, first }, 0);
        const Attempt attempt
            = WithFailingAllocation(failAfter, [&](Error** e) { return compressor->AddFrame(&swapped.frame, e); });
        const bool refused = attempt.code != ResultCode::Success;
        failures += refused ? 1 : 0;
        GeometryFrame single(2, { second }, -1, { 0, 0 });
        const ResultCode singleAdded = compressor->AddFrame(&single.frame, nullptr);
        if (singleAdded == ResultCode::OutOfMemory) {
            // The failure hit frame 0's job, which the repeat queued: the sequence failed.
            EXPECT_EQ(compressor->Finish(nullptr), ResultCode::OutOfMemory) << failAfter;
        } else {
            EXPECT_EQ(singleAdded, ResultCode::Success) << failAfter;
            GeometryFrame repeat(3, { second }, refused ? 1 : 2);
            Error* error = nullptr;
            EXPECT_EQ(compressor->AddFrame(&repeat.frame, &error), ResultCode::Success)
                << failAfter << ": " << (error != nullptr ? error->GetMessage() : "");
            if (error != nullptr)
                error->Release();
            EXPECT_EQ(compressor->Finish(nullptr), ResultCode::Success) << failAfter;
        }
        compressor->Release();
        if (!attempt.injected)
            break;
    }
    EXPECT_GT(failures, 0);
}

// A source of frames without geometry, added on the calling thread: whichever allocation
// fails, every frame that was loaded is released once and the call reports the failure.
struct CountingSource {
    static constexpr uint32_t kFrames = 3;
    uint32_t loads[kFrames] = {};
    uint32_t releases[kFrames] = {};
    // A worker's load of this index makes the thread's next allocation fail: the copy of
    // the frame that follows.
    uint32_t failCopyOf = kFrames;
    // Frames with indices from this one on.
    uint32_t geometryFrom = kFrames;
    std::thread::id caller = std::this_thread::get_id();

    static bool Load(uint32_t index, Orvalo::QRV::FrameData* frame, void* userData)
    {
        static const uint32_t indices[3] = { 0, 1, 2 };
        static const float positions[9] = { 0, 0, 0, 1, 0, 0, 0, 1, 0 };
        static const Orvalo::QRV::AttributeDesc position
            = { ORVALO_QRV_ATTRIBUTE_POSITION, positions, positions + 9, 3, nullptr, 0, nullptr, nullptr };
        static const uint32_t materials[1] = { 0 };
        auto& self = *static_cast<CountingSource*>(userData);
        ++self.loads[index];
        frame->frameNumber = int32_t(index);
        if (index >= self.geometryFrom) {
            frame->indicesBegin = indices;
            frame->indicesEnd = indices + 3;
            frame->attributesBegin = &position;
            frame->attributesEnd = &position + 1;
            frame->materialIdsBegin = materials;
            frame->materialIdsEnd = materials + 1;
        }
        if (index == self.failCopyOf && std::this_thread::get_id() != self.caller)
            tFailNextAllocation = true;
        return true;
    }
    static void Release(uint32_t index, void* userData) { ++static_cast<CountingSource*>(userData)->releases[index]; }

    Orvalo::QRV::FrameSource Record()
    {
        Orvalo::QRV::FrameSource source;
        source.frameCount = kFrames;
        source.load = &Load;
        source.release = &Release;
        source.userData = this;
        return source;
    }
};

TEST(AllocationFailure, SourceFramesOnTheCallingThreadAreReleased)
{
    const CompressionSettings settings;
    const SequenceCompressorOptions options;
    int64_t failures = 0;
    for (int64_t failAfter = 0;; ++failAfter) {
        ASSERT_LT(failAfter, 1000);
        SequenceCompressor* compressor = nullptr;
        ASSERT_EQ(Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, nullptr),
            ResultCode::Success);
        CountingSource counting;
        const Orvalo::QRV::FrameSource source = counting.Record();
        const Attempt attempt
            = WithFailingAllocation(failAfter, [&](Error** e) { return compressor->AddFrameSource(&source, e); });
        compressor->Release();
        for (uint32_t i = 0; i < CountingSource::kFrames; ++i)
            EXPECT_EQ(counting.releases[i], counting.loads[i]) << failAfter << " frame " << i;
        if (!attempt.injected) {
            EXPECT_EQ(attempt.code, ResultCode::Success);
            break;
        }
        ++failures;
        EXPECT_EQ(attempt.code, ResultCode::OutOfMemory) << failAfter;
        if (attempt.hasError) {
            EXPECT_EQ(attempt.message, "Out of memory.") << failAfter;
        }
    }
    EXPECT_GT(failures, 0);
}

// The copy of a frame a worker loaded fails: the frame is still released, and the source
// ends with the failure named after its index. Frames 0 and 1 run on the calling thread
// (frame 1 starts the workers); frame 2 is a worker's.
TEST(AllocationFailure, SourceFrameCopyOnAWorkerThread)
{
    const OrvaloQRVTest::Watchdog watchdog;
    const CompressionSettings settings;
    SequenceCompressorOptions options;
    options.threadCount = 2;
    SequenceCompressor* compressor = nullptr;
    ASSERT_EQ(Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, nullptr),
        ResultCode::Success);
    CountingSource counting;
    counting.geometryFrom = 1;
    counting.failCopyOf = 2;
    const Orvalo::QRV::FrameSource source = counting.Record();
    Error* error = nullptr;
    const ResultCode code = compressor->AddFrameSource(&source, &error);
    EXPECT_EQ(code, ResultCode::OutOfMemory);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error->GetMessage(), "Source frame 2: Out of memory.");
    error->Release();
    for (uint32_t i = 0; i < CountingSource::kFrames; ++i) {
        EXPECT_EQ(counting.loads[i], 1u) << i;
        EXPECT_EQ(counting.releases[i], 1u) << i;
    }
    compressor->Release();
}

} // namespace
