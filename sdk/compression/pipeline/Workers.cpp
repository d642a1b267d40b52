// The worker threads: starting them within the thread budget, the loop that takes ready
// jobs and serves a frame source between them, the encoding and storing of one job, and
// stopping them.
#include "compression/engine/FrameJob.h"
#include "compression/engine/Run.h"
#include "compression/intake/FrameLabel.h"
#include "compression/pipeline/FrameEncoding.h"
#include "compression/pipeline/ThreadBudget.h"
#include "compression/preparation/FramePreparation.h"
#include "compression/reporting/ResultReporting.h"
#include "compression/runs/MeshletDiff.h"
#include "compression/runs/RunFrameEncoding.h"

#include <algorithm>
#include <system_error>

namespace Orvalo::QRV::Compression {
namespace {

    // A follower becomes ready once its anchor has been encoded.
    bool IsReady(const FrameJob& job) { return job.isRunAnchor || job.run->anchorEncoded; }

    // Moves out of the prepared frame, so it must run before KeepAsAnchorFrame takes the rest. The
    // six bounds are the minimum corner followed by the maximum corner.
    void TakeGeometryResults(RawFrame& prepared, EncodedFrame& encoded)
    {
        encoded.geometryTransforms = std::move(prepared.geometryTransforms);
        encoded.geometryAttributeMasks = std::move(prepared.geometryAttributeMasks);
        encoded.geometryAttributeValues = std::move(prepared.geometryAttributeValues);
        encoded.boundsMin = { prepared.bounds[0], prepared.bounds[1], prepared.bounds[2] };
        encoded.boundsMax = { prepared.bounds[3], prepared.bounds[4], prepared.bounds[5] };
    }

    // The anchor's prepared frame as its followers read it: arrays no larger than needed and
    // the descriptors pointing at them.
    void KeepAsAnchorFrame(RawFrame& prepared, Run& run)
    {
        // Shrinking may move an array to new memory, which is why the descriptors are repointed
        // only at the end, once the frame is also in its final place.
        for (std::vector<float>& data : prepared.attributeData)
            data.shrink_to_fit();
        run.anchorPieceIds = prepared.pieceIds;
        run.anchorFrame = std::move(prepared);
        RepointAttributeData(run.anchorFrame);
    }

} // namespace

// Plans the thread count from the first frame's footprint, sets the queue bounds, then starts the
// threads one by one. Starting fewer than planned still succeeds; only starting none is a failure.
ResultCode GeometrySequenceCompressor::StartWorkers(const FrameFootprint& footprint, std::string& message)
{
    const Platform::MachineResources machine
        = testHooks.machineResources ? testHooks.machineResources() : Platform::QueryMachineResources();
    // An unknown length counts as 100 frames, which also avoids the single thread chosen for one
    // frame or fewer. Example: 100,000 triangles, 50,000 vertices, 3 attributes and 3.2 MB of
    // input need 6.4 + 1.8 + 25.8 = 34 MB per thread. Of 1,000 MB free, 800 less 106.7 leaves 693
    // MB, enough for 20 threads, which the hardware threads then cap.
    const uint64_t frameCount = options.expectedFrameCount != 0 ? options.expectedFrameCount : 100;
    const ThreadChoice choice = ChooseThreadCount(footprint, frameCount, options.threadCount, 2, machine);
    const uint32_t threads = choice.threads;
    {
        std::lock_guard lock(stateMutex);
        queueCapacity = QueueCapacity(threads);
        readAhead = ReadAhead(threads);
    }
    // An explicit request skips the memory budget, so only the hardware limit can lower it; a
    // request of 0 never gets here.
    if (threads < options.threadCount) {
        LogWarning("Requested " + std::to_string(options.threadCount) + " threads, but the machine has "
            + std::to_string(threads) + " hardware threads; using " + std::to_string(threads) + ".");
    }
    // Shifting by 20 turns bytes into whole MiB, rounding down. Unknown free memory shows as 0.
    Log(LogSeverity::Info,
        "Available RAM: " + std::to_string(choice.availableMemory >> 20) + " MiB, estimated per-thread memory: "
            + std::to_string(choice.perThreadEstimate >> 20) + " MiB, using " + std::to_string(threads) + " thread(s)");

    workers.reserve(threads);
    ResultCode failure = ResultCode::Success;
    for (uint32_t i = 0; i < threads; ++i) {
        try {
            if (testHooks.beforeThreadStart)
                testHooks.beforeThreadStart(i);
            workers.emplace_back([this] { WorkerLoop(); });
        } catch (...) {
            std::string reason;
            try {
                // Rethrown inside the handler so that a refused thread can be told from other
                // exceptions, such as one from the test hook.
                throw;
            } catch (const std::system_error& error) {
                // The system has no thread left to give.
                failure = ResultCode::GeneralFailure;
                reason = error.what();
            } catch (...) {
                failure = CurrentExceptionResult(reason);
            }
            // The message adds its own full stop after the bracket.
            if (!reason.empty() && reason.back() == '.')
                reason.pop_back();
            message = "no worker thread could be started (" + reason + ").";
            break;
        }
    }
    if (workers.empty())
        return failure;
    // If 3 of 8 threads started, the capacity falls from 16 to 6 and the read-ahead from 4 to 1.
    if (workers.size() < threads) {
        // Fewer threads than planned: the bounds follow the threads that run.
        std::lock_guard lock(stateMutex);
        queueCapacity = QueueCapacity(static_cast<uint32_t>(workers.size()));
        readAhead = ReadAhead(static_cast<uint32_t>(workers.size()));
    }
    // A partial start has left the reason in message, which must not accompany a success.
    message.clear();
    return ResultCode::Success;
}

// Holds stateMutex whenever it looks for work and lets go of it to encode or to wait. After each
// piece of work the search starts afresh, because other threads may have changed the queue
// meanwhile.
void GeometrySequenceCompressor::WorkerLoop() noexcept
{
    std::unique_lock lock(stateMutex);
    for (;;) {
        // Stopping goes before queued jobs. Finish loses none by this, since it waits for
        // queuedJobs to reach zero before it stops the workers.
        if (stopRequested)
            return;
        // Encoding first, then adding, then loading: what is loaded moves on before more
        // is loaded.
        const auto ready = std::find_if(
            jobQueue.begin(), jobQueue.end(), [](const std::unique_ptr<FrameJob>& job) { return IsReady(*job); });
        // Takes the first ready job, not the front one: a follower whose anchor is still being
        // encoded is passed over for a later anchor. The job leaves the list before the unlock, so
        // no other worker can take it.
        if (ready != jobQueue.end()) {
            std::unique_ptr<FrameJob> job = std::move(*ready);
            jobQueue.erase(ready);
            lock.unlock();
            EncodeFrameJob(std::move(job));
            lock.lock();
        } else if (NextSourceFrameLoaded()) {
            AddLoadedSourceFrames(lock);
        } else if (SourceFrameMayLoad()) {
            LoadSourceFrame(lock);
        } else {
            // Needs no predicate, as every wake-up, spurious ones included, leads back to the
            // checks above. They run under the same lock, so no change can slip in between check
            // and wait.
            workAvailable.wait(lock);
        }
    }
}

// Prepares and encodes without the lock, publishes the result in one locked step, then wakes the
// waiting threads and streams. Whatever fails ends as a recorded error and a frame without a mesh,
// and the job is still counted off, so neither its run nor Finish waits for it forever.
void GeometrySequenceCompressor::EncodeFrameJob(std::unique_ptr<FrameJob> job) noexcept
{
    // The run is reached through the job and must not be touched after job.reset(). The values
    // copied here outlive the job.
    Run& run = *job->run;
    const uint32_t sequenceIndex = job->sequenceIndex;
    const int32_t frameNumber = job->frameNumber;
    const bool isRunAnchor = job->isRunAnchor;

    EncodedFrame encoded;
    int32_t meshSource = static_cast<int32_t>(sequenceIndex);
    std::shared_ptr<OrvaloMesh> anchorMesh;
    std::string failure;
    ResultCode failureCode = ResultCode::Success;
    // The anchor of a run with followers keeps its prepared frame for their comparisons.
    bool keepAnchorFrame = false;
    try {
        RawFrame working;
        if (job->isRunAnchor && job->inMultiFrameRun) {
            // The adding thread still compares later frames with the anchor as it was built.
            working = *job->rawFrame;
        } else {
            working = std::move(*job->rawFrame);
        }
        // The descriptors of a copied frame still point into the original's arrays, which may be
        // freed by the next line.
        RepointAttributeData(working);
        job->rawFrame.reset();

        if (testHooks.beforePrepare)
            failureCode = testHooks.beforePrepare(frameNumber, failure);
        if (!IsFailure(failureCode)) {
            const bool keepPieces
                = job->isRunAnchor && job->inMultiFrameRun && settings.partialMeshletDedup && !working.pieceIds.empty();
            failureCode = PrepareFrame(working, settings, job->inMultiFrameRun ? &run.vertexRemap : nullptr,
                working.sourceVertexIds.empty() ? nullptr : &working.sourceVertexIds,
                keepPieces ? &working.pieceIds : nullptr, failure);
        }
        if (!IsFailure(failureCode)) {
            // An empty frame is no error. If it is an anchor, run.anchorMesh stays null, and its
            // followers then take the last branch below and are encoded whole.
            if (working.triangles.empty()) {
                LogWarning(FrameLabel(frameNumber) + "no triangles left after preprocessing, stored empty.");
            } else if (isRunAnchor) {
                anchorMesh = EncodeWholeFrame(working, settings, job->inMultiFrameRun);
                encoded.mesh = anchorMesh;
                keepAnchorFrame = job->inMultiFrameRun && settings.partialMeshletDedup;
            } else if (run.anchorMesh) {
                // Ready means anchorEncoded was seen under the lock: anchorMesh, anchorFrame
                // and anchorPieceIds are final.
                meshSource = run.anchorIndex;
                std::vector<uint64_t> pieceMasks;
                // Piece masks need both sides: the follower's list of changed pieces and the piece
                // ids kept from the anchor. Otherwise CompressRunFrame gets null.
                const bool usePieceMasks
                    = job->pieceChanges && settings.partialMeshletDedup && !run.anchorPieceIds.empty();
                if (usePieceMasks)
                    pieceMasks = PieceMeshletMasks(*run.anchorMesh, run.anchorPieceIds, *job->pieceChanges);
                RunFrameEncoding result = CompressRunFrame(frameNumber, run.anchorFrameNumber, run.anchorMesh,
                    run.anchorFrame, working, settings, job->equalAttributeMask, usePieceMasks ? &pieceMasks : nullptr,
                    [this](const std::string& text) { LogWarning(text); });
                encoded = std::move(result.frame);
                // A follower compressed whole does not build on the anchor's mesh, so it is its
                // own source again.
                if (result.compressedWhole)
                    meshSource = static_cast<int32_t>(sequenceIndex);
            } else {
                encoded.mesh = EncodeWholeFrame(working, settings, false);
            }
        }
        if (!IsFailure(failureCode)) {
            // The encoders can also report failure inside the mesh they return, so a result
            // without an exception still has to be checked.
            if (encoded.mesh && !encoded.mesh->error.empty()) {
                failure = encoded.mesh->error;
                failureCode = ResultCode::GeneralFailure;
            } else if (encoded.dynamicMesh && !encoded.dynamicMesh->error.empty()) {
                failure = encoded.dynamicMesh->error;
                failureCode = ResultCode::GeneralFailure;
            }
        }
        if (IsFailure(failureCode)) {
            // Dropping anchorMesh too keeps followers from building on a failed anchor; they see a
            // null mesh and are encoded whole.
            InitEncodedFrame(encoded);
            anchorMesh.reset();
            meshSource = static_cast<int32_t>(sequenceIndex);
        }
        // Comes after the encoding, because a follower's result replaces encoded as a whole and
        // would wipe these values.
        TakeGeometryResults(working, encoded);
        // Before anchorEncoded is set below, so no follower reads it earlier.
        if (keepAnchorFrame)
            KeepAsAnchorFrame(working, run);
        if (IsFailure(failureCode))
            failure = FrameLabel(frameNumber) + failure;
    } catch (...) {
        failureCode = CurrentExceptionResult(failure);
        // Adding the label may itself run out of memory; the failure then keeps its text without
        // the label.
        try {
            failure = FrameLabel(frameNumber) + failure;
        } catch (...) {
        }
        InitEncodedFrame(encoded);
        anchorMesh.reset();
        meshSource = static_cast<int32_t>(sequenceIndex);
    }

    // Declared outside the locked block, so that what ReleaseRunData hands over is freed after the
    // lock is released.
    RunLeftovers leftovers;
    {
        std::lock_guard lock(stateMutex);
        if (isRunAnchor) {
            // Set even when the anchor failed or was empty, because IsReady holds the followers
            // back until anchorEncoded is true. The mesh and the flag change under one lock, so a
            // follower never sees the flag without the final mesh.
            run.anchorMesh = anchorMesh;
            run.anchorEncoded = true;
        } else if (run.pendingFollowers > 0) {
            --run.pendingFollowers;
        }
        ReleaseRunData(run, leftovers);
        if (IsFailure(failureCode))
            RecordFirstError(failureCode, std::move(failure));
        if (!FrameHasNoMesh(encoded))
            ++framesWithMesh;
        encodedFrames[sequenceIndex] = std::move(encoded);
        meshSourceIndices[sequenceIndex] = meshSource;
        // The frame is stored before its slot is marked done, and both happen under the lock that
        // StreamFinishedFrames takes. Counting it as unstreamed before queuedJobs falls passes it
        // from one of EnqueueFrameJob's two bounds to the other without a gap.
        if (writer) {
            FrameStreamSlot& slot = streamSlots[sequenceIndex];
            slot.countsAsUnstreamed = true;
            slot.done = true;
            ++unstreamedCount;
        }
        --queuedJobs;
    }
    // The job, with its share of the run, goes before the heavy frees below.
    job.reset();
    // An encoded anchor can make several queued followers ready at once, so one wake-up would not
    // do.
    if (isRunAnchor)
        workAvailable.notify_all();
    queueSpace.notify_all();
    StreamFinishedFrames();
    queueDrained.notify_all();
}

// Drops the jobs not yet taken, lets those in encoding finish, and joins the threads. It must not
// run on a worker, which would be joining itself. A second call finds both the queue and the
// thread list empty.
void GeometrySequenceCompressor::StopWorkers() noexcept
{
    std::list<std::unique_ptr<FrameJob>> dropped;
    {
        std::lock_guard lock(stateMutex);
        stopRequested = true;
        // Only jobs still in the queue are taken off here; those in encoding count themselves off.
        // With 5 counted and 3 in the queue, 2 remain until their workers finish.
        queuedJobs -= static_cast<uint32_t>(std::min<size_t>(queuedJobs, jobQueue.size()));
        dropped.swap(jobQueue);
    }
    // Threads waiting on each of the three conditions have to wake and look again, whether for the
    // stop or for the lowered count.
    workAvailable.notify_all();
    queueSpace.notify_all();
    queueDrained.notify_all();
    // Their frames are dropped, not encoded; freed outside the lock.
    dropped.clear();
    for (std::thread& worker : workers) {
        if (worker.joinable())
            worker.join();
    }
    workers.clear();
}

// Callers hold stateMutex. The first failure in time wins: if frame 7 fails before frame 3, frame
// 7's code and text stay and later ones are dropped.
void GeometrySequenceCompressor::RecordFirstError(ResultCode code, std::string&& text) noexcept
{
    if (IsFailure(firstErrorCode))
        return;
    firstErrorCode = code;
    firstErrorText = std::move(text);
}

} // namespace Orvalo::QRV::Compression
