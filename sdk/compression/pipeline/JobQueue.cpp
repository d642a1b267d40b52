// The bounded queue between the thread that adds frames and the workers.
#include "compression/engine/FrameJob.h"
#include "compression/engine/Run.h"
#include "compression/reporting/ResultReporting.h"

namespace Orvalo::QRV::Compression {

void GeometrySequenceCompressor::EnqueueFrameJob(std::unique_ptr<FrameJob> job)
{
    std::unique_lock lock(stateMutex);
    for (;;) {
        if (queuedJobs < queueCapacity && unstreamedCount < queueCapacity)
            break;
        if (stopRequested)
            return;
        // While a frame source is active the adder is a worker itself: waiting here could
        // wait for the very thread that waits.
        if (activeSource != nullptr)
            break;
        queueSpace.wait(lock);
    }
    if (stopRequested)
        return;
    try {
        jobQueue.push_back(std::move(job));
    } catch (...) {
        // Unqueued, the frame would never be done and the frames behind it would wait for
        // it forever; it fails instead.
        lock.unlock();
        std::string text;
        const ResultCode code = CurrentExceptionResult(text);
        const uint32_t sequenceIndex = job->sequenceIndex;
        const int32_t frameNumber = job->frameNumber;
        {
            // Its run must not wait for it either: a lost anchor counts as encoded without
            // a mesh, a lost follower as no longer pending.
            std::lock_guard relock(stateMutex);
            if (job->isRunAnchor)
                job->run->anchorEncoded = true;
            else if (job->run->pendingFollowers > 0)
                --job->run->pendingFollowers;
        }
        job.reset();
        FailFrame(sequenceIndex, frameNumber, code, text);
        workAvailable.notify_all();
        return;
    }
    ++queuedJobs;
    lock.unlock();
    workAvailable.notify_one();
}

} // namespace Orvalo::QRV::Compression
