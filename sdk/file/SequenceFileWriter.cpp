// The sequence file writer's intake of frames: the payload temp file, frames
// and their section records, repeats, frame metadata and trimming.
#include "file/SequenceFileWriter.h"

#include "codec/AttributeVocabulary.h"
#include "codec/OrvaloMesh.h"
#include "file/ResultForwarding.h"

#include <string>

namespace OrvaloQRVFile {

namespace {

    bool HasMesh(const EncodedFrame& frame) { return frame.mesh != nullptr && frame.mesh->meshletCount != 0; }

    bool IsDynamicFrame(const EncodedFrame& frame)
    {
        return HasMesh(frame) && frame.dynamicMesh != nullptr && frame.dynamicMesh->meshletCount > 0;
    }

    constexpr const char* kFinishedMessage = "the sequence file writer is finished";

} // namespace

void CreateSequenceFileWriter(SequenceFileWriterHandle& handle) { handle = std::make_unique<SequenceFileWriter>(); }

const char* AttributeName(uint32_t type)
{
    if (const char* name = Orvalo::QRV::BuiltInAttributeName(type))
        return name;
    if (type == ORVALO_QRV_ATTRIBUTE_CUSTOM
        || (type >= Orvalo::QRV::kBuiltInAttributeTypeCount && type < Orvalo::QRV::kAttributeTypeCount))
        return "custom";
    return "unknown";
}

std::pair<uint64_t, uint64_t> FindNonEmptyRange(uint64_t count, const std::function<bool(uint64_t)>& isEmpty)
{
    uint64_t first = 0;
    while (first < count && isEmpty(first))
        ++first;
    if (first == count)
        return { 0, count };
    uint64_t end = count;
    while (isEmpty(end - 1))
        --end;
    return { first, end };
}

ResultCode SequenceFileWriter::OpenPayloadFile(const std::string& path, std::string& error)
{
    auto file = std::make_unique<PayloadFile>(path);
    if (file->IsOpen() && encoder.SetPayloadStreams(file.get(), file.get()) == ResultCode::Success) {
        payloadFile = std::move(file);
        return ResultCode::Success;
    }
    // Destroying the new payload file deletes whatever it created. A refused
    // path may still name an existing file: PayloadFile truncated and removed it
    // only when it could open it, which is what the caller asked for.
    error = "cannot open payload file: " + path;
    return ResultCode::IOError;
}

ResultCode SequenceFileWriter::AddFrame(EncodedFrame&& frame, uint32_t repeatIndex, std::string& error)
{
    if (finished) {
        EncodedFrame discarded = std::move(frame);
        error = kFinishedMessage;
        return ResultCode::ApiMisuse;
    }
    EncodedFrame& stored = frameStore.emplace_back(std::move(frame));
    if (repeatIndex < frames.size()) {
        // A frame that repeats a mesh takes its geometry attribute values from
        // the repeated frame.
        stored.geometryAttributeMasks = frames[repeatIndex]->geometryAttributeMasks;
        stored.geometryAttributeValues = frames[repeatIndex]->geometryAttributeValues;
    }
    const ResultCode result = AddFrameRecord(stored, repeatIndex, error);
    // The sections are in the payload now (or the frame is refused): the
    // compressed meshes need not stay in memory until the file is written.
    stored.mesh.reset();
    stored.dynamicMesh.reset();
    stored.dynamicMeshletMask = {};
    stored.dynamicComponentMapping = {};
    if (result != ResultCode::Success)
        frameStore.pop_back();
    return result;
}

ResultCode SequenceFileWriter::AddFrameRecord(const EncodedFrame& frame, uint32_t repeatIndex, std::string& error)
{
    const uint32_t frameIndex = static_cast<uint32_t>(records.size());
    FrameSectionRecord record;
    if (repeatIndex == kNoRepeat) {
        if (HasMesh(frame)) {
            const uint64_t before = encoder.GetPayloadSize();
            ORVALO_QRV_RETURN_IF_FAILED(BuildMeshSections(frame.mesh, frameIndex, record.sections, error));
            if (IsDynamicFrame(frame))
                ORVALO_QRV_RETURN_IF_FAILED(BuildDynamicSections(frame, frameIndex, record, error));
            const uint64_t after = encoder.GetPayloadSize();
            if (after > before)
                record.frameData = { (before + 3) / 4 * 4, after };
        }
    } else {
        if (repeatIndex >= frameIndex) {
            error = "frame " + std::to_string(frameIndex) + " repeats the mesh of frame " + std::to_string(repeatIndex)
                + ", which is not an earlier frame";
            return ResultCode::InvalidArguments;
        }
        record = records[repeatIndex];
        record.frameData = {};
    }
    records.push_back(std::move(record));
    frames.push_back(&frame);
    return ResultCode::Success;
}

void SequenceFileWriter::SetFrameMetadata(uint32_t storeIndex, std::vector<Orvalo::QRV::Encoding::MetadataPair>&& pairs)
{
    if (storeIndex < frameStore.size())
        frameStore[storeIndex].metadata = std::move(pairs);
}

bool SequenceFileWriter::IsEmptyFrame(size_t frameIndex) const
{
    return records[frameIndex].sections == nullptr && frames[frameIndex]->socketTransforms.empty();
}

uint32_t SequenceFileWriter::TrimEmptyFrames()
{
    const auto [first, end] = FindNonEmptyRange(frames.size(), [this](uint64_t i) { return IsEmptyFrame(i); });
    const uint64_t removed = frames.size() - (end - first);
    frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(end), frames.end());
    records.erase(records.begin() + static_cast<std::ptrdiff_t>(end), records.end());
    frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(first));
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(first));
    return static_cast<uint32_t>(removed);
}

ResultCode SequenceFileWriter::Finish(
    const std::string& path, const SequenceDescription& description, std::string& error)
{
    if (finished) {
        error = kFinishedMessage;
        return ResultCode::ApiMisuse;
    }
    // Set first: a failed write cannot be repeated, and later frames are refused.
    finished = true;
    return WriteFile(path, description, error);
}

ResultCode WriteSequenceFile(const std::string& path, std::span<const EncodedFrame> frames,
    const SequenceDescription& description, std::string& error)
{
    SequenceFileWriter writer;
    for (const EncodedFrame& frame : frames)
        ORVALO_QRV_RETURN_IF_FAILED(writer.AddFrameRecord(frame, kNoRepeat, error));
    return writer.WriteFile(path, description, error);
}

} // namespace OrvaloQRVFile
