// The compressor's worker threads: how many start and what they log, the two queue bounds
// at which AddFrame waits, a failure on a worker reaching later calls, threads the system
// refuses, and Release while jobs are queued. Every test runs under a watchdog.
#include "../SequenceTestSupport.h"
#include "../Watchdog.h"
#include "file/TempDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

using namespace OrvaloQRVTest;
using namespace std::chrono_literals;

class CompressorThreads : public WatchedTest { };

// Consecutive frames of two grid sizes: each starts a run of its own, so every job is ready
// as soon as it is queued.
TestFrame OwnRunFrame(int32_t frameNumber) { return GridFrame(frameNumber, 6 + uint32_t(frameNumber % 2)); }

uint32_t QueueCapacityOf(TestCompressor& compressor)
{
    std::lock_guard lock(compressor.Engine().stateMutex);
    return compressor.Engine().queueCapacity;
}

uint32_t ReadAheadOf(TestCompressor& compressor)
{
    std::lock_guard lock(compressor.Engine().stateMutex);
    return compressor.Engine().readAhead;
}

TEST_F(CompressorThreads, WorkerCountsBoundsAndLog)
{
    const struct {
        uint32_t requested;
        uint32_t expectedFrames;
        uint32_t workers;
        uint32_t capacity;
        uint32_t readAhead;
    } cases[] = {
        { 1, 0, 1, 2, 1 },
        { 3, 0, 3, 6, 1 },
        { 8, 0, 8, 16, 4 },
        { 64, 0, 8, 16, 4 },
        // The memory budget does not matter for a sequence of one frame.
        { 0, 1, 1, 2, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        TestCompressor compressor(c.requested, {}, 8, uint64_t(16) << 30, c.expectedFrames);
        ASSERT_NE(compressor.impl, nullptr);
        // Frames without geometry start no worker; the first frame with indices does.
        TestFrame empty = EmptyFrame(0);
        ASSERT_EQ(compressor.Add(empty).code, ResultCode::Success);
        EXPECT_TRUE(compressor.Engine().workers.empty());
        TestFrame grid = GridFrame(1);
        ASSERT_EQ(compressor.Add(grid).code, ResultCode::Success);
        EXPECT_EQ(compressor.Engine().workers.size(), c.workers);
        EXPECT_EQ(QueueCapacityOf(compressor), c.capacity);
        EXPECT_EQ(ReadAheadOf(compressor), c.readAhead);

        std::vector<std::string> expected = { "Frame 0: no geometry." };
        if (c.requested > c.workers)
            expected.push_back("Requested 64 threads, but the machine has 8 hardware threads; using 8.");
        expected.push_back("Available RAM: 16384 MiB, estimated per-thread memory: 0 MiB, using "
            + std::to_string(c.workers) + " thread(s)");
        std::vector<std::string> logged;
        for (const LogLine& line : compressor.log.lines)
            logged.push_back(line.text);
        EXPECT_EQ(logged, expected);
        ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
    }
}

// With one worker two jobs may be queued or in encoding; the next frame's job waits until
// the worker stored a result.
TEST_F(CompressorThreads, AddFrameWaitsAtTheQueueBound)
{
    TestCompressor compressor(1);
    Gate gate;
    std::atomic<uint32_t> prepared { 0 };
    compressor.Engine().testHooks.beforePrepare = [&](int32_t, std::string&) {
        if (prepared.fetch_add(1) == 0)
            gate.Wait();
        return ResultCode::Success;
    };
    std::vector<TestFrame> frames;
    for (int32_t n = 0; n < 6; ++n)
        frames.push_back(OwnRunFrame(n));
    // Frame 1 queues frame 0's job (its run's anchor waited for the next frame), which the
    // worker takes and holds at the gate; frame 2 queues frame 1's job.
    for (int32_t n = 0; n < 3; ++n)
        ASSERT_EQ(compressor.Add(frames[n]).code, ResultCode::Success);
    gate.AwaitWaiting(1);
    EXPECT_EQ(compressor.QueuedJobs(), 2u);

    auto blocked = std::async(std::launch::async, [&] { return compressor.Add(frames[3]).code; });
    EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(compressor.QueuedJobs(), 2u);
    gate.Open();
    EXPECT_EQ(blocked.get(), ResultCode::Success);
    for (int32_t n = 4; n < 6; ++n)
        ASSERT_EQ(compressor.Add(frames[n]).code, ResultCode::Success);
    EXPECT_EQ(compressor.Finish().code, ResultCode::Success);
    EXPECT_EQ(prepared.load(), 6u);
}

// With an output file, frames encoded behind one that is not done yet wait for the writer;
// once as many wait as the queue holds, AddFrame waits although the queue has room.
TEST_F(CompressorThreads, AddFrameWaitsForTheWriter)
{
    TempDirectory directory;
    const std::string path = directory.File("waits.qrvm");
    TestCompressor compressor(2);
    ASSERT_EQ(compressor.SetOutputFile(path).code, ResultCode::Success);
    Gate gate;
    HoldPreparationAt(compressor.Engine(), gate);
    std::vector<TestFrame> frames;
    for (int32_t n = 0; n < 10; ++n)
        frames.push_back(OwnRunFrame(n));
    for (int32_t n = 0; n < 6; ++n)
        ASSERT_EQ(compressor.Add(frames[n]).code, ResultCode::Success);
    // Jobs 1 to 4 are encoded by the second worker and wait behind frame 0.
    ASSERT_TRUE(WaitUntil([&] { return compressor.UnstreamedCount() == 4; }));
    EXPECT_EQ(compressor.QueuedJobs(), 1u);

    auto blocked = std::async(std::launch::async, [&] { return compressor.Add(frames[6]).code; });
    EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(compressor.UnstreamedCount(), 4u);
    gate.Open();
    EXPECT_EQ(blocked.get(), ResultCode::Success);
    for (int32_t n = 7; n < 10; ++n)
        ASSERT_EQ(compressor.Add(frames[n]).code, ResultCode::Success);
    EXPECT_EQ(compressor.Finish().code, ResultCode::Success);
    EXPECT_TRUE(FileExists(path));
    EXPECT_FALSE(FileExists(path + ".payload.tmp"));
}

// The first failure on a worker, whatever its kind, is what every later AddFrame returns
// and what Finish fails with; no exception leaves the worker.
TEST_F(CompressorThreads, WorkerFailureReachesLaterCalls)
{
    const struct {
        const char* name;
        std::function<ResultCode(std::string&)> fail; // null: an encoder failure
        ResultCode code;
        const char* text;
    } cases[] = {
        { "preparation failure",
            [](std::string& message) {
                message = "injected failure";
                return ResultCode::Unsupported;
            },
            ResultCode::Unsupported, "Frame 3: injected failure" },
        { "allocation failure", [](std::string&) -> ResultCode { throw std::bad_alloc(); }, ResultCode::OutOfMemory,
            "Frame 3: Out of memory." },
        { "exception", [](std::string&) -> ResultCode { throw std::runtime_error("boom"); }, ResultCode::Unexpected,
            "Frame 3: Unexpected exception: boom" },
        { "encoder failure", nullptr, ResultCode::GeneralFailure,
            "Frame 3: Component 7 (custom attribute) spans a range of values that is not finite, so it cannot be "
            "quantized." },
    };
    for (const bool toFile : { false, true }) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (toFile ? " to a file" : " in memory"));
            TempDirectory directory;
            const std::string path = directory.File("failing.qrvm");
            TestCompressor compressor(2);
            if (toFile) {
                ASSERT_EQ(compressor.SetOutputFile(path).code, ResultCode::Success);
            }
            compressor.Engine().testHooks.beforePrepare = [&](int32_t frameNumber, std::string& message) {
                return frameNumber == 3 && c.fail ? c.fail(message) : ResultCode::Success;
            };
            std::vector<TestFrame> frames;
            for (int32_t n = 0; n < 8; ++n) {
                frames.push_back(GridFrame(n));
                std::vector<float> heat(frames.back().attributes[0].values.size() / 3, 0.5f);
                if (n == 3 && !c.fail) {
                    for (size_t v = 0; v < heat.size(); ++v)
                        heat[v] = v % 2 == 0 ? -3.0e38f : 3.0e38f;
                }
                frames.back().attributes.push_back(
                    TestAttribute(ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, std::move(heat), "heat"));
            }
            // No failure exists before frame 3 is added. Its job may leave with its own AddFrame,
            // so a worker may fail it before frame 4 comes: frame 4 is then refused with it.
            for (int32_t n = 0; n < 4; ++n)
                ASSERT_EQ(compressor.Add(frames[n]).code, ResultCode::Success) << n;
            const Outcome fourth = compressor.Add(frames[4]);
            if (fourth.code != ResultCode::Success) {
                EXPECT_EQ(fourth.code, c.code);
                EXPECT_EQ(fourth.message, c.text);
            }
            ASSERT_TRUE(WaitUntil([&] { return compressor.HasFirstError(); }));

            const uint32_t added = compressor.Engine().addedFrameCount;
            const Outcome refused = compressor.Add(frames[5]);
            EXPECT_EQ(refused.code, c.code);
            EXPECT_EQ(refused.message, c.text);
            EXPECT_EQ(compressor.Engine().addedFrameCount, added);
            // The recorded failure comes before the frame-number check.
            const Outcome outOfOrder = compressor.Add(frames[0]);
            EXPECT_EQ(outOfOrder.code, c.code);
            EXPECT_EQ(outOfOrder.message, c.text);

            const Outcome finished = compressor.Finish();
            EXPECT_EQ(finished.code, c.code);
            EXPECT_EQ(finished.message, c.text);
            EXPECT_EQ(compressor.Engine().state, CompressorState::Failed);
            EXPECT_FALSE(FileExists(path));
            EXPECT_FALSE(FileExists(path + ".payload.tmp"));
        }
    }
}

// When the system refuses every worker thread the frame is refused and nothing waits for
// a worker; when it refuses some, the others do the work.
TEST_F(CompressorThreads, ThreadsTheSystemRefuses)
{
    {
        TestCompressor compressor(4);
        compressor.Engine().testHooks.beforeThreadStart = [](uint32_t) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        TestFrame first = GridFrame(0);
        const Outcome refused = compressor.Add(first);
        EXPECT_EQ(refused.code, ResultCode::GeneralFailure);
        EXPECT_EQ(refused.message.rfind("Frame 0: no worker thread could be started (", 0), 0u) << refused.message;
        EXPECT_EQ(compressor.Engine().addedFrameCount, 0u);
        EXPECT_TRUE(compressor.Engine().workers.empty());
        TestFrame second = GridFrame(1);
        EXPECT_EQ(compressor.Add(second).message, refused.message);
        const Outcome finished = compressor.Finish();
        EXPECT_EQ(finished.code, ResultCode::GeneralFailure);
        EXPECT_EQ(finished.message, refused.message);
    }
    {
        TestCompressor compressor(4);
        compressor.Engine().testHooks.beforeThreadStart = [](uint32_t worker) {
            if (worker >= 1)
                throw std::bad_alloc();
        };
        for (int32_t n = 0; n < 6; ++n) {
            TestFrame frame = GridFrame(n);
            ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
        }
        EXPECT_EQ(compressor.Engine().workers.size(), 1u);
        EXPECT_EQ(QueueCapacityOf(compressor), 2u);
        EXPECT_EQ(compressor.Finish().code, ResultCode::Success);
        EXPECT_EQ(compressor.Engine().inMemorySequence.frames.size(), 6u);
    }
}

// Release while the workers are busy and jobs wait: queued jobs are dropped, the job in
// encoding finishes, every thread is joined and the payload temp file goes.
TEST_F(CompressorThreads, ReleaseWithJobsQueuedJoinsEveryThread)
{
    TempDirectory directory;
    const std::string path = directory.File("released.qrvm");
    auto compressor = std::make_unique<TestCompressor>(2);
    ASSERT_EQ(compressor->SetOutputFile(path).code, ResultCode::Success);
    Gate gate;
    std::atomic<uint32_t> prepared { 0 };
    compressor->Engine().testHooks.beforePrepare = [&](int32_t, std::string&) {
        prepared.fetch_add(1);
        gate.Wait();
        return ResultCode::Success;
    };
    std::vector<TestFrame> frames;
    for (int32_t n = 0; n < 5; ++n)
        frames.push_back(OwnRunFrame(n));
    // Four jobs: two held at the gate by the two workers, two queued behind them.
    for (TestFrame& frame : frames)
        ASSERT_EQ(compressor->Add(frame).code, ResultCode::Success);
    gate.AwaitWaiting(2);
    EXPECT_EQ(compressor->QueuedJobs(), 4u);
    EXPECT_TRUE(FileExists(path + ".payload.tmp"));

    GeometrySequenceCompressor& engine = compressor->Engine();
    auto released = std::async(std::launch::async, [&] { compressor->Release(); });
    // Release waits for the jobs in encoding, not for the queued ones.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(engine.stateMutex);
        return engine.stopRequested;
    }));
    EXPECT_EQ(released.wait_for(50ms), std::future_status::timeout);
    gate.Open();
    released.get();
    EXPECT_EQ(prepared.load(), 2u);
    EXPECT_FALSE(FileExists(path + ".payload.tmp"));
    EXPECT_FALSE(FileExists(path));
}

// The payload temp file exists only while a sequence streams: gone after Finish, whether
// it succeeded or failed, and after Release in any state.
TEST_F(CompressorThreads, PayloadTempFileGoesInEveryState)
{
    enum class Ending { ReleaseUnused, ReleaseWithFrames, FinishThenRelease, FailedFinishThenRelease };
    for (const Ending ending : { Ending::ReleaseUnused, Ending::ReleaseWithFrames, Ending::FinishThenRelease,
             Ending::FailedFinishThenRelease }) {
        SCOPED_TRACE(static_cast<int>(ending));
        TempDirectory directory;
        const std::string path = directory.File("sequence.qrvm");
        const std::string payload = path + ".payload.tmp";
        TestCompressor compressor(3);
        ASSERT_EQ(compressor.SetOutputFile(path).code, ResultCode::Success);
        EXPECT_TRUE(FileExists(payload));
        if (ending != Ending::ReleaseUnused) {
            for (int32_t n = 0; n < 12; ++n) {
                TestFrame frame = ending == Ending::FailedFinishThenRelease ? EmptyFrame(n) : GridFrame(n);
                ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
            }
        }
        if (ending == Ending::FinishThenRelease) {
            EXPECT_EQ(compressor.Finish().code, ResultCode::Success);
            EXPECT_FALSE(FileExists(payload));
            EXPECT_TRUE(FileExists(path));
        }
        if (ending == Ending::FailedFinishThenRelease) {
            const Outcome finished = compressor.Finish();
            EXPECT_EQ(finished.code, ResultCode::InvalidArguments);
            EXPECT_EQ(finished.message, "No frame of the sequence has geometry.");
            EXPECT_FALSE(FileExists(payload));
            EXPECT_FALSE(FileExists(path));
        }
        compressor.Release();
        EXPECT_FALSE(FileExists(payload));
    }
}

} // namespace
