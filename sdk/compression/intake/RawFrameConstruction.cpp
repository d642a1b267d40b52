// Building an accepted frame's raw frame, and recording what the frame adds to the sequence:
// component counts, geometry attributes, material slots, geometry names, parts and sockets.
#include "codec/values/AttributeVocabulary.h"
#include "codec/values/GeometryAttributes.h"
#include "compression/engine/HostSpans.h"
#include "compression/engine/OwnedFrame.h"
#include "compression/engine/RawFrame.h"
#include "compression/intake/FrameGeometry.h"
#include "compression/intake/GeometryTransforms.h"
#include "compression/intake/PreparedFrame.h"
#include "compression/preparation/FramePreparation.h"

#include <algorithm>
#include <cstring>

namespace Orvalo::QRV::Compression {
namespace {

    // Turns a prepared frame into a raw frame that holds its own data, while giving its names and
    // ids sequence-wide numbers. MakeRawFrame fills the triangles and vertex values, then calls
    // MapMaterials and MapGeometries in that order, because triangleParts changes meaning on the
    // way: the frame's material ids, then sequence material slots, then part ids. MapGeometries
    // either keeps the geometries apart or bakes them into the vertices as one unnamed geometry.
    // Sockets take a separate path through RecordFrameSockets, which stores them in the first
    // frame's order.
    constexpr uint64_t kPositionBit = uint64_t(1) << ORVALO_QRV_ATTRIBUTE_POSITION;

    // Asked for vertex and geometry attributes alike, so that velocities disappear from both under
    // the same setting.
    bool Dropped(uint32_t type, const CompressionSettings& settings)
    {
        return type == ORVALO_QRV_ATTRIBUTE_VELOCITY && settings.velocityMode == ORVALO_QRV_DROP_VELOCITIES;
    }

    std::vector<TransformMatrix> IdentityTransforms(uint64_t count)
    {
        return std::vector<TransformMatrix>(count, kIdentityTransform);
    }

    // The result is sized before the copy, because CopyValues writes through a bare pointer.
    std::vector<uint32_t> ToWords(const std::vector<float>& values)
    {
        std::vector<uint32_t> words(values.size());
        CopyValues(values.data(), values.size(), words.data());
        return words;
    }

} // namespace

// `owned` is null when the data must be copied from the host's spans. Otherwise its vertex values
// are moved out, so the same OwnedFrame cannot be used for a second call.
std::shared_ptr<RawFrame> GeometrySequenceCompressor::MakeRawFrame(const PreparedFrame& prepared, OwnedFrame* owned)
{
    const FrameData& frame = prepared.frame;
    auto raw = std::make_shared<RawFrame>();

    if (owned != nullptr) {
        raw->triangles = owned->triangles;
    } else {
        const std::span<const uint32_t> indices = HostSpan(frame.indicesBegin, frame.indicesEnd);
        raw->triangles.resize(indices.size() / 3);
        // Copies whole triangles from the flat index list, which needs Triangle to be exactly
        // three 32-bit indices and the index count to be a multiple of 3. The guard keeps null
        // pointers of an empty mesh away from memcpy.
        if (!raw->triangles.empty())
            std::memcpy(raw->triangles.data(), indices.data(), raw->triangles.size() * sizeof(Triangle));
    }

    // i counts the prepared attributes, dropped ones included, because owned->vertexValues is
    // indexed the same way; positions in raw->attributes can be lower.
    for (size_t i = 0; i < prepared.attributes.size(); ++i) {
        const AttributeDesc& attribute = prepared.attributes[i];
        if (Dropped(attribute.type, settings))
            continue;
        std::vector<float> data;
        if (attribute.dataType == ORVALO_QRV_DATA_INT32) {
            const std::span<const int32_t> values = HostSpan(attribute.intDataBegin, attribute.intDataEnd);
            data.resize(values.size());
            CopyValues(values.data(), values.size(), data.data());
        } else if (owned != nullptr && i < owned->vertexValues.size()) {
            // The copy made when the source delivered the frame is the only one.
            data = std::move(owned->vertexValues[i]);
        } else {
            data = CopyHostArray(attribute.dataBegin, attribute.dataEnd);
        }
        // Starts from an empty record so that no host pointer gets into the raw frame. dataType is
        // kept because int32 values sit in a float vector as well and could not be told apart
        // otherwise.
        AttributeDesc kept {};
        kept.type = attribute.type;
        kept.components = attribute.components;
        kept.dataType = attribute.dataType;
        raw->attributes.push_back(kept);
        raw->attributeData.push_back(std::move(data));
    }
    // Runs after the loop, when both vectors have their final size and their elements no longer
    // move.
    RepointAttributeData(*raw);

    raw->triangleParts
        = owned != nullptr ? owned->materialIds : CopyHostArray(frame.materialIdsBegin, frame.materialIdsEnd);
    // Needs the frame's own material ids in triangleParts and replaces them in place with sequence
    // slots, so it must run once, before MapGeometries.
    MapMaterials(frame, raw->triangleParts);
    materialNamesMode
        = HostSpanCount(frame.materialNamesBegin, frame.materialNamesEnd) != 0 ? InputMode::Given : InputMode::NotGiven;

    // Must be read before the loop below, which stores the position's component count and so makes
    // it nonzero for later frames.
    const bool firstRawFrame = attributeComponents[ORVALO_QRV_ATTRIBUTE_POSITION] == 0;
    for (const AttributeDesc& attribute : raw->attributes)
        attributeComponents[attribute.type % 64] = attribute.components;
    // The layout is shared by the sequence and grows at its end: a type new to it gets the next
    // entry, and a known type keeps its own, so entry numbers stay stable from frame to frame. A
    // dropped type has its component count recorded but gets no entry.
    for (const GeometryAttribute& attribute : prepared.geometryAttributes) {
        const uint32_t type = attribute.type % 64;
        geometryAttributeComponents[type] = attribute.components;
        if (Dropped(type, settings) || geometryAttributeIndex[type] != kNoLayoutEntry)
            continue;
        geometryAttributeIndex[type] = static_cast<uint32_t>(geometryAttributeLayout.size());
        geometryAttributeLayout.push_back({ type, attribute.components, nullptr, attribute.dataType });
    }

    MapGeometries(frame, *raw);
    // Reads the geometry of each part from the registry, so it has to follow MapGeometries, which
    // registers this frame's parts.
    UpdateFrameGeometry(*raw, parts.CopyPartGeometries(), settings);

    if (owned != nullptr) {
        raw->sourceVertexIds = owned->sourceVertexIds;
        raw->pieceIds = owned->pieceIds;
    } else {
        raw->sourceVertexIds = CopyHostArray(frame.sourceVertexIdsBegin, frame.sourceVertexIdsEnd);
        raw->pieceIds = CopyHostArray(frame.pieceIdsBegin, frame.pieceIdsEnd);
    }

    // Only the first raw frame adds its attribute types to the mask here; later frames leave it
    // unchanged at this point.
    if (firstRawFrame)
        constantAttributeMask |= AttributeTypeMask(*raw);
    return raw;
}

// Rewrites the ids in place, by name when the frame lists names and otherwise using each id as its
// own slot.
void GeometrySequenceCompressor::MapMaterials(const FrameData& frame, std::vector<uint32_t>& materialIds)
{
    const std::span<const char* const> names = HostSpan(frame.materialNamesBegin, frame.materialNamesEnd);
    if (!names.empty()) {
        // Frames may list their materials in any order: slots follow the names.
        std::vector<uint32_t> local(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            // The current list size is the next free slot, used only if the name is new. After a
            // frame listing wood, steel (slots 0 and 1), a frame listing steel, wood gets local =
            // { 1, 0 }, so its id 0 becomes slot 1.
            const auto [entry, added]
                = materialSlotIndex.try_emplace(names[i], static_cast<uint32_t>(materialSlotNames.size()));
            if (added)
                materialSlotNames.emplace_back(names[i]);
            local[i] = entry->second;
        }
        // An id beyond the name list falls back to slot 0.
        for (uint32_t& id : materialIds)
            id = id < local.size() ? local[id] : 0u;
        return;
    }
    uint32_t largest = 0;
    for (const uint32_t id : materialIds)
        largest = std::max(largest, id);
    // Ids 0, 4 and 2 need 5 slots; a frame without ids still gets one. The sum is made in 64 bits
    // because the largest 32-bit id plus 1 would wrap to 0. The list never shrinks here.
    if (materialSlotNames.size() < uint64_t(largest) + 1)
        materialSlotNames.resize(uint64_t(largest) + 1);
}

// Returns the sequence id for each geometry position of the frame. The reference is to the cache
// itself, so its contents change with the next call that brings other names.
const std::vector<uint32_t>& GeometrySequenceCompressor::MapGeometryNames(const FrameData& frame)
{
    const std::span<const GeometryData> geometries = HostSpan(frame.geometriesBegin, frame.geometriesEnd);
    // Names are compared in order, so the same names in another order count as a change and are
    // looked up again.
    bool same = geometries.size() == lastGeometryNames.size();
    for (size_t j = 0; same && j < geometries.size(); ++j)
        same = lastGeometryNames[j] == geometries[j].name;
    if (same)
        return lastGeometryIndices;
    // Made aside and swapped in: a failure half-way (no memory for a name) leaves the cache
    // of the previous frame whole, never a few of these names beside its sorted ids.
    std::vector<std::string> names;
    std::vector<uint32_t> indices;
    names.reserve(geometries.size());
    indices.reserve(geometries.size());
    for (const GeometryData& geometry : geometries) {
        names.emplace_back(geometry.name);
        indices.push_back(parts.InternGeometryName(geometry.name));
    }
    lastGeometryNames.swap(names);
    lastGeometryIndices.swap(indices);
    // The sorted ids belong to the list just replaced, so they are dropped with it.
    sortedGeometryIds.reset();
    return lastGeometryIndices;
}

// Fills one row per geometry in frame order, laid out by the sequence's layout. A component the
// geometry does not supply stays 0, and its mask tells a missing attribute from one whose values
// are zero.
void GeometrySequenceCompressor::MapGeometryAttributes(
    const FrameData& frame, std::vector<uint64_t>& masks, std::vector<float>& values)
{
    const std::span<const GeometryData> geometries = HostSpan(frame.geometriesBegin, frame.geometriesEnd);
    const uint64_t rowLength = CountGeometryComponents(geometryAttributeLayout);
    std::vector<uint64_t> offsets(geometryAttributeLayout.size());
    // Running sums of the component counts: entries of 3, 1 and 2 components start at 0, 3 and 4
    // in the row.
    for (size_t k = 1; k < offsets.size(); ++k)
        offsets[k] = offsets[k - 1] + geometryAttributeLayout[k - 1].components;
    masks.assign(geometries.size(), 0);
    values.assign(geometries.size() * rowLength, 0.0f);
    for (size_t i = 0; i < geometries.size(); ++i) {
        const GeometryData& geometry = geometries[i];
        uint64_t floatPosition = 0;
        uint64_t intPosition = 0;
        for (const GeometryAttribute& attribute : HostSpan(geometry.attributesBegin, geometry.attributesEnd)) {
            const bool isInt = attribute.dataType == ORVALO_QRV_DATA_INT32;
            // Float and int values lie in separate arrays, each with its own position. For a float
            // attribute of 3, an int of 1 and a float of 2 components, the starts are 0, 0 and 3.
            uint64_t& position = isInt ? intPosition : floatPosition;
            // A skipped attribute still moves its array on, so the next one reads its own values.
            const uint64_t start = position;
            position += attribute.components;
            const uint32_t type = attribute.type % 64;
            const uint32_t entry = geometryAttributeIndex[type];
            if (Dropped(type, settings) || entry == kNoLayoutEntry)
                continue;
            float* destination = values.data() + i * rowLength + offsets[entry];
            if (isInt)
                CopyValues(geometry.intAttributeValues + start, attribute.components, destination);
            else
                CopyValues(geometry.attributeValues + start, attribute.components, destination);
            // Bits are layout entries, not types. The layout has at most one entry for each type
            // below 64, so the shift stays in range.
            masks[i] |= uint64_t(1) << entry;
        }
    }
}

// Expects material slots in raw.triangleParts and leaves part ids there. With geometries given, it
// needs one geometry id per triangle, each below the geometry count.
void GeometrySequenceCompressor::MapGeometries(const FrameData& frame, RawFrame& raw)
{
    const std::span<const GeometryData> geometries = HostSpan(frame.geometriesBegin, frame.geometriesEnd);
    const std::span<const uint32_t> geometryIds = HostSpan(frame.geometryIdsBegin, frame.geometryIdsEnd);
    geometriesMode = geometries.empty() ? InputMode::NotGiven : InputMode::Given;

    if (!geometries.empty() && !settings.bakeGeometryTransforms) {
        const std::vector<uint32_t>& sequenceIndex = MapGeometryNames(frame);
        // Counted after MapGeometryNames, which may have added names, so that every id in
        // sequenceIndex has a transform.
        const uint64_t sequenceGeometries = parts.GeometryNameCount();
        // Sized for all geometries of the sequence, not just this frame's: with 5 known names and
        // a frame using ids 3 and 0, only those two transforms are overwritten and the rest stay
        // identity.
        raw.geometryTransforms = IdentityTransforms(sequenceGeometries);
        for (size_t j = 0; j < geometries.size(); ++j)
            std::copy(std::begin(geometries[j].transform), std::end(geometries[j].transform),
                raw.geometryTransforms[sequenceIndex[j]].begin());

        if (!geometryAttributeLayout.empty()) {
            std::vector<uint64_t> frameMasks;
            std::vector<float> frameValues;
            MapGeometryAttributes(frame, frameMasks, frameValues);
            const uint64_t rowLength = CountGeometryComponents(geometryAttributeLayout);
            std::vector<uint64_t> masks(sequenceGeometries, 0);
            std::vector<float> values(sequenceGeometries * rowLength, 0.0f);
            // Moves the rows from frame order to sequence order. A geometry missing from this
            // frame keeps mask 0, which marks it as having no values.
            for (size_t j = 0; j < geometries.size(); ++j) {
                masks[sequenceIndex[j]] = frameMasks[j];
                std::copy_n(
                    frameValues.begin() + j * rowLength, rowLength, values.begin() + sequenceIndex[j] * rowLength);
            }
            raw.geometryAttributeLayout = geometryAttributeLayout;
            raw.geometryAttributeValues = ToWords(GatherMaskedGeometryValues(geometryAttributeLayout, masks, values));
            // Moved last, because the gather above still reads the masks.
            raw.geometryAttributeMasks = std::move(masks);
        }

        // Holds the types that really are in the raw frame, so the AND below reduces an all-ones
        // mask to them and clears the bit of a dropped velocity. The position bit is set even if
        // the host's mask leaves it out.
        const uint64_t types = AttributeTypeMask(raw);
        std::vector<uint64_t> carried(geometries.size());
        for (size_t j = 0; j < geometries.size(); ++j)
            carried[j] = (types & geometries[j].vertexAttributeMask) | kPositionBit;
        // Consecutive triangles of one geometry and material share one registry call.
        uint32_t previousGeometry = 0;
        uint32_t previousMaterial = 0;
        uint32_t part = 0;
        for (size_t t = 0; t < raw.triangleParts.size(); ++t) {
            const uint32_t frameGeometry = geometryIds[t];
            const uint32_t geometry = sequenceIndex[frameGeometry];
            const uint32_t material = raw.triangleParts[t];
            // The test for t == 0 is needed because the starting values 0 and 0 are also a valid
            // geometry and material.
            if (t == 0 || geometry != previousGeometry || material != previousMaterial) {
                part = parts.InternPart(geometry, material);
                // Part ids are shared by the whole sequence, so a frame may use only some of them.
                // If its first part is 7, the list grows to 8 and entries 0 to 6 keep all ones.
                if (raw.partAttributeMasks.size() < uint64_t(part) + 1)
                    raw.partAttributeMasks.resize(uint64_t(part) + 1, ~uint64_t(0));
                raw.partAttributeMasks[part] = carried[frameGeometry];
                previousGeometry = geometry;
                previousMaterial = material;
            }
            raw.triangleParts[t] = part;
        }
        NormalizePartMasks(raw);
        return;
    }

    if (!geometries.empty()) {
        // Baked: the geometries' transforms and attribute values go into the vertices, and
        // the frame becomes one unnamed geometry.
        std::vector<TransformMatrix> transforms(geometries.size());
        for (size_t j = 0; j < geometries.size(); ++j)
            std::copy(std::begin(geometries[j].transform), std::end(geometries[j].transform), transforms[j].begin());
        const std::vector<uint32_t> frameGeometries(geometryIds.begin(), geometryIds.end());

        std::vector<float> values;
        // Rows and masks stay in frame order here, since the geometry names are not registered
        // when baking.
        MapGeometryAttributes(frame, raw.geometryAttributeMasks, values);
        raw.geometryAttributeLayout = geometryAttributeLayout;
        raw.geometryAttributeValues
            = ToWords(GatherMaskedGeometryValues(geometryAttributeLayout, raw.geometryAttributeMasks, values));

        // The material slots are set aside while triangleParts holds the frame's geometry numbers,
        // because the masks filled below have one entry per frame geometry. They must be put back
        // before the final loop, which reads them as materials.
        std::vector<uint32_t> materialSlots = std::move(raw.triangleParts);
        raw.triangleParts = frameGeometries;
        const uint64_t types = AttributeTypeMask(raw);
        raw.partAttributeMasks.resize(geometries.size());
        for (size_t j = 0; j < geometries.size(); ++j)
            raw.partAttributeMasks[j] = (types & geometries[j].vertexAttributeMask) | kPositionBit;
        NormalizePartMasks(raw);
        BakeGeometryAttributes(raw, frameGeometries);
        raw.triangleParts = std::move(materialSlots);
        BakeGeometryTransforms(raw, frameGeometries, transforms);
    }

    // Reached by baked frames and by frames without geometries, so both share one unnamed geometry
    // and their parts differ by material alone.
    const uint32_t unnamed = parts.InternGeometryName("");
    uint32_t previousMaterial = 0;
    uint32_t part = 0;
    for (size_t t = 0; t < raw.triangleParts.size(); ++t) {
        const uint32_t material = raw.triangleParts[t];
        if (t == 0 || material != previousMaterial) {
            part = parts.InternPart(unnamed, material);
            previousMaterial = material;
        }
        raw.triangleParts[t] = part;
    }
    // Follows the registration of the unnamed geometry, so the count includes it. All transforms
    // are identity, as baked ones are already in the vertices.
    raw.geometryTransforms = IdentityTransforms(parts.GeometryNameCount());
}

// Adds one list of transforms per call, an empty one for a frame without sockets, so the entries
// stay in step with the calls.
void GeometrySequenceCompressor::RecordFrameSockets(const FrameData& frame)
{
    const std::span<const SocketData> sockets = HostSpan(frame.socketsBegin, frame.socketsEnd);
    // The first frame fixes the order. If it lists hand, head and a later frame lists head, hand,
    // the later transforms are still stored hand first.
    if (addedFrameCount == 0) {
        // Made afresh: a first frame refused after its names were recorded (no memory left
        // for the rest) must not leave them to the frame that comes first instead.
        socketNames.clear();
        socketIndex.clear();
        for (size_t i = 0; i < sockets.size(); ++i) {
            socketIndex.emplace(sockets[i].name, static_cast<uint32_t>(i));
            socketNames.emplace_back(sockets[i].name);
        }
    }
    std::vector<TransformMatrix> transforms = IdentityTransforms(sockets.size());
    for (const SocketData& socket : sockets) {
        // Validation makes every name known and the counts equal; the lookup stays safe anyway.
        const auto found = socketIndex.find(socket.name);
        if (found != socketIndex.end() && found->second < transforms.size())
            std::copy(std::begin(socket.transform), std::end(socket.transform), transforms[found->second].begin());
    }
    // Applied after the reordering, to the whole list, so that sockets follow the same sequence
    // transform as their settings give.
    ComposeGeometryTransforms(transforms, settings);
    frameSocketTransforms.push_back(std::move(transforms));
}

} // namespace Orvalo::QRV::Compression
