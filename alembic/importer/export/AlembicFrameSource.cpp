// The Alembic frame source: loading, repeating, filling and releasing frames.
#include "importer/export/AlembicFrameSource.h"

#include "importer/frames/FloatBufferPool.h"
#include "importer/frames/FrameDescription.h"
#include "importer/frames/ReadFrame.h"
#include "importer/frames/RepeatEarlierFrame.h"
#include "importer/frames/SocketTransforms.h"

#include "codec/values/AttributeVocabulary.h"

#include <algorithm>

namespace AlembicImporter {

using namespace Orvalo::QRV;

namespace {

    constexpr uint64_t kAllAttributes = ~uint64_t { 0 };
    // Short enough to need no allocation: what is recorded when composing a message fails.
    constexpr const char* kOutOfMemoryText = "Out of memory.";

    bool IsFailure(ResultCode code) { return (static_cast<uint32_t>(code) & 0x80000000u) != 0; }

    // Custom kinds travel as CUSTOM with their registered name.
    uint32_t PublicType(uint32_t kind) { return kind == ORVALO_QRV_ATTRIBUTE_CUSTOM || kind >= 10 ? 7 : kind; }

    template <class T> const T* BeginOf(const std::vector<T>& values)
    {
        return values.empty() ? nullptr : values.data();
    }
    template <class T> const T* EndOf(const std::vector<T>& values)
    {
        return values.empty() ? nullptr : values.data() + values.size();
    }

} // namespace

AlembicFrameSource::AlembicFrameSource(
    const SceneInfo& sceneInfo, const CompressionSettings& settings, const AlembicCompressionOptions& exportOptions)
    : scene(&sceneInfo)
    , options(&exportOptions)
    , geometryNames(sceneInfo.CopyGeometryNames())
    , repeatSourceOfFrame(sceneInfo.frameCount, -1)
    , statusesWanted(sceneInfo.frameCount, 0)
{
    if (!settings.partialMeshletDedup || settings.bakeGeometryTransforms) {
        return;
    }
    const size_t frames = std::min<size_t>(sceneInfo.frameRepeats.size(), sceneInfo.frameCount);
    for (size_t frame = 0; frame < frames; ++frame) {
        const FrameRepeat& repeat = sceneInfo.frameRepeats[frame];
        // Only an earlier frame: a load waits for its source's statuses, and the compressor
        // starts loads in index order.
        if (repeat.repeatable && repeat.index < frame) {
            repeatSourceOfFrame[frame] = static_cast<int32_t>(repeat.index);
            statusesWanted[repeat.index] = 1;
        }
    }
}

bool AlembicFrameSource::LoadFrame(uint32_t index, FrameData& out) noexcept
{
    try {
        return Load(index, out);
    } catch (const std::exception& error) {
        RecordLoadFailure(index, error.what());
    } catch (...) {
        RecordLoadFailure(index, "unknown exception");
    }
    return false;
}

bool AlembicFrameSource::Load(uint32_t index, FrameData& out)
{
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!firstError.empty() || cancelled) {
            return false;
        }
    }
    if (index >= scene->frameCount) {
        SetFirstError("Failed to read " + FrameDescription(*scene, index) + ": the scene has "
            + std::to_string(scene->frameCount) + " frames.");
        return false;
    }
    auto frame = std::make_unique<ImportedFrame>();
    int32_t repeatIndex = -1;

    if (const int32_t source = repeatSourceOfFrame[index]; source != -1) {
        std::vector<uint8_t> statuses;
        {
            std::unique_lock<std::mutex> lock(stateMutex);
            for (;;) {
                if (!firstError.empty() || cancelled) {
                    return false;
                }
                if (const auto found = publishedStatuses.find(static_cast<uint32_t>(source));
                    found != publishedStatuses.end()) {
                    statuses = found->second;
                    break;
                }
                stateChanged.wait(lock);
            }
        }
        if (RepeatEarlierFrame(*scene, index, statuses, frame->geometryTransforms)) {
            repeatIndex = source;
        }
    }

    if (repeatIndex == -1) {
        std::string text;
        if (IsFailure(ReadFrame(*scene, index, *frame, text))) {
            SetFirstError(text.empty() ? "Failed to read " + FrameDescription(*scene, index) + "." : std::move(text));
            return false;
        }
        frame->geometryTransforms = frame->readTransforms;
        if (statusesWanted[index]) {
            {
                std::lock_guard<std::mutex> lock(stateMutex);
                publishedStatuses.emplace(index, frame->meshStatuses);
            }
            stateChanged.notify_all();
        }
    }

    FillFrameData(index, repeatIndex, *frame, out);

    std::lock_guard<std::mutex> lock(stateMutex);
    if (cancelled) {
        return false;
    }
    loadedFrames.emplace(index, std::move(frame));
    return true;
}

void AlembicFrameSource::RecordLoadFailure(uint32_t index, const char* what) noexcept
{
    std::string text;
    try {
        text = "Failed to read " + FrameDescription(*scene, index) + ": " + what;
    } catch (...) {
        text = kOutOfMemoryText;
    }
    SetFirstError(std::move(text));
}

void AlembicFrameSource::SetFirstError(std::string text) noexcept
{
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (firstError.empty()) {
            firstError = std::move(text);
        }
    }
    stateChanged.notify_all();
}

void AlembicFrameSource::ReleaseFrame(uint32_t index) noexcept
{
    try {
        Release(index);
    } catch (const std::exception& error) {
        RecordLoadFailure(index, error.what());
    } catch (...) {
        RecordLoadFailure(index, "unknown exception");
    }
}

void AlembicFrameSource::Release(uint32_t index)
{
    std::unique_ptr<ImportedFrame> frame;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        const auto found = loadedFrames.find(index);
        if (found == loadedFrames.end()) {
            return;
        }
        frame = std::move(found->second);
        loadedFrames.erase(found);
    }

    try {
        std::vector<std::vector<float>> buffers;
        buffers.reserve(frame->vertexAttributes.size());
        for (auto& [kind, attribute] : frame->vertexAttributes) {
            buffers.push_back(std::move(attribute.values));
        }
        ReturnFloatBuffers(*scene->state, buffers);
    } catch (...) {
        // Pooling only saves allocations: buffers that cannot be pooled are freed with the frame.
    }

    std::lock_guard<std::mutex> progressLock(progressMutex);
    ++framesDone;
    if (options->progress && !options->progress(framesDone, scene->frameCount)) {
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            cancelled = true;
        }
        stateChanged.notify_all();
    }
}

void AlembicFrameSource::FillFrameData(uint32_t index, int32_t repeatIndex, ImportedFrame& frame, FrameData& out) const
{
    const size_t geometryCount = geometryNames.size();
    frame.geometryRecords.assign(geometryCount, GeometryData {});
    for (size_t g = 0; g < geometryCount; ++g) {
        GeometryData& record = frame.geometryRecords[g];
        record.name = geometryNames[g].c_str();
        const FloatMatrix& transform
            = g < frame.geometryTransforms.size() ? frame.geometryTransforms[g] : kIdentityMatrix;
        std::copy(transform.begin(), transform.end(), record.transform);
        record.vertexAttributeMask = kAllAttributes;
    }

    frame.socketTransforms = SocketTransforms(*scene, index);
    const std::span<const std::string> socketNames = scene->SocketNames();
    frame.socketRecords.assign(socketNames.size(), SocketData {});
    for (size_t socket = 0; socket < frame.socketRecords.size(); ++socket) {
        frame.socketRecords[socket].name = socketNames[socket].c_str();
        const FloatMatrix& transform
            = socket < frame.socketTransforms.size() ? frame.socketTransforms[socket] : kIdentityMatrix;
        std::copy(transform.begin(), transform.end(), frame.socketRecords[socket].transform);
    }

    out = FrameData {};
    out.frameNumber = FrameNumber(*scene, index);
    out.socketsBegin = BeginOf(frame.socketRecords);
    out.socketsEnd = EndOf(frame.socketRecords);
    out.geometriesBegin = BeginOf(frame.geometryRecords);
    out.geometriesEnd = EndOf(frame.geometryRecords);
    if (repeatIndex != -1) {
        out.repeatsMeshOfFrame = repeatIndex;
        return;
    }

    // Vertex attributes in ascending kind order. Both lists are sized first, so that the
    // pointers taken below stay valid.
    const AttributeRegistry& registry = *scene->Registry();
    frame.attributeDescs.clear();
    frame.attributeDescs.reserve(frame.vertexAttributes.size());
    frame.intVertexValues.assign(frame.vertexAttributes.size(), {});
    std::vector<uint32_t> kinds;
    kinds.reserve(frame.vertexAttributes.size());
    for (const auto& [kind, attribute] : frame.vertexAttributes) {
        AttributeDesc desc {};
        desc.type = PublicType(attribute.kind);
        desc.components = attribute.components;
        desc.name = registry.TypeName(attribute.kind);
        if (attribute.dataType == ORVALO_QRV_DATA_INT32) {
            std::vector<int32_t>& copy = frame.intVertexValues[frame.attributeDescs.size()];
            copy.resize(attribute.values.size());
            CopyValues(attribute.values.data(), attribute.values.size(), copy.data());
            desc.dataType = ORVALO_QRV_DATA_INT32;
            desc.intDataBegin = copy.data();
            desc.intDataEnd = copy.data() + copy.size();
        } else {
            desc.dataBegin = attribute.values.data();
            desc.dataEnd = attribute.values.data() + attribute.values.size();
        }
        frame.attributeDescs.push_back(desc);
        kinds.push_back(attribute.kind);
    }

    frame.materialNameCopies = scene->CopyMaterialNames();
    frame.materialNamePointers.clear();
    for (const std::string& name : frame.materialNameCopies) {
        frame.materialNamePointers.push_back(name.c_str());
    }

    // Per triangle, the material and geometry of its part.
    const std::vector<std::pair<uint32_t, uint32_t>> parts = scene->CopyParts();
    const size_t triangles = frame.partIds.size();
    frame.materialIds.assign(triangles, 0);
    frame.geometryIds.assign(triangles, 0);
    for (size_t t = 0; t < triangles; ++t) {
        if (frame.partIds[t] < parts.size()) {
            frame.geometryIds[t] = parts[frame.partIds[t]].first;
            frame.materialIds[t] = parts[frame.partIds[t]].second;
        }
    }

    // A geometry's vertex attribute mask, over the frame's attribute positions: the part
    // masks speak of attribute kinds. Of several parts of one geometry, the last decides.
    const size_t maskedParts = std::min(frame.partAttributeMasks.size(), parts.size());
    for (size_t p = 0; p < maskedParts; ++p) {
        const uint32_t geometry = parts[p].first;
        if (geometry >= geometryCount) {
            continue;
        }
        const uint64_t partMask = frame.partAttributeMasks[p];
        uint64_t mask = kAllAttributes;
        if (partMask != kAllAttributes) {
            mask = 0;
            for (size_t i = 0; i < kinds.size() && i < 64; ++i) {
                if ((partMask >> (kinds[i] % 64)) & 1) {
                    mask |= uint64_t { 1 } << i;
                }
            }
        }
        frame.geometryRecords[geometry].vertexAttributeMask = mask;
    }

    // Per-geometry attribute values, split by data type; one running offset over the frame's
    // packed values, which hold the set entries of each geometry in list order.
    const std::span<const GeometryAttribute> layout = scene->GeometryAttributes();
    frame.geometryAttributeLists.assign(geometryCount, {});
    frame.geometryFloatValues.assign(geometryCount, {});
    frame.geometryIntValues.assign(geometryCount, {});
    size_t offset = 0;
    for (size_t g = 0; g < geometryCount; ++g) {
        const uint64_t mask = g < frame.geometryValueMasks.size() ? frame.geometryValueMasks[g] : 0;
        for (size_t j = 0; j < layout.size() && j < 64; ++j) {
            if (((mask >> j) & 1) == 0) {
                continue;
            }
            const GeometryAttribute& entry = layout[j];
            if (frame.geometryValues.size() - offset < entry.components) {
                break; // values short of the masks: nothing is read past them
            }
            frame.geometryAttributeLists[g].push_back(
                { PublicType(entry.type), entry.components, registry.TypeName(entry.type), entry.dataType });
            const float* values = frame.geometryValues.data() + offset;
            if (entry.dataType == ORVALO_QRV_DATA_INT32) {
                std::vector<int32_t>& target = frame.geometryIntValues[g];
                target.resize(target.size() + entry.components);
                CopyValues(values, entry.components, target.data() + target.size() - entry.components);
            } else {
                std::vector<float>& target = frame.geometryFloatValues[g];
                target.insert(target.end(), values, values + entry.components);
            }
            offset += entry.components;
        }
        GeometryData& record = frame.geometryRecords[g];
        record.attributesBegin = BeginOf(frame.geometryAttributeLists[g]);
        record.attributesEnd = EndOf(frame.geometryAttributeLists[g]);
        record.attributeValues = BeginOf(frame.geometryFloatValues[g]);
        record.intAttributeValues = BeginOf(frame.geometryIntValues[g]);
    }

    out.indicesBegin = BeginOf(frame.indices);
    out.indicesEnd = EndOf(frame.indices);
    out.attributesBegin = BeginOf(frame.attributeDescs);
    out.attributesEnd = EndOf(frame.attributeDescs);
    out.materialIdsBegin = BeginOf(frame.materialIds);
    out.materialIdsEnd = EndOf(frame.materialIds);
    out.geometryIdsBegin = BeginOf(frame.geometryIds);
    out.geometryIdsEnd = EndOf(frame.geometryIds);
    out.sourceVertexIdsBegin = BeginOf(frame.sourceVertexIds);
    out.sourceVertexIdsEnd = EndOf(frame.sourceVertexIds);
    out.materialNamesBegin = BeginOf(frame.materialNamePointers);
    out.materialNamesEnd = EndOf(frame.materialNamePointers);
}

std::string AlembicFrameSource::FirstError() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return firstError;
}

bool AlembicFrameSource::Cancelled() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return cancelled;
}

bool LoadFrameThunk(uint32_t index, FrameData* frame, void* userData) noexcept
{
    if (frame == nullptr || userData == nullptr) {
        return false;
    }
    return static_cast<AlembicFrameSource*>(userData)->LoadFrame(index, *frame);
}

void ReleaseFrameThunk(uint32_t index, void* userData) noexcept
{
    if (userData != nullptr) {
        static_cast<AlembicFrameSource*>(userData)->ReleaseFrame(index);
    }
}

} // namespace AlembicImporter
