// The test intake of a frame source.
#include "FrameSourceIntake.h"

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace OrvaloAlembicTest {

using Orvalo::QRV::FrameData;
using Orvalo::QRV::FrameSource;

IntakeRun RunIntake(const FrameSource& source, unsigned threads, unsigned readAhead,
    const std::function<void(uint32_t, const FrameData&)>& add)
{
    std::mutex mutex;
    std::condition_variable changed;
    IntakeRun run;
    uint32_t nextLoad = 0;
    uint32_t nextAdd = 0;
    uint32_t loading = 0;
    bool adding = false;
    uint32_t failedIndex = std::numeric_limits<uint32_t>::max();
    std::map<uint32_t, FrameData> loaded;

    auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!adding && nextAdd < failedIndex && loaded.count(nextAdd) != 0) {
                adding = true;
                const uint32_t index = nextAdd;
                const FrameData frame = loaded[index];
                loaded.erase(index);
                lock.unlock();
                add(index, frame);
                source.release(index, source.userData);
                lock.lock();
                run.added.push_back(index);
                run.released.push_back(index);
                ++nextAdd;
                adding = false;
                changed.notify_all();
                continue;
            }
            if (run.failed && !loaded.empty() && loaded.rbegin()->first > failedIndex) {
                const uint32_t index = loaded.rbegin()->first;
                loaded.erase(index);
                lock.unlock();
                source.release(index, source.userData);
                lock.lock();
                run.released.push_back(index);
                changed.notify_all();
                continue;
            }
            if (!run.failed && nextLoad < source.frameCount && loading + loaded.size() < readAhead) {
                const uint32_t index = nextLoad++;
                ++loading;
                lock.unlock();
                FrameData frame;
                const bool loadedOk = source.load(index, &frame, source.userData);
                lock.lock();
                --loading;
                if (loadedOk) {
                    loaded.emplace(index, frame);
                } else {
                    run.failed = true;
                    failedIndex = std::min(failedIndex, index);
                    run.failedIndex = failedIndex;
                }
                changed.notify_all();
                continue;
            }
            const bool allAdded = nextAdd == source.frameCount;
            const bool stopped = run.failed && loading == 0 && !adding
                && (nextAdd >= failedIndex || loaded.count(nextAdd) == 0)
                && (loaded.empty() || loaded.rbegin()->first < failedIndex);
            if (allAdded || stopped) {
                changed.notify_all();
                return;
            }
            changed.wait(lock);
        }
    };

    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        pool.emplace_back(worker);
    }
    worker();
    for (std::thread& thread : pool) {
        thread.join();
    }
    return run;
}

} // namespace OrvaloAlembicTest
