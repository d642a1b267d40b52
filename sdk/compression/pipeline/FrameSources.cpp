// Frames from a frame source: loaded, added and released on the calling thread until the
// workers exist; then loaded ahead by the workers, copied, released at once and added in
// index order by one worker at a time, while the calling thread waits.
#include "compression/engine/GeometrySequenceCompressor.h"
#include "compression/engine/OwnedFrame.h"
#include "compression/reporting/ResultReporting.h"

#include <utility>

namespace Orvalo::QRV::Compression {
namespace {

    // Failure texts are composed on workers, where nothing may throw: without memory for
    // the text the code alone tells.
    std::string SourceFrameText(uint32_t index, const std::string& text) noexcept
    {
        try {
            return "Source frame " + std::to_string(index) + ": " + text;
        } catch (...) {
            return {};
        }
    }

    std::string LoadFailureText(uint32_t index) noexcept
    {
        return SourceFrameText(index, "the frame source failed to load it.");
    }

    // The host's load on an empty frame. A C++ host's callback may throw; that is a failed
    // load like a false result.
    bool CallLoad(const FrameSource& source, uint32_t index, FrameData& frame) noexcept
    {
        frame = FrameData();
        try {
            return source.load(index, &frame, source.userData);
        } catch (...) {
            return false;
        }
    }

    // The host's release; what a C++ host's callback throws becomes a failure of that frame.
    ResultCode CallRelease(const FrameSource& source, uint32_t index, std::string& message) noexcept
    {
        try {
            source.release(index, source.userData);
            return ResultCode::Success;
        } catch (...) {
            std::string text;
            const ResultCode code = CurrentExceptionResult(text);
            message = SourceFrameText(index, text);
            return code;
        }
    }

} // namespace

ResultCode GeometrySequenceCompressor::AddFrameSource(const FrameSource& given, std::string& message)
{
    // The host's record is read once: its callbacks and count stay fixed for the whole call.
    const FrameSource source = given;
    const uint32_t frameCount = source.frameCount;

    // Until a frame with geometry starts the workers, the calling thread does it all.
    uint32_t index = 0;
    for (; index < frameCount && workers.empty(); ++index) {
        FrameData frame;
        if (!CallLoad(source, index, frame)) {
            message = LoadFailureText(index);
            return ResultCode::GeneralFailure;
        }
        ResultCode code;
        try {
            code = AddFrameCore(frame, nullptr, message);
        } catch (...) {
            // The frame is released whatever happened to it; the boundary reports the rest.
            std::string ignored;
            CallRelease(source, index, ignored);
            throw;
        }
        std::string releaseText;
        const ResultCode released = CallRelease(source, index, releaseText);
        if (IsFailure(code))
            return code;
        if (IsFailure(released)) {
            message = std::move(releaseText);
            return released;
        }
    }
    if (index == frameCount)
        return ResultCode::Success;

    // The workers take over from frame `index`.
    {
        std::lock_guard lock(stateMutex);
        activeSource = &source;
        nextToLoad = index;
        nextToAdd = index;
        sourceFailed = false;
        sourceErrorText.clear();
        sourceErrorCode = ResultCode::Success;
    }
    workAvailable.notify_all();

    std::map<uint32_t, std::unique_ptr<OwnedFrame>> notAdded;
    ResultCode code;
    {
        std::unique_lock lock(stateMutex);
        // After a failure, loads under way still finish and the add under way ends: only
        // then is no callback of the source running any more.
        sourceProgress.wait(
            lock, [&] { return nextToAdd == frameCount || (sourceFailed && loadsInFlight == 0 && !adding); });
        activeSource = nullptr;
        notAdded.swap(loadedFrames);
        code = sourceErrorCode;
        message.swap(sourceErrorText);
        sourceErrorText.clear();
    }
    // Frames loaded after a failure are freed without being added, outside the lock.
    notAdded.clear();
    if (!IsFailure(code))
        message.clear();
    return code;
}

bool GeometrySequenceCompressor::NextSourceFrameLoaded() const
{
    return activeSource != nullptr && !sourceFailed && !adding && loadedFrames.count(nextToAdd) != 0;
}

bool GeometrySequenceCompressor::SourceFrameMayLoad() const
{
    // Jobs waiting in the queue count against the read-ahead, so loading slows down when
    // encoding falls behind.
    return activeSource != nullptr && !sourceFailed && nextToLoad < activeSource->frameCount
        && uint64_t(loadedFrames.size()) + loadsInFlight + queuedJobs < readAhead && unstreamedCount < queueCapacity;
}

void GeometrySequenceCompressor::LoadSourceFrame(std::unique_lock<std::mutex>& lock) noexcept
{
    const FrameSource source = *activeSource;
    const uint32_t index = nextToLoad++;
    ++loadsInFlight;
    lock.unlock();

    std::unique_ptr<OwnedFrame> owned;
    ResultCode code = ResultCode::Success;
    std::string failure;
    FrameData frame;
    if (CallLoad(source, index, frame)) {
        // The copy is complete before release, so the source may free its buffers there.
        try {
            owned = CopySourceFrame(frame);
        } catch (...) {
            std::string text;
            code = CurrentExceptionResult(text);
            failure = SourceFrameText(index, text);
        }
        std::string releaseText;
        const ResultCode released = CallRelease(source, index, releaseText);
        if (!IsFailure(code) && IsFailure(released)) {
            code = released;
            failure = std::move(releaseText);
        }
        if (IsFailure(code))
            owned.reset();
    } else {
        // No release for a frame that did not load.
        code = ResultCode::GeneralFailure;
        failure = LoadFailureText(index);
    }

    lock.lock();
    --loadsInFlight;
    if (!IsFailure(code)) {
        try {
            loadedFrames.emplace(index, std::move(owned));
        } catch (...) {
            code = CurrentExceptionResult(failure);
            failure = SourceFrameText(index, failure);
        }
    }
    if (!IsFailure(code)) {
        if (NextSourceFrameLoaded())
            AddLoadedSourceFrames(lock);
        else
            sourceProgress.notify_all();
        return;
    }
    if (!sourceFailed) {
        sourceFailed = true;
        sourceErrorText = std::move(failure);
        sourceErrorCode = code;
    }
    sourceProgress.notify_all();
    workAvailable.notify_all();
    if (owned) {
        // A copy that could not be kept goes outside the lock.
        lock.unlock();
        owned.reset();
        lock.lock();
    }
}

void GeometrySequenceCompressor::AddLoadedSourceFrames(std::unique_lock<std::mutex>& lock) noexcept
{
    adding = true;
    while (!sourceFailed) {
        const auto found = loadedFrames.find(nextToAdd);
        if (found == loadedFrames.end())
            break;
        std::unique_ptr<OwnedFrame> owned = std::move(found->second);
        loadedFrames.erase(found);
        lock.unlock();

        // The adding worker is the only thread in AddFrameCore; its queueing never waits
        // while the source is active, so it cannot wait for the workers that wait for it.
        std::string text;
        ResultCode code;
        try {
            code = AddFrameCore(owned->view, owned.get(), text);
        } catch (...) {
            code = CurrentExceptionResult(text);
        }
        owned.reset();

        lock.lock();
        if (IsFailure(code)) {
            sourceFailed = true;
            sourceErrorText = std::move(text);
            sourceErrorCode = code;
            break;
        }
        ++nextToAdd;
    }
    adding = false;
    sourceProgress.notify_all();
    workAvailable.notify_all();
}

} // namespace Orvalo::QRV::Compression
