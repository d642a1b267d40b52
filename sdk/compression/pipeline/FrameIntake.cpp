// Adding a frame: its checks in order, its raw frame, the run decision and its job; frames
// without geometry; the stream slot of each frame.
#include "compression/engine/FrameJob.h"
#include "compression/engine/HostSpans.h"
#include "compression/engine/MeshBounds.h"
#include "compression/engine/RawFrame.h"
#include "compression/engine/ReserveOneMore.h"
#include "compression/engine/Run.h"
#include "compression/intake/FrameLabel.h"
#include "compression/intake/PreparedFrame.h"
#include "compression/pipeline/ThreadBudget.h"
#include "compression/reporting/ResultReporting.h"

#include <cstring>

namespace Orvalo::QRV::Compression {
namespace {

    // Bit (type mod 64) for every attribute of the follower that holds exactly the anchor's
    // values: int32 attributes byte for byte, float32 ones value by value as floats (a NaN
    // is never equal, 0.0 equals -0.0). Both frames have the same attribute layout.
    uint64_t EqualAttributeMask(const RawFrame& anchor, const RawFrame& frame)
    {
        uint64_t mask = 0;
        for (size_t i = 0; i < frame.attributes.size() && i < anchor.attributes.size(); ++i) {
            const std::vector<float>& a = anchor.attributeData[i];
            const std::vector<float>& b = frame.attributeData[i];
            if (a.size() != b.size())
                continue;
            bool equal;
            if (frame.attributes[i].dataType == ORVALO_QRV_DATA_INT32)
                equal = a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
            else
                equal = std::equal(a.begin(), a.end(), b.begin());
            if (equal)
                mask |= uint64_t(1) << (frame.attributes[i].type % 64);
        }
        return mask;
    }

} // namespace

ResultCode GeometrySequenceCompressor::AddFrameCore(const FrameData& frame, OwnedFrame* owned, std::string& message)
{
    if (state != CompressorState::Begun) {
        message = "AddFrame needs a compressor that has begun and not finished.";
        return ResultCode::ApiMisuse;
    }
    {
        // A frame that failed in a worker fails every later call.
        std::lock_guard lock(stateMutex);
        if (IsFailure(firstErrorCode)) {
            message = firstErrorText;
            return firstErrorCode;
        }
    }

    const uint32_t sequenceIndex = addedFrameCount;
    const int32_t frameNumber = frame.frameNumber;
    if (!frameNumbers.empty() && frameNumbers.back() >= frameNumber) {
        message = FrameLabel(frameNumber) + "does not follow the previous frame " + std::to_string(frameNumbers.back())
            + ".";
        return ResultCode::InvalidArguments;
    }
    if (const ResultCode code = ValidateSockets(sequenceIndex, frame, message); code != ResultCode::Success)
        return code;
    if (frame.repeatsMeshOfFrame != -1)
        return AddRepeatedFrame(frame, message);

    if (HostSpanCount(frame.indicesBegin, frame.indicesEnd) == 0) {
        AddFrameWithoutGeometry(frame);
        return ResultCode::Success;
    }

    PreparedFrame prepared;
    if (const ResultCode code = PrepareFrameInput(frame, prepared, message); code != ResultCode::Success)
        return code;
    bool lacksTangentInputs = false;
    if (const ResultCode code = ValidateFrame(prepared, lacksTangentInputs, message); code != ResultCode::Success)
        return code;
    if (lacksTangentInputs && !tangentWarningGiven) {
        tangentWarningGiven = true;
        LogWarning(FrameLabel(frameNumber) + "bakeTangents needs NORMAL with " + std::to_string(3)
            + " and TEXCOORD with " + std::to_string(2) + " components; frames without them keep no tangents.");
    }

    // Building the raw frame changes the sequence's vocabulary (component counts, geometry
    // attributes, material slots, names, parts), which no refusal can take back: from here
    // on a failure (no worker thread, no memory) becomes the sequence's first, so that the
    // compressor takes no further frame and Finish reports it. The workers are started and
    // what may fail for lack of memory is allocated before the frame enters any list.
    std::shared_ptr<RawFrame> raw;
    std::shared_ptr<const MeshBounds> meshBounds;
    std::unique_ptr<FrameJob> job;
    std::shared_ptr<Run> newRun;
    try {
        raw = MakeRawFrame(prepared, owned);
        if (settings.partialMeshletDedup && !settings.bakeGeometryTransforms)
            meshBounds = MakeMeshBounds(*raw);
        if (workers.empty()) {
            if (const ResultCode code = StartWorkers(FrameFootprint::Of(*raw), message); code != ResultCode::Success)
                return FailFrame(sequenceIndex, frameNumber, code, message);
        }
        job = std::make_unique<FrameJob>();
        job->sequenceIndex = sequenceIndex;
        job->frameNumber = frameNumber;
        job->rawFrame = raw;
        newRun = std::make_shared<Run>();
        ReserveFrameEntry();
        RecordFrameSockets(frame);
        EncodingEntry entry;
        try {
            entry = MakeEncodingEntry(sequenceIndex, frameNumber, -1, false, EncodedFrame());
        } catch (...) {
            frameSocketTransforms.pop_back();
            throw;
        }
        std::lock_guard lock(stateMutex);
        AppendEncodingEntry(entry);
    } catch (...) {
        return FailFrame(sequenceIndex, frameNumber, CurrentExceptionResult(message), message);
    }
    frameNumbers.push_back(frameNumber);
    repeatIndices.push_back(-1);
    frameMetadata.emplace_back();
    frameMeshBounds.push_back(std::move(meshBounds));
    ++addedFrameCount;

    // From here on the frame is part of the sequence: a failure is the frame's, recorded
    // like one in encoding, so that no later frame waits for it.
    try {
        if (ContinuesRun(frameNumber, *raw)) {
            job->run = currentRun;
            job->inMultiFrameRun = true;
            job->equalAttributeMask = EqualAttributeMask(*currentAnchorFrame, *raw);
            constantAttributeMask &= job->equalAttributeMask;
            Run& run = *currentRun;
            if (frame.pieceChangesBegin == nullptr) {
                run.usePieceChanges = false;
            } else {
                for (const PieceChange& change : prepared.pieceChanges)
                    run.pieceChanges[change.piece] |= change.changedAttributeMask;
            }
            if (run.usePieceChanges)
                job->pieceChanges = run.pieceChanges;
            if (heldAnchorJob) {
                // The anchor goes first, and its weld is there before either is encoded.
                heldAnchorJob->inMultiFrameRun = true;
                RunVertexRemap();
                EnqueueFrameJob(std::move(heldAnchorJob));
            }
            {
                std::lock_guard lock(stateMutex);
                ++run.pendingFollowers;
            }
            EnqueueFrameJob(std::move(job));
        } else {
            if (heldAnchorJob) {
                // The previous run had only its anchor.
                heldAnchorJob->inMultiFrameRun = false;
                EnqueueFrameJob(std::move(heldAnchorJob));
            }
            CloseRun();
            newRun->anchorIndex = static_cast<int32_t>(sequenceIndex);
            newRun->anchorFrameNumber = frameNumber;
            job->run = newRun;
            job->isRunAnchor = true;
            currentRun = std::move(newRun);
            currentAnchorFrame = raw;
            heldAnchorJob = std::move(job);
        }
    } catch (...) {
        return FailFrame(sequenceIndex, frameNumber, CurrentExceptionResult(message), message);
    }
    return ResultCode::Success;
}

void GeometrySequenceCompressor::AddFrameWithoutGeometry(const FrameData& frame)
{
    ReserveFrameEntry();
    RecordFrameSockets(frame);
    frameMetadata.emplace_back();
    try {
        NoGeometryFrame(addedFrameCount, frame.frameNumber);
    } catch (...) {
        frameSocketTransforms.pop_back();
        frameMetadata.pop_back();
        throw;
    }
    frameNumbers.push_back(frame.frameNumber);
    repeatIndices.push_back(-1);
    frameMeshBounds.emplace_back();
    ++addedFrameCount;
}

void GeometrySequenceCompressor::ReserveFrameEntry()
{
    ReserveOneMore(frameNumbers);
    ReserveOneMore(repeatIndices);
    ReserveOneMore(frameMeshBounds);
    ReserveOneMore(frameMetadata);
}

EncodingEntry GeometrySequenceCompressor::MakeEncodingEntry(
    uint32_t sequenceIndex, int32_t frameNumber, int32_t repeatIndex, bool done, EncodedFrame&& encoded) const
{
    EncodingEntry entry;
    entry.encoded = std::move(encoded);
    entry.encodedRoom = encodedFrames.PrepareAppend();
    entry.meshSource = static_cast<int32_t>(sequenceIndex);
    entry.meshSourceRoom = meshSourceIndices.PrepareAppend();
    if (writer) {
        FrameStreamSlot& slot = entry.slot.emplace();
        slot.frameNumber = frameNumber;
        slot.repeatIndex = repeatIndex;
        if (!frameSocketTransforms.empty())
            slot.socketTransforms = frameSocketTransforms.back();
        slot.done = done;
        entry.slotRoom = streamSlots.PrepareAppend();
    }
    return entry;
}

void GeometrySequenceCompressor::AppendEncodingEntry(EncodingEntry& entry) noexcept
{
    encodedFrames.Append(entry.encodedRoom, std::move(entry.encoded));
    meshSourceIndices.Append(entry.meshSourceRoom, std::move(entry.meshSource));
    if (entry.slot)
        streamSlots.Append(entry.slotRoom, std::move(*entry.slot));
}

ResultCode GeometrySequenceCompressor::FailFrame(
    uint32_t sequenceIndex, int32_t frameNumber, ResultCode code, std::string& text) noexcept
{
    std::string recorded;
    try {
        text = FrameLabel(frameNumber) + text;
        recorded = text;
    } catch (...) {
        // No memory for the text: the code alone tells.
    }
    std::lock_guard lock(stateMutex);
    RecordFirstError(code, std::move(recorded));
    // Its slot is done, so the frames behind it are not held up; after a failure they are
    // only dropped.
    if (sequenceIndex < streamSlots.size())
        streamSlots[sequenceIndex].done = true;
    return code;
}

void GeometrySequenceCompressor::NoGeometryFrame(uint32_t sequenceIndex, int32_t frameNumber)
{
    // Composed and allocated first: once the frame's entries are appended nothing may fail,
    // or the lists would hold an entry for a frame that was refused.
    const std::string warning = FrameLabel(frameNumber) + "no geometry.";
    EncodingEntry entry = MakeEncodingEntry(sequenceIndex, frameNumber, -1, true, EncodedFrame());
    if (heldAnchorJob) {
        heldAnchorJob->inMultiFrameRun = false;
        EnqueueFrameJob(std::move(heldAnchorJob));
    }
    CloseRun();
    {
        std::lock_guard lock(stateMutex);
        AppendEncodingEntry(entry);
    }
    StreamFinishedFrames();
    LogWarning(warning);
}

} // namespace Orvalo::QRV::Compression
