// The frame source called as the compressor calls it: several threads loading ahead in index
// order, frames added in order and released, progress from whichever thread releases. Every
// test runs under a watchdog; ThreadSanitizer runs them too.
#include "FrameSourceIntake.h"
#include "ScriptedReadFrame.h"

#include "importer/export/AlembicFrameSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using namespace Orvalo::QRV;

    // Ends the process when a test hangs, instead of stalling the whole run.
    class Watchdog {
    public:
        explicit Watchdog(std::chrono::seconds limit)
            : thread([this, limit] {
                std::unique_lock<std::mutex> lock(mutex);
                if (!changed.wait_for(lock, limit, [this] { return done; })) {
                    std::fprintf(stderr, "watchdog: the test did not end within its time\n");
                    std::abort();
                }
            })
        {
        }
        ~Watchdog()
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            changed.notify_all();
            thread.join();
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::thread thread;
    };

    FrameSource SourceOf(AlembicFrameSource& source, uint32_t frameCount)
    {
        FrameSource record;
        record.frameCount = frameCount;
        record.load = LoadFrameThunk;
        record.release = ReleaseFrameThunk;
        record.userData = &source;
        return record;
    }

    // A triangle frame after a short random pause, so that the threads interleave differently
    // from run to run; counts the reads under way at once.
    struct PausingReader {
        std::atomic<uint32_t> running { 0 };
        std::atomic<uint32_t> mostAtOnce { 0 };
        uint32_t failAt = ~0u;

        ResultCode operator()(const SceneInfo& scene, uint32_t index, ImportedFrame& frame, std::string& text)
        {
            const uint32_t now = running.fetch_add(1) + 1;
            uint32_t seen = mostAtOnce.load();
            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) { }
            thread_local std::minstd_rand random(std::random_device {}());
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 200));
            ResultCode code = ResultCode::Success;
            if (index == failAt) {
                text = "Failed to read geometry /a of frame " + std::to_string(index) + ": scripted";
                code = ResultCode::IOError;
            } else {
                code = ReadTriangleFrame(scene, index, frame);
            }
            running.fetch_sub(1);
            return code;
        }
    };

    // Every frame's reads go through the reader.
    void ScriptReads(const std::shared_ptr<PausingReader>& reader, uint32_t frameCount)
    {
        SetReadFrameScript([reader](const SceneInfo& s, uint32_t i, ImportedFrame& f,
                               std::string& t) { return (*reader)(s, i, f, t); },
            frameCount);
    }

    // The FrameData still points at the frame's own values when it is added.
    void CheckAdded(uint32_t index, const FrameData& frame)
    {
        ASSERT_EQ(frame.frameNumber, int32_t(index));
        ASSERT_NE(frame.attributesBegin, nullptr);
        const AttributeDesc& positions = frame.attributesBegin[0];
        ASSERT_GT(positions.dataEnd - positions.dataBegin, 0);
        ASSERT_EQ((positions.dataEnd - positions.dataBegin) % 9, 0);
        for (const float* value = positions.dataBegin; value != positions.dataEnd; ++value) {
            ASSERT_EQ(*value, static_cast<float>(index));
        }
    }

    struct ProgressCheck {
        std::atomic<bool> inside { false };
        std::atomic<bool> overlapped { false };
        std::vector<uint32_t> counts; // written only inside the serialised calls
        uint32_t cancelAt = 0;

        bool operator()(uint32_t done, uint32_t)
        {
            if (inside.exchange(true)) {
                overlapped = true;
            }
            counts.push_back(done);
            std::this_thread::yield();
            inside = false;
            return done != cancelAt;
        }
    };

    TEST(AlembicFrameSourceThreads, ReadAheadLoadsEveryFrameOnceAndAddsInOrder)
    {
        Watchdog watchdog(std::chrono::seconds(60));
        constexpr uint32_t kFrames = 300;
        constexpr unsigned kReadAhead = 4;
        for (int round = 0; round < 3; ++round) {
            SceneInfo scene = MakeScene(kFrames, 0, { "/a", "/b" });
            auto reader = std::make_shared<PausingReader>();
            ScriptReads(reader, kFrames);
            const CompressionSettings settings;
            AlembicCompressionOptions options;
            ProgressCheck progress;
            options.progress = [&](uint32_t done, uint32_t count) { return progress(done, count); };
            AlembicFrameSource source(scene, settings, options);
            const IntakeRun run = RunIntake(SourceOf(source, kFrames), 8, kReadAhead, CheckAdded);

            EXPECT_FALSE(run.failed);
            ASSERT_EQ(run.added.size(), kFrames);
            std::vector<uint32_t> expected(kFrames);
            for (uint32_t i = 0; i < kFrames; ++i) {
                expected[i] = i;
                EXPECT_EQ(ReadCount(i), 1u) << i;
            }
            EXPECT_EQ(run.added, expected);
            EXPECT_LE(reader->mostAtOnce.load(), kReadAhead);
            EXPECT_FALSE(progress.overlapped.load());
            for (uint32_t i = 0; i < kFrames; ++i) {
                expected[i] = i + 1;
            }
            EXPECT_EQ(progress.counts, expected);
            EXPECT_EQ(source.FirstError(), "");
            EXPECT_FALSE(source.Cancelled());
            // Released frames gave their buffers back and later frames took them again: no more
            // buffers exist than frames were alive at once.
            EXPECT_GE(scene.state->floatBufferPool.size(), 1u);
            EXPECT_LE(scene.state->floatBufferPool.size(), kReadAhead + 1);
        }
    }

    TEST(AlembicFrameSourceThreads, AFailedLoadStopsTheIntakeAndIsTheFirstError)
    {
        Watchdog watchdog(std::chrono::seconds(60));
        constexpr uint32_t kFrames = 120;
        SceneInfo scene = MakeScene(kFrames, 0, { "/a" });
        auto reader = std::make_shared<PausingReader>();
        reader->failAt = 57;
        ScriptReads(reader, kFrames);
        const CompressionSettings settings;
        AlembicCompressionOptions options;
        AlembicFrameSource source(scene, settings, options);
        const IntakeRun run = RunIntake(SourceOf(source, kFrames), 8, 4, CheckAdded);

        ASSERT_TRUE(run.failed);
        // Loads already under way when frame 57 failed may see its error first and fail too:
        // the intake stops at the lowest failed index, never before the read-ahead window.
        EXPECT_GE(run.failedIndex, 57u - (4u - 1u));
        EXPECT_LE(run.failedIndex, 57u);
        ASSERT_EQ(run.added.size(), run.failedIndex);
        for (uint32_t i = 0; i < run.added.size(); ++i) {
            ASSERT_EQ(run.added[i], i);
        }
        EXPECT_EQ(std::count(run.released.begin(), run.released.end(), 57u), 0);
        EXPECT_EQ(source.FirstError(), "Failed to read geometry /a of frame 57: scripted");
        // The intake starts no load past its window; a load asked for after the failure
        // returns false without reading.
        for (uint32_t i = 61; i < kFrames; ++i) {
            EXPECT_EQ(ReadCount(i), 0u) << i;
        }
        FrameData late;
        EXPECT_FALSE(source.LoadFrame(100, late));
        EXPECT_EQ(ReadCount(100), 0u);
    }

    TEST(AlembicFrameSourceThreads, CancellingFromAnyThreadStopsTheLoads)
    {
        Watchdog watchdog(std::chrono::seconds(60));
        constexpr uint32_t kFrames = 200;
        SceneInfo scene = MakeScene(kFrames, 0, { "/a" });
        auto reader = std::make_shared<PausingReader>();
        ScriptReads(reader, kFrames);
        const CompressionSettings settings;
        AlembicCompressionOptions options;
        ProgressCheck progress;
        progress.cancelAt = 20;
        options.progress = [&](uint32_t done, uint32_t count) { return progress(done, count); };
        AlembicFrameSource source(scene, settings, options);
        const IntakeRun run = RunIntake(SourceOf(source, kFrames), 8, 4, CheckAdded);

        EXPECT_TRUE(source.Cancelled());
        EXPECT_TRUE(run.failed);
        EXPECT_GE(run.added.size(), 20u);
        EXPECT_LE(run.added.size(), 20u + 4u);
        EXPECT_EQ(source.FirstError(), "");
        EXPECT_FALSE(progress.overlapped.load());
    }

    // Frames of runs that repeat their first frame wait for its statuses; a source that fails
    // wakes them.
    TEST(AlembicFrameSourceThreads, RepeatingFramesWaitForTheirSourceAndWakeOnItsFailure)
    {
        Watchdog watchdog(std::chrono::seconds(60));
        constexpr uint32_t kFrames = 160;
        for (const uint32_t failAt : { ~0u, 40u }) {
            SceneInfo scene = MakeScene(kFrames, 0, { "/a", "/b" });
            // Runs of 8 frames: the first is read, the other 7 repeat it.
            for (uint32_t i = 0; i < kFrames; ++i) {
                scene.frameRepeats[i] = { i / 8 * 8, uint8_t(i % 8 != 0) };
            }
            auto reader = std::make_shared<PausingReader>();
            reader->failAt = failAt;
            ScriptReads(reader, kFrames);
            CompressionSettings settings;
            settings.partialMeshletDedup = true;
            AlembicCompressionOptions options;
            AlembicFrameSource source(scene, settings, options);
            const IntakeRun run
                = RunIntake(SourceOf(source, kFrames), 8, 6, [](uint32_t index, const FrameData& frame) {
                      ASSERT_EQ(frame.repeatsMeshOfFrame, index % 8 == 0 ? -1 : int32_t(index / 8 * 8));
                  });
            for (uint32_t i = 0; i < kFrames; ++i) {
                EXPECT_EQ(ReadCount(i), i % 8 != 0 || i > failAt ? 0u : 1u) << i;
            }
            if (failAt == ~0u) {
                EXPECT_FALSE(run.failed);
                EXPECT_EQ(run.added.size(), kFrames);
            } else {
                EXPECT_TRUE(run.failed);
                // As above: loads in flight with the failed one may fail on its error.
                EXPECT_GE(run.failedIndex, failAt - (6u - 1u));
                EXPECT_LE(run.failedIndex, failAt);
                EXPECT_EQ(run.added.size(), run.failedIndex);
                EXPECT_EQ(source.FirstError(), "Failed to read geometry /a of frame 40: scripted");
            }
        }
    }

} // namespace
} // namespace OrvaloAlembicTest
