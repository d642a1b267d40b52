// Allocation failures inside the C boundary: every export and operation comes back with a
// failure code and message, or with the code alone when not even the error object could
// be allocated, and leaks nothing (LeakSanitizer). Built on its own because it replaces
// the global operator new of the whole program.
#include "OrvaloQRVSDK.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

// -1: disarmed. Otherwise the number of allocations still allowed before one throws; the
// failure happens once, then the counter is disarmed again.
std::atomic<int64_t> gAllocationsBeforeFailure { -1 };

void* Allocate(size_t size)
{
    int64_t left = gAllocationsBeforeFailure.load();
    while (left >= 0 && !gAllocationsBeforeFailure.compare_exchange_weak(left, left - 1)) { }
    if (left == 0)
        throw std::bad_alloc();
    if (void* pointer = std::malloc(size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}

// Out of line, so that the compiler does not pair a new it sees with this free.
[[gnu::noinline]] void Free(void* pointer) noexcept { std::free(pointer); }

} // namespace

// Every unaligned form, so that no pair mixes allocators; aligned forms keep the
// standard library's (or the sanitizer's) definitions, which pair with each other.
void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Free(pointer); }
void operator delete[](void* pointer) noexcept { Free(pointer); }
void operator delete(void* pointer, size_t) noexcept { Free(pointer); }
void operator delete[](void* pointer, size_t) noexcept { Free(pointer); }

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
    gAllocationsBeforeFailure.store(failAfter);
    const ResultCode code = call(&error);
    const bool injected = gAllocationsBeforeFailure.exchange(-1) < 0;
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

} // namespace
