// Frames that repeat the mesh of an earlier frame: what they may not carry, the geometries
// they must share with that frame, and the record they add in place of an encoded mesh.
#include "compression/engine/FrameJob.h"
#include "compression/engine/HostSpans.h"
#include "compression/engine/MeshBounds.h"
#include "compression/engine/RawFrame.h"
#include "compression/intake/FrameGeometry.h"
#include "compression/intake/FrameLabel.h"
#include "compression/intake/GeometryTransforms.h"
#include "compression/intake/TransformedValues.h"

#include <algorithm>

namespace Orvalo::QRV::Compression {
namespace {

    // The first host array of the frame that holds something it must not: its name, or
    // null. A span counts when its two pointers differ, whatever they point at.
    const char* FirstCarriedSpan(const FrameData& frame)
    {
        if (frame.indicesBegin != frame.indicesEnd)
            return "indices";
        for (const AttributeDesc& attribute : HostSpan(frame.attributesBegin, frame.attributesEnd)) {
            // Descriptors alone are allowed; values are not.
            if (attribute.dataBegin != attribute.dataEnd || attribute.intDataBegin != attribute.intDataEnd)
                return "vertex attribute values";
        }
        if (frame.materialIdsBegin != frame.materialIdsEnd)
            return "material ids";
        if (frame.sourceVertexIdsBegin != frame.sourceVertexIdsEnd)
            return "source vertex ids";
        if (frame.pieceIdsBegin != frame.pieceIdsEnd)
            return "piece ids";
        if (frame.pieceChangesBegin != frame.pieceChangesEnd)
            return "piece changes";
        if (frame.geometryIdsBegin != frame.geometryIdsEnd)
            return "geometry ids";
        return nullptr;
    }

} // namespace

bool GeometrySequenceCompressor::SameGeometrySet(const FrameData& frame, const std::vector<uint32_t>& geometryIds) const
{
    const std::span<const GeometryData> geometries = HostSpan(frame.geometriesBegin, frame.geometriesEnd);
    if (geometries.size() != geometryIds.size())
        return false;
    std::vector<uint32_t> found(geometries.size());
    for (size_t i = 0; i < geometries.size(); ++i) {
        // Validation has refused null names already.
        if (geometries[i].name == nullptr || !parts.FindGeometryName(geometries[i].name, found[i]))
            return false;
    }
    std::sort(found.begin(), found.end());
    return found == geometryIds;
}

ResultCode GeometrySequenceCompressor::AddRepeatedFrame(const FrameData& frame, std::string& message)
{
    const int32_t frameNumber = frame.frameNumber;
    const std::string prefix = FrameLabel(frameNumber);
    // Read unsigned, so every negative value but -1 is out of range and prints as such.
    const uint32_t repeated = static_cast<uint32_t>(frame.repeatsMeshOfFrame);
    const auto refuse = [&](const std::string& text) {
        message = prefix + text;
        return ResultCode::InvalidArguments;
    };
    if (repeated >= addedFrameCount)
        return refuse("repeatsMeshOfFrame " + std::to_string(repeated) + " is not the index of an earlier frame.");
    const std::string reference = "frame " + std::to_string(frameNumbers[repeated]);
    if (settings.bakeGeometryTransforms)
        return refuse("repeating the mesh of " + reference + " needs unbaked geometry transforms.");
    if (!settings.partialMeshletDedup)
        return refuse("repeating the mesh of " + reference + " needs partialMeshletDedup.");
    if (const char* carried = FirstCarriedSpan(frame)) {
        return refuse(
            std::string("has ") + carried + "; a frame repeating the mesh of " + reference + " must not carry them.");
    }
    if (const ResultCode code = ValidateGeometries(frame, message); code != ResultCode::Success)
        return code;
    const std::span<const GeometryData> geometries = HostSpan(frame.geometriesBegin, frame.geometriesEnd);
    for (const GeometryData& geometry : geometries) {
        if (HostSpanCount(geometry.attributesBegin, geometry.attributesEnd) != 0) {
            return refuse("geometry \"" + std::string(geometry.name) + "\" has geometry attributes; a frame repeating "
                + "the mesh of " + reference + " takes them from that frame.");
        }
    }
    const std::shared_ptr<const MeshBounds> meshBounds = frameMeshBounds[repeated];
    if (meshBounds) {
        static const std::vector<uint32_t> kNoGeometries;
        if (!SameGeometrySet(frame, meshBounds->geometryIds ? *meshBounds->geometryIds : kNoGeometries))
            return refuse("its geometries differ from those of " + reference + ", whose mesh it repeats.");
    }

    if (!meshBounds) {
        // The repeated frame had no geometry: neither has this one.
        AddFrameWithoutGeometry(frame);
        return ResultCode::Success;
    }

    // What may fail for lack of memory comes before the frame enters any list. The
    // transforms: one per geometry name known now, the identity where the frame gives none.
    RawFrame transformsOnly;
    transformsOnly.geometryTransforms.assign(parts.GeometryNameCount(), kIdentityTransform);
    if (!geometries.empty()) {
        const std::vector<uint32_t>& sequenceIndex = MapGeometryNames(frame);
        for (size_t j = 0; j < geometries.size(); ++j) {
            std::copy(std::begin(geometries[j].transform), std::end(geometries[j].transform),
                transformsOnly.geometryTransforms[sequenceIndex[j]].begin());
        }
    }
    UpdateRepeatedFrameGeometry(transformsOnly, meshBounds->geometryBounds, meshBounds->highestGeometryIndex, settings);
    // The repeated frame's boxes under this frame's transforms: its bounds.
    if (!BoxesMapFinitely(transformsOnly.geometryBounds.geometryBoxes, transformsOnly.geometryTransforms))
        return refuse(kBoundsNotFiniteText);
    EncodedFrame encoded;
    encoded.geometryTransforms = std::move(transformsOnly.geometryTransforms);
    encoded.boundsMin = { transformsOnly.bounds[0], transformsOnly.bounds[1], transformsOnly.bounds[2] };
    encoded.boundsMax = { transformsOnly.bounds[3], transformsOnly.bounds[4], transformsOnly.bounds[5] };

    if (heldAnchorJob && heldAnchorJob->sequenceIndex == repeated) {
        // The repeated frame is a run anchor not yet queued: it is encoded as the anchor of
        // a run with followers, so that it keeps what later followers need.
        RunVertexRemap();
        heldAnchorJob->inMultiFrameRun = true;
        EnqueueFrameJob(std::move(heldAnchorJob));
    }

    const uint32_t sequenceIndex = addedFrameCount;
    ReserveFrameEntry();
    RecordFrameSockets(frame);
    EncodingEntry entry;
    try {
        // Done at once: nothing remains to encode.
        entry = MakeEncodingEntry(sequenceIndex, frameNumber, static_cast<int32_t>(repeated), true, std::move(encoded));
    } catch (...) {
        frameSocketTransforms.pop_back();
        throw;
    }
    {
        std::lock_guard lock(stateMutex);
        AppendEncodingEntry(entry);
    }
    frameNumbers.push_back(frameNumber);
    frameMetadata.emplace_back();
    repeatIndices.push_back(static_cast<int32_t>(repeated));
    frameMeshBounds.push_back(meshBounds);
    ++addedFrameCount;
    StreamFinishedFrames();
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
