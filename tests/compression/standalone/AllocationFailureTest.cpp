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

// Runs call(outError) with the (failAfter + 1)-th allocation failing.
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
