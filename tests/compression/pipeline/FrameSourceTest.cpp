// Frame sources: the calling thread's share of the work before the workers exist, the
// workers' loading ahead and adding in index order, failures of load, release and add, no
// callback after the call returned, and the same output as frames added one by one.
// Every test that starts workers runs under a watchdog.
#include "../SequenceTestSupport.h"
#include "../Watchdog.h"
#include "file/TempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>

namespace {

using namespace OrvaloQRVTest;
using namespace std::chrono_literals;

// A source whose frames are made on demand: each load builds its frame on the heap and each
// release frees it, so a read of a released frame is a use after free under AddressSanitizer.
// Records every call with its thread, and counts loads running at once and frames loaded and
// not yet released.
class TestSource {
public:
    struct Call {
        bool load;
        uint32_t index;
        std::thread::id thread;
    };

    TestSource(uint32_t frameCount, std::function<TestFrame(uint32_t)> makeFrame)
        : count(frameCount)
        , make(std::move(makeFrame))
    {
    }

    // Runs inside load before the frame is made: may wait, throw, or return false to fail
    // the load.
    std::function<bool(uint32_t)> beforeLoad;
    // Runs inside release after the frame is freed; may throw.
    std::function<void(uint32_t)> afterRelease;

    FrameSource Record()
    {
        FrameSource source;
        source.frameCount = count;
        source.load = &Load;
        source.release = &Release;
        source.userData = this;
        return source;
    }

    // From now on any callback is a late one.
    void MarkReturned() { returned = true; }

    std::vector<Call> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    uint32_t LateCalls() const { return lateCalls; }
    uint32_t MostLoadsAtOnce()
    {
        std::lock_guard lock(mutex);
        return mostLoadsAtOnce;
    }
    uint32_t MostFramesHeld()
    {
        std::lock_guard lock(mutex);
        return mostFramesHeld;
    }
    size_t FramesHeld()
    {
        std::lock_guard lock(mutex);
        return live.size();
    }

    // Loads per index, releases per index.
    std::map<uint32_t, uint32_t> Count(bool load)
    {
        std::map<uint32_t, uint32_t> counts;
        for (const Call& call : Calls()) {
            if (call.load == load)
                ++counts[call.index];
        }
        return counts;
    }

    // Every failure the callbacks saw, for the test's thread to report.
    std::vector<std::string> Problems()
    {
        std::lock_guard lock(mutex);
        return problems;
    }

private:
    static bool Load(uint32_t index, FrameData* frame, void* userData)
    {
        auto& self = *static_cast<TestSource*>(userData);
        {
            std::lock_guard lock(self.mutex);
            self.calls.push_back({ true, index, std::this_thread::get_id() });
            if (self.returned)
                ++self.lateCalls;
            if (frame->indicesBegin != nullptr || frame->repeatsMeshOfFrame != -1)
                self.problems.push_back("load " + std::to_string(index) + " got a frame that is not empty");
            self.mostLoadsAtOnce = std::max(self.mostLoadsAtOnce, ++self.loadsAtOnce);
        }
        struct Leave {
            TestSource& self;
            ~Leave()
            {
                std::lock_guard lock(self.mutex);
                --self.loadsAtOnce;
            }
        } leave { self };
        if (self.beforeLoad && !self.beforeLoad(index))
            return false;
        auto made = std::make_unique<TestFrame>(self.make(index));
        *frame = made->View();
        std::lock_guard lock(self.mutex);
        if (!self.live.emplace(index, std::move(made)).second)
            self.problems.push_back("index " + std::to_string(index) + " loaded twice");
        self.mostFramesHeld = std::max<uint32_t>(self.mostFramesHeld, uint32_t(self.live.size()));
        return true;
    }

    static void Release(uint32_t index, void* userData)
    {
        auto& self = *static_cast<TestSource*>(userData);
        {
            std::lock_guard lock(self.mutex);
            self.calls.push_back({ false, index, std::this_thread::get_id() });
            if (self.returned)
                ++self.lateCalls;
            if (self.live.erase(index) == 0)
                self.problems.push_back("release " + std::to_string(index) + " without a loaded frame");
        }
        if (self.afterRelease)
            self.afterRelease(index);
    }

    const uint32_t count;
    const std::function<TestFrame(uint32_t)> make;
    std::mutex mutex;
    std::vector<Call> calls;
    std::map<uint32_t, std::unique_ptr<TestFrame>> live;
    std::vector<std::string> problems;
    std::atomic<bool> returned { false };
    std::atomic<uint32_t> lateCalls { 0 };
    uint32_t loadsAtOnce = 0;
    uint32_t mostLoadsAtOnce = 0;
    uint32_t mostFramesHeld = 0;
};

Outcome AddSource(TestCompressor& compressor, TestSource& source)
{
    const FrameSource record = source.Record();
    Error* error = StaleError();
    const ResultCode code = compressor.impl->AddFrameSource(&record, &error);
    source.MarkReturned();
    return TakeOutcome(code, error);
}

TestFrame Grid(uint32_t index) { return GridFrame(int32_t(index), 4); }
TestFrame Empty(uint32_t index) { return EmptyFrame(int32_t(index)); }

// Frame numbers as added, in sequence order.
std::vector<int32_t> NumbersUpTo(uint32_t count)
{
    std::vector<int32_t> numbers(count);
    for (uint32_t i = 0; i < count; ++i)
        numbers[i] = int32_t(i);
    return numbers;
}

void ExpectNoProblems(TestSource& source)
{
    for (const std::string& problem : source.Problems())
        ADD_FAILURE() << problem;
    EXPECT_EQ(source.LateCalls(), 0u);
    EXPECT_EQ(source.FramesHeld(), 0u);
}

// ---- On the calling thread alone: no frame with geometry, so no worker starts.

TEST(FrameSources, WithoutFramesSucceedsWithoutCallingLoadInEveryState)
{
    for (const CompressorState state : { CompressorState::Begun, CompressorState::Finished, CompressorState::Failed }) {
        TestCompressor compressor(2);
        compressor.Engine().state = state;
        TestSource source(0, Empty);
        const Outcome outcome = AddSource(compressor, source);
        EXPECT_EQ(outcome.code, ResultCode::Success);
        EXPECT_FALSE(outcome.hasError);
        EXPECT_TRUE(source.Calls().empty());
    }
}

TEST(FrameSources, FramesWithoutGeometryStayOnTheCallingThread)
{
    TestCompressor compressor(8);
    TestSource source(5, Empty);
    const Outcome outcome = AddSource(compressor, source);
    ASSERT_EQ(outcome.code, ResultCode::Success) << outcome.message;
    EXPECT_TRUE(compressor.Engine().workers.empty());
    EXPECT_EQ(compressor.Engine().frameNumbers, NumbersUpTo(5));
    // Load, add and release, one frame after the other.
    const std::vector<TestSource::Call> calls = source.Calls();
    ASSERT_EQ(calls.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(calls[i].load, i % 2 == 0);
        EXPECT_EQ(calls[i].index, i / 2);
        EXPECT_EQ(calls[i].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(source.MostFramesHeld(), 1u);
    ExpectNoProblems(source);
    std::vector<std::string> logged;
    for (const LogLine& line : compressor.log.lines)
        logged.push_back(line.text);
    EXPECT_EQ(logged,
        std::vector<std::string>({ "Frame 0: no geometry.", "Frame 1: no geometry.", "Frame 2: no geometry.",
            "Frame 3: no geometry.", "Frame 4: no geometry." }));
}

// Failures before the workers exist: a failed or throwing load is not released and ends
// the call at once; a refused frame is still released; a throwing release fails the call
// after its frame was added.
TEST(FrameSources, FailuresOnTheCallingThread)
{
    const struct {
        const char* name;
        std::function<TestFrame(uint32_t)> make;
        std::function<bool(uint32_t)> beforeLoad;
        std::function<void(uint32_t)> afterRelease;
        ResultCode code;
        std::string message;
        uint32_t added;
        std::vector<uint32_t> released;
    } cases[] = {
        { "load fails at 0", Empty, [](uint32_t i) { return i != 0; }, nullptr, ResultCode::GeneralFailure,
            "Source frame 0: the frame source failed to load it.", 0, {} },
        { "load fails at 2", Empty, [](uint32_t i) { return i != 2; }, nullptr, ResultCode::GeneralFailure,
            "Source frame 2: the frame source failed to load it.", 2, { 0, 1 } },
        { "load throws at 1", Empty,
            [](uint32_t i) {
                if (i == 1)
                    throw std::runtime_error("no such frame");
                return true;
            },
            nullptr, ResultCode::GeneralFailure, "Source frame 1: the frame source failed to load it.", 1, { 0 } },
        { "frame 2 does not follow frame 1", [](uint32_t i) { return Empty(i == 2 ? 1 : i); }, nullptr, nullptr,
            ResultCode::InvalidArguments, "Frame 1: does not follow the previous frame 1.", 2, { 0, 1, 2 } },
        { "release throws at 1", Empty, nullptr,
            [](uint32_t i) {
                if (i == 1)
                    throw std::runtime_error("cannot free");
            },
            ResultCode::Unexpected, "Source frame 1: Unexpected exception: cannot free", 2, { 0, 1 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCompressor compressor(2);
        TestSource source(4, c.make);
        source.beforeLoad = c.beforeLoad;
        source.afterRelease = c.afterRelease;
        const Outcome outcome = AddSource(compressor, source);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(compressor.Engine().addedFrameCount, c.added);
        std::vector<uint32_t> released;
        for (const auto& [index, count] : source.Count(false)) {
            EXPECT_EQ(count, 1u) << index;
            released.push_back(index);
        }
        EXPECT_EQ(released, c.released);
        EXPECT_EQ(compressor.Engine().state, CompressorState::Begun);
        for (const std::string& problem : source.Problems())
            ADD_FAILURE() << problem;
        EXPECT_EQ(source.LateCalls(), 0u);
    }
}

// ---- With workers.

class FrameSourceThreads : public WatchedTest { };

// A finished or failed compressor loads frame 0, refuses it as AddFrame would and releases it.
TEST_F(FrameSourceThreads, FinishedOrFailedCompressorRefusesFrameZero)
{
    for (const bool finished : { true, false }) {
        SCOPED_TRACE(finished ? "Finished" : "Failed");
        TestCompressor compressor(4);
        if (finished) {
            TestFrame grid = GridFrame(0);
            ASSERT_EQ(compressor.Add(grid).code, ResultCode::Success);
        }
        // Without a frame with geometry Finish fails.
        ASSERT_EQ(compressor.Finish().code == ResultCode::Success, finished);
        TestSource source(10, [](uint32_t i) { return Grid(i + 1); });
        const Outcome outcome = AddSource(compressor, source);
        EXPECT_EQ(outcome.code, ResultCode::ApiMisuse);
        EXPECT_EQ(outcome.message, "AddFrame needs a compressor that has begun and not finished.");
        const std::vector<TestSource::Call> calls = source.Calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(calls[0].load && calls[0].index == 0);
        EXPECT_TRUE(!calls[1].load && calls[1].index == 0);
        ExpectNoProblems(source);
    }
}

// Before the workers exist the calling thread loads; the frame with geometry starts them and
// they load the rest. With workers already running, they load every frame.
TEST_F(FrameSourceThreads, CallingThreadLoadsOnlyUntilTheWorkersStart)
{
    for (const bool workersRunning : { false, true }) {
        SCOPED_TRACE(workersRunning ? "workers running" : "no workers");
        TestCompressor compressor(4);
        if (workersRunning) {
            TestFrame grid = GridFrame(-1);
            ASSERT_EQ(compressor.Add(grid).code, ResultCode::Success);
            ASSERT_FALSE(compressor.Engine().workers.empty());
        }
        TestSource source(100, Grid);
        const Outcome outcome = AddSource(compressor, source);
        ASSERT_EQ(outcome.code, ResultCode::Success) << outcome.message;
        uint32_t onCaller = 0;
        for (const TestSource::Call& call : source.Calls()) {
            if (call.load) {
                const bool expectCaller = !workersRunning && call.index == 0;
                EXPECT_EQ(call.thread == std::this_thread::get_id(), expectCaller) << call.index;
                onCaller += call.thread == std::this_thread::get_id();
            }
        }
        EXPECT_EQ(onCaller, workersRunning ? 0u : 1u);
        EXPECT_EQ(source.Count(true).size(), 100u);
        EXPECT_EQ(compressor.Engine().addedFrameCount, workersRunning ? 101u : 100u);
        ExpectNoProblems(source);
        EXPECT_EQ(compressor.Finish().code, ResultCode::Success);
    }
}

// load fails at frame 57 on a worker. The test's load of 57 waits until 0 to 56 are added,
// so that none of them is still only loaded (frames loaded but not added when the source
// fails are dropped).
TEST_F(FrameSourceThreads, LoadFailureOnAWorkerEndsTheSourceOnceNothingRuns)
{
    TestCompressor compressor(8);
    TestSource source(100, Grid);
    auto& engine = compressor.Engine();
    source.beforeLoad = [&](uint32_t index) {
        if (index != 57)
            return true;
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard lock(engine.stateMutex);
            return engine.nextToAdd == 57 && !engine.adding;
        }));
        return false;
    };
    const Outcome outcome = AddSource(compressor, source);
    EXPECT_EQ(outcome.code, ResultCode::GeneralFailure);
    EXPECT_EQ(outcome.message, "Source frame 57: the frame source failed to load it.");
    EXPECT_EQ(engine.frameNumbers, NumbersUpTo(57));
    // Every load but 57's was released, once.
    std::map<uint32_t, uint32_t> loads = source.Count(true);
    const std::map<uint32_t, uint32_t> releases = source.Count(false);
    EXPECT_EQ(releases.count(57), 0u);
    loads.erase(57);
    EXPECT_EQ(loads, releases);
    for (const auto& [index, count] : source.Count(true))
        EXPECT_EQ(count, 1u) << index;
    // The frames added stay added and the compressor still takes frames.
    EXPECT_EQ(engine.state, CompressorState::Begun);
    TestFrame next = GridFrame(200, 4);
    EXPECT_EQ(compressor.Add(next).code, ResultCode::Success);
    EXPECT_EQ(compressor.Finish().code, ResultCode::Success);
    // Finish joined the workers: any late callback would have run by now.
    ExpectNoProblems(source);
}

// Whatever a worker meets while serving the source ends it with that failure, and no
// callback comes after the call: a throwing load (a failed load), a throwing release, a
// frame AddFrame refuses, and a failure of an earlier frame's encoding.
TEST_F(FrameSourceThreads, FailuresOnWorkers)
{
    const struct {
        const char* name;
        std::function<TestFrame(uint32_t)> make;
        std::function<bool(uint32_t)> beforeLoad;
        std::function<void(uint32_t)> afterRelease;
        bool failPrepare;
        ResultCode code;
        std::string message;
    } cases[] = {
        { "load throws", Grid,
            [](uint32_t i) {
                if (i == 10)
                    throw std::runtime_error("unreadable");
                return true;
            },
            nullptr, false, ResultCode::GeneralFailure, "Source frame 10: the frame source failed to load it." },
        { "release throws", Grid, nullptr,
            [](uint32_t i) {
                if (i == 10)
                    throw std::logic_error("double free");
            },
            false, ResultCode::Unexpected, "Source frame 10: Unexpected exception: double free" },
        { "refused frame", [](uint32_t i) { return Grid(i == 10 ? 9 : i); }, nullptr, nullptr, false,
            ResultCode::InvalidArguments, "Frame 9: does not follow the previous frame 9." },
        { "encoding failure", Grid, nullptr, nullptr, true, ResultCode::GeneralFailure, "Frame 3: injected" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestCompressor compressor(8);
        if (c.failPrepare) {
            compressor.Engine().testHooks.beforePrepare = [](int32_t frameNumber, std::string& message) {
                if (frameNumber != 3)
                    return ResultCode::Success;
                message = "injected";
                return ResultCode::GeneralFailure;
            };
        }
        TestSource source(40, c.make);
        source.beforeLoad = c.beforeLoad;
        source.afterRelease = c.afterRelease;
        if (c.failPrepare) {
            // A slow worker may still hold frame 3 when the last frame is added; the call then
            // succeeds and only Finish reports the failure. Frame 20 loads once it is recorded.
            source.beforeLoad = [&](uint32_t index) {
                if (index == 20) {
                    EXPECT_TRUE(WaitUntil([&] { return compressor.HasFirstError(); }));
                }
                return true;
            };
        }
        const Outcome outcome = AddSource(compressor, source);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(outcome.message, c.message);
        for (const auto& [index, count] : source.Count(true))
            EXPECT_EQ(count, 1u) << index;
        EXPECT_EQ(compressor.Engine().state, CompressorState::Begun);
        compressor.Release();
        ExpectNoProblems(source);
    }
}

// Many runs with random load and encoding delays, frames without geometry among the others,
// with and without an output file, and now and then a load that fails: each index is loaded
// at most once and released once unless its load failed, frames are added in index order,
// never more loads at once than the read-ahead, and the call never hangs.
TEST_F(FrameSourceThreads, RandomisedRunsKeepOrderAndReadAhead)
{
    TempDirectory directory;
    std::mt19937 random(20240605);
    for (uint32_t run = 0; run < 24; ++run) {
        SCOPED_TRACE(run);
        const uint32_t frameCount = 20 + random() % 40;
        const uint32_t emptyEvery = 2 + random() % 5;
        const bool streamed = run % 2 == 0;
        const bool fails = run % 3 == 2;
        // Frame 0 has geometry and is added on the calling thread, so Finish succeeds.
        const uint32_t failAt = fails ? 1 + uint32_t(random() % (frameCount - 1)) : frameCount;
        const uint32_t seed = random();
        // Delays drawn per frame, so that the callbacks need no shared generator.
        auto delay = [seed](uint32_t index, uint32_t salt) {
            return std::chrono::microseconds((seed ^ (index * 2654435761u) ^ salt) % 300);
        };

        TestCompressor compressor(8);
        if (streamed) {
            ASSERT_EQ(compressor.SetOutputFile(directory.File("random.qrvm")).code, ResultCode::Success);
        }
        compressor.Engine().testHooks.beforePrepare = [&](int32_t frameNumber, std::string&) {
            std::this_thread::sleep_for(delay(uint32_t(frameNumber), 7));
            return ResultCode::Success;
        };
        TestSource source(frameCount, [&](uint32_t i) { return i % emptyEvery == 1 ? Empty(i) : Grid(i); });
        source.beforeLoad = [&](uint32_t index) {
            std::this_thread::sleep_for(delay(index, 0));
            return index != failAt;
        };
        const Outcome outcome = AddSource(compressor, source);
        if (fails) {
            EXPECT_EQ(outcome.code, ResultCode::GeneralFailure);
            EXPECT_EQ(
                outcome.message, "Source frame " + std::to_string(failAt) + ": the frame source failed to load it.");
            // Frames loaded but not added when the load failed are dropped; those added came
            // in order before it.
            const std::vector<int32_t>& added = compressor.Engine().frameNumbers;
            EXPECT_LE(added.size(), failAt);
            EXPECT_EQ(added, NumbersUpTo(uint32_t(added.size())));
        } else {
            ASSERT_EQ(outcome.code, ResultCode::Success) << outcome.message;
            EXPECT_EQ(compressor.Engine().frameNumbers, NumbersUpTo(frameCount));
        }
        std::map<uint32_t, uint32_t> loads = source.Count(true);
        for (const auto& [index, count] : loads) {
            EXPECT_EQ(count, 1u) << index;
            EXPECT_LT(index, frameCount);
        }
        loads.erase(failAt);
        EXPECT_EQ(loads, source.Count(false));
        // load and release of one index on one thread.
        std::map<uint32_t, std::thread::id> loadedOn;
        for (const TestSource::Call& call : source.Calls()) {
            if (call.load)
                loadedOn[call.index] = call.thread;
            else
                EXPECT_EQ(loadedOn[call.index], call.thread) << call.index;
        }
        EXPECT_LE(source.MostLoadsAtOnce(), 4u);
        EXPECT_LE(source.MostFramesHeld(), 4u);
        EXPECT_EQ(compressor.Finish().code, ResultCode::Success);
        ExpectNoProblems(source);
    }
}

// The same frames, some without geometry, give the same file through AddFrame and through a
// source, streamed and kept in memory.
TEST_F(FrameSourceThreads, SameOutputAsFramesAddedOneByOne)
{
    TempDirectory directory;
    auto make = [](uint32_t i) { return i % 7 == 3 ? EmptyFrame(int32_t(10 * i)) : GridFrame(int32_t(10 * i)); };
    const uint32_t frameCount = 40;
    for (const bool streamed : { true, false }) {
        SCOPED_TRACE(streamed ? "streamed" : "in memory");
        std::vector<std::vector<uint8_t>> files;
        for (const bool throughSource : { false, true }) {
            const std::string path = directory.File(throughSource ? "source.qrvm" : "frames.qrvm");
            TestCompressor compressor(8);
            if (streamed) {
                ASSERT_EQ(compressor.SetOutputFile(path).code, ResultCode::Success);
            }
            if (throughSource) {
                TestSource source(frameCount, make);
                const Outcome outcome = AddSource(compressor, source);
                ASSERT_EQ(outcome.code, ResultCode::Success) << outcome.message;
                ExpectNoProblems(source);
            } else {
                for (uint32_t i = 0; i < frameCount; ++i) {
                    TestFrame frame = make(i);
                    ASSERT_EQ(compressor.Add(frame).code, ResultCode::Success);
                }
            }
            ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
            if (!streamed) {
                ASSERT_EQ(compressor.WriteFile(path).code, ResultCode::Success);
            }
            files.push_back(WithoutFileIdentity(ReadFileBytes(path)));
            ASSERT_GT(files.back().size(), 388u);
        }
        EXPECT_TRUE(files[0] == files[1]);
    }
}

} // namespace
