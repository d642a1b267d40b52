// The sequence's output: metadata, the output file, Finish (the file written, or the
// frames kept in memory), the description the writer receives, and writing a kept sequence.
#include "compression/engine/FrameJob.h"
#include "compression/intake/FrameLabel.h"
#include "compression/intake/MetadataValidation.h"
#include "compression/reporting/ResultReporting.h"
#include "compression/runs/FrameTrimming.h"

#include <algorithm>

namespace Orvalo::QRV::Compression {

// Replaces the whole list; a second call does not add to the first. A rejected list returns before
// the assignment, so the metadata set earlier stays. What is stored here reaches the output only
// through the copy that Finish makes.
ResultCode GeometrySequenceCompressor::SetSequenceMetadata(
    std::vector<Encoding::MetadataPair>&& entries, std::string& message)
{
    if (const ResultCode code = ValidateMetadata(entries, message); code != ResultCode::Success)
        return code;
    sequenceMetadata = std::move(entries);
    return ResultCode::Success;
}

ResultCode GeometrySequenceCompressor::SetFrameMetadata(
    int32_t frameNumber, std::vector<Encoding::MetadataPair>&& entries, std::string& message)
{
    // Frame numbers strictly increase, so a binary search finds the frame.
    const auto found = std::lower_bound(frameNumbers.begin(), frameNumbers.end(), frameNumber);
    // lower_bound gives the first number not below the wanted one, so equality needs its own test.
    // With frames 10, 20, 30, asking for 20 stops at index 1, while 25 stops at 30 and is reported
    // as not found.
    if (found == frameNumbers.end() || *found != frameNumber) {
        message = "Frame number " + std::to_string(frameNumber) + " has not been added.";
        return ResultCode::NotFound;
    }
    if (const ResultCode code = ValidateMetadata(entries, message); code != ResultCode::Success) {
        message = FrameLabel(frameNumber) + message;
        return code;
    }
    // The position in frameNumbers is also the frame's index in frameMetadata, and Finish reads
    // both lists by that same index.
    frameMetadata[static_cast<size_t>(found - frameNumbers.begin())] = std::move(entries);
    return ResultCode::Success;
}

// Setting writer turns streaming on: EncodeFrameJob marks a slot done only while a writer exists,
// and StreamFinishedFrames stops at the first slot not done. The file must therefore be set before
// the first frame is encoded.
ResultCode GeometrySequenceCompressor::SetOutputFile(const std::string& path, std::string& message)
{
    OrvaloQRVFile::SequenceFileWriterHandle created;
    OrvaloQRVFile::CreateSequenceFileWriter(created);
    // A writer that cannot open its payload file goes again at once, leaving the compressor
    // as it was.
    if (const ResultCode code = created->OpenPayloadFile(path + ".payload.tmp", message); code != ResultCode::Success)
        return code;
    writer = std::move(created);
    outputPath = path;
    return ResultCode::Success;
}

// Hands out the last held work, waits for it, joins the workers, and only then assembles the
// result on the calling thread. With a writer the frames have already gone out and only the
// description and metadata remain; without one the frames move into inMemorySequence.
ResultCode GeometrySequenceCompressor::Finish(std::string& message)
{
    if (state != CompressorState::Begun) {
        message = "Finish needs a compressor that has begun and not finished.";
        return ResultCode::ApiMisuse;
    }
    // Whatever happens from here on, Finish ends in Finished or Failed: once the workers are
    // stopped the compressor can take no more frames.
    try {
        // The anchor still held goes out as a run of one. The flag is cleared before queuing,
        // because a worker may take the job at once; EncodeFrameJob then moves the raw frame
        // instead of copying it and keeps no anchor frame.
        if (heldAnchorJob) {
            heldAnchorJob->inMultiFrameRun = false;
            EnqueueFrameJob(std::move(heldAnchorJob));
        }
        CloseRun();
        {
            std::unique_lock lock(stateMutex);
            // queuedJobs also counts jobs being encoded, since EncodeFrameJob lowers it only after
            // storing its frame. Zero therefore means more than an empty queue.
            queueDrained.wait(lock, [this] { return queuedJobs == 0; });
        }
        // The join lets everything below read the error, the counters and the frames without
        // stateMutex.
        StopWorkers();
        // No worker can be streaming any more, so this call does not return early and hands over
        // the done frames still waiting.
        StreamFinishedFrames();

        // This is the failure recorded first in time, which need not belong to the lowest frame
        // number.
        if (IsFailure(firstErrorCode)) {
            writer.reset();
            state = CompressorState::Failed;
            message = firstErrorText;
            return firstErrorCode;
        }
        if (framesWithMesh == 0) {
            writer.reset();
            state = CompressorState::Failed;
            message = "No frame of the sequence has geometry.";
            return ResultCode::InvalidArguments;
        }

        // Filled on both paths: MakeSequenceDescription reads from here even when the frames
        // themselves went to the writer.
        InMemorySequence& sequence = inMemorySequence;
        sequence.playbackInfo = options.playbackInfo;
        sequence.sequenceMetadata = sequenceMetadata;
        sequence.materialNames = materialSlotNames;
        sequence.socketNames = socketNames;
        sequence.geometryNames = parts.CopyGeometryNames();
        sequence.parts = parts.CopyParts();
        if (!settings.bakeGeometryTransforms)
            sequence.geometryAttributeLayout = geometryAttributeLayout;
        sequence.attributeRegistry = attributeRegistry;

        if (writer) {
            // Frames were streamed without their metadata, which could still change until now. The
            // index counts frames as added, so this comes before trimming.
            for (uint32_t i = 0; i < addedFrameCount; ++i)
                writer->SetFrameMetadata(i, std::move(frameMetadata[i]));
            if (settings.trimEmptyFrames)
                writer->TrimEmptyFrames();
            const SequenceDescription description = MakeSequenceDescription();
            const ResultCode code = writer->Finish(outputPath, description, message);
            // Its destruction removes the payload temp file.
            writer.reset();
            if (code != ResultCode::Success) {
                state = CompressorState::Failed;
                return code;
            }
            state = CompressorState::Finished;
            return ResultCode::Success;
        }

        // Repeats are resolved in a pass of their own, because a later repeat may still copy from
        // a frame that the second loop moves away. Going upwards also resolves chains: with
        // repeatIndices -1, 0, 1, frame 2 copies from frame 1, which already holds frame 0's mesh.
        for (uint32_t i = 0; i < addedFrameCount; ++i) {
            EncodedFrame& frame = encodedFrames[i];
            const int32_t repeated = repeatIndices[i];
            if (repeated != -1) {
                // Always an earlier frame, already resolved.
                const EncodedFrame& source = encodedFrames[static_cast<size_t>(repeated)];
                frame.mesh = source.mesh;
                frame.dynamicMesh = source.dynamicMesh;
                frame.dynamicMeshletMask = source.dynamicMeshletMask;
                frame.dynamicComponentMapping = source.dynamicComponentMapping;
                frame.geometryAttributeMasks = source.geometryAttributeMasks;
                frame.geometryAttributeValues = source.geometryAttributeValues;
                // Takes over the source's own mesh source, not the source's index: if frame 3 was
                // encoded against anchor 0 and frame 5 repeats frame 3, frame 5 gets 0.
                meshSourceIndices[i] = meshSourceIndices[static_cast<size_t>(repeated)];
            }
            frame.frameNumber = frameNumbers[i];
            frame.socketTransforms = std::move(frameSocketTransforms[i]);
            frame.metadata = std::move(frameMetadata[i]);
        }
        sequence.frames.reserve(addedFrameCount);
        sequence.meshSourceIndices.reserve(addedFrameCount);
        for (uint32_t i = 0; i < addedFrameCount; ++i) {
            sequence.frames.push_back(std::move(encodedFrames[i]));
            sequence.meshSourceIndices.push_back(meshSourceIndices[i]);
        }
        encodedFrames.Clear();
        if (settings.trimEmptyFrames)
            TrimEmptyFrames(sequence.frames, sequence.meshSourceIndices);
        // Tested after trimming, so that removed empty frames no longer count. Sources 0, 0, 0
        // share one topology; 0, 0, 2 do not, because frame 2 brought its own mesh.
        sequence.sharedTopology = std::none_of(sequence.frames.begin(), sequence.frames.end(), FrameHasNoMesh)
            && std::all_of(sequence.meshSourceIndices.begin(), sequence.meshSourceIndices.end(),
                [](int32_t index) { return index == 0; });
        sequence.constantAttributeMask = sequence.sharedTopology ? constantAttributeMask : 0;
        state = CompressorState::Finished;
        return ResultCode::Success;
    } catch (...) {
        // The exception may have come while workers were still running, and they use writer when
        // streaming, so they are joined before it goes. If they were stopped already, this finds
        // nothing to do.
        StopWorkers();
        writer.reset();
        state = CompressorState::Failed;
        return CurrentExceptionResult(message);
    }
}

// Apart from the settings, everything comes from inMemorySequence, so the result is complete only
// once Finish has filled that.
SequenceDescription GeometrySequenceCompressor::MakeSequenceDescription() const
{
    const InMemorySequence& sequence = inMemorySequence;
    SequenceDescription description;
    description.playbackInfo = sequence.playbackInfo;
    description.settings = settings;
    description.materialNames = sequence.materialNames;
    description.geometryNames = sequence.geometryNames;
    for (const auto& [geometry, material] : sequence.parts)
        description.parts.push_back({ geometry, material });
    description.socketNames = sequence.socketNames;
    description.geometryAttributes = sequence.geometryAttributeLayout;
    description.attributeRegistry = sequence.attributeRegistry;
    description.metadata = sequence.sequenceMetadata;
    return description;
}

// Needs a Finish that succeeded without an output file, since only that path puts frames into
// inMemorySequence.
ResultCode GeometrySequenceCompressor::WriteFile(const std::string& path, std::string& message)
{
    const SequenceDescription description = MakeSequenceDescription();
    // The frames are read, not consumed: the sequence can be written again.
    return OrvaloQRVFile::WriteSequenceFile(path, inMemorySequence.frames, description, message);
}

} // namespace Orvalo::QRV::Compression
