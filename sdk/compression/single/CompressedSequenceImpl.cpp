// Compressed sequence records: a snapshot of a finished in-memory sequence.
#include "compression/single/CompressedSequenceImpl.h"

#include "codec/meshlets/OrvaloMesh.h"
#include "codec/values/AttributeRegistry.h"
#include "codec/values/AttributeVocabulary.h"
#include "codec/values/GeometryAttributes.h"
#include "compression/intake/GeometryTransforms.h"
#include "compression/runs/SharesFirstFrameMesh.h"
#include "file/writing/SequenceFileWriter.h"

#include <algorithm>
#include <array>
#include <unordered_map>

namespace Orvalo::QRV::Compression {
namespace {

    // Null for an empty list: the record shows nothing there.
    template <typename T> void SetSpan(const std::vector<T>& values, const T*& begin, const T*& end)
    {
        // An empty vector may still return a non-null data(), for instance after a reserve, so
        // emptiness is tested rather than left to the pointer. The list must have its final size
        // by now, since later growth would leave both ends pointing at old storage.
        begin = values.empty() ? nullptr : values.data();
        end = values.empty() ? nullptr : values.data() + values.size();
    }

    // For lists whose length the record gives elsewhere: the per-frame lists have frameCount
    // entries, the geometry records frameCount times the geometry count.
    template <typename T> const T* FirstOrNull(const std::vector<T>& values)
    {
        return values.empty() ? nullptr : values.data();
    }

    // New strings first, then the pointers to them: a string that moves may move its
    // characters, so no pointer is taken while the list still grows.
    void CopyNames(const std::vector<std::string>& names, std::vector<std::string>& strings,
        std::vector<const char*>& pointers, const char* const*& begin, const char* const*& end)
    {
        strings = names;
        pointers.reserve(strings.size());
        for (const std::string& name : strings)
            pointers.push_back(name.c_str());
        // Taken after the last push_back, because a growing pointer list could move and leave
        // begin and end behind.
        SetSpan(pointers, begin, end);
    }

    // The entries point at the characters of the strings in pairs, not of those in from, so from
    // may go away afterwards while pairs has to stay unchanged for as long as the entries are
    // used.
    void CopyMetadata(const std::vector<Encoding::MetadataPair>& from, std::vector<Encoding::MetadataPair>& pairs,
        std::vector<MetadataEntry>& entries)
    {
        pairs = from;
        entries.reserve(pairs.size());
        for (const Encoding::MetadataPair& pair : pairs)
            entries.push_back({ pair.first.c_str(), pair.second.c_str() });
    }

    // Per attribute type, the component count the frames' meshes give it (the last frame
    // with a mesh that carries it decides); 0 for a type no mesh carries.
    std::array<uint32_t, kAttributeTypeCount> MeshComponentCounts(const std::vector<EncodedFrame>& frames)
    {
        std::array<uint32_t, kAttributeTypeCount> counts {};
        for (const EncodedFrame& frame : frames) {
            // Guards the dereference of frame.mesh below; such a frame leaves the counts as they
            // are.
            if (FrameHasNoMesh(frame))
                continue;
            // componentTypes has one item per component, so counting equal items gives the width
            // of each type: { 0, 0, 0, 1, 1 } gives 3 components for type 0 and 2 for type 1.
            std::array<uint32_t, kAttributeTypeCount> frameCounts {};
            for (const uint32_t type : frame.mesh->componentTypes) {
                if (type < kAttributeTypeCount)
                    ++frameCounts[type];
            }
            // Types this frame lacks are passed over, so an earlier count survives: if frame 0 has
            // 2 components of some type and frame 1 has none, the result stays 2.
            for (uint32_t type = 0; type < kAttributeTypeCount; ++type) {
                if (frameCounts[type] != 0)
                    counts[type] = frameCounts[type];
            }
        }
        return counts;
    }

    // All names go into one list before the first c_str() is taken, since the records keep those
    // pointers and a later insertion could move the strings. The names of the vertex attributes
    // come first, in the order of types, followed by those of the layout.
    void BuildAttributes(CompressedSequenceImpl& record, const InMemorySequence& sequence,
        const std::vector<uint32_t>& types, const std::array<uint32_t, kAttributeTypeCount>& counts, bool showLayout)
    {
        const AttributeRegistry* registry = sequence.attributeRegistry.get();
        const std::vector<GeometryAttribute>& layout = sequence.geometryAttributeLayout;
        record.attributeNames.reserve(types.size() + layout.size());
        for (const uint32_t type : types)
            record.attributeNames.emplace_back(PublicAttributeName(registry, type));
        for (const GeometryAttribute& attribute : layout)
            record.attributeNames.emplace_back(PublicAttributeName(registry, attribute.type));

        record.attributeRecords.reserve(types.size());
        for (size_t i = 0; i < types.size(); ++i) {
            const uint32_t type = types[i];
            // Record i, name i and types[i] belong together. Without a registry the data type is
            // given as 0.
            record.attributeRecords.push_back({ PublicAttributeType(type), counts[type],
                record.attributeNames[i].c_str(), registry != nullptr ? registry->CustomDataType(type) : 0u });
        }
        SetSpan(record.attributeRecords, record.attributesBegin, record.attributesEnd);
        // The geometry attribute span then keeps the nulls the constructor gave it, although the
        // layout's names are already in the list.
        if (!showLayout)
            return;
        record.geometryAttributeRecords.reserve(layout.size());
        for (size_t j = 0; j < layout.size(); ++j) {
            const GeometryAttribute& attribute = layout[j];
            // Layout names start right after the vertex attribute names: with 3 vertex types,
            // layout entry 1 has name 4.
            record.geometryAttributeRecords.push_back({ PublicAttributeType(attribute.type), attribute.components,
                record.attributeNames[types.size() + j].c_str(), attribute.dataType });
        }
        SetSpan(record.geometryAttributeRecords, record.geometryAttributesBegin, record.geometryAttributesEnd);
    }

    // One record per frame and geometry: its transform, the attributes its meshlets carry
    // and its geometry attribute values split by data type into the record's stores.
    void BuildGeometries(CompressedSequenceImpl& record, const InMemorySequence& sequence,
        const std::vector<uint32_t>& types, uint32_t geometryCount)
    {
        const std::vector<EncodedFrame>& frames = sequence.frames;
        const std::span<const GeometryAttribute> layout = sequence.geometryAttributeLayout;
        const uint64_t rowLength = CountGeometryComponents(layout);
        // Two counts packed in one number, the floats of one row in the low 32 bits and the int32
        // values in the high 32 bits. A row with 3 floats and 1 integer gives 0x0000000100000003.
        const uint64_t valueCounts = CountGeometryValuesByDataType(layout);
        const uint64_t floatCount = valueCounts & 0xFFFFFFFFu;
        const uint64_t intCount = valueCounts >> 32;
        const uint64_t rowCount = uint64_t(frames.size()) * geometryCount;
        // Both stores and the records get their full size before the loop takes pointers into
        // them; growing a store later would invalidate the pointers already written to the
        // records. Values nobody writes stay 0.
        record.floatValues.assign(size_t(floatCount * rowCount), 0.0f);
        record.intValues.assign(size_t(intCount * rowCount), 0);
        record.geometryRecords.resize(size_t(rowCount));
        const std::vector<uint32_t> partGeometries = PartGeometries(sequence.parts);
        for (size_t f = 0; f < frames.size(); ++f) {
            const EncodedFrame& frame = frames[f];
            // A frame without a mesh gets one zero mask per geometry, so typeMasks[g] below can be
            // read for every frame.
            const std::vector<uint64_t> typeMasks = FrameHasNoMesh(frame)
                ? std::vector<uint64_t>(geometryCount, 0)
                : ComputePartTypeMasks(*frame.mesh, partGeometries, geometryCount);
            // One row of rowLength 32-bit words per geometry, read below at g * rowLength. It
            // stays empty when the layout has no components, and the loop then leaves before
            // reading it.
            const std::vector<uint32_t> dense = rowLength == 0
                ? std::vector<uint32_t>()
                : ExpandMaskedComponents(
                    layout, frame.geometryAttributeMasks, frame.geometryAttributeValues, geometryCount);
            for (uint32_t g = 0; g < geometryCount; ++g) {
                // Frame after frame, geometries side by side: with 3 geometries, geometry 1 of
                // frame 2 is row 2 * 3 + 1 = 7.
                const uint64_t row = f * geometryCount + g;
                Decompression::DecodedGeometry& geometry = record.geometryRecords[size_t(row)];
                // A frame may hold fewer transforms than there are geometries; the rest get the
                // identity.
                const TransformMatrix& transform
                    = g < frame.geometryTransforms.size() ? frame.geometryTransforms[g] : kIdentityTransform;
                std::copy(transform.begin(), transform.end(), geometry.transform);
                // Uses the same types list that orders the attribute records, so mask and records
                // have to be built from one list.
                geometry.vertexAttributeMask = TypeMaskToAttributeMask(typeMasks[g], types);
                // Without geometry attributes the mask and both value pointers keep what the
                // resize above gave them.
                if (rowLength == 0)
                    continue;
                geometry.geometryAttributeMask
                    = g < frame.geometryAttributeMasks.size() ? frame.geometryAttributeMasks[g] : 0;
                // A store without values of its type gives a null pointer instead of an offset
                // into an empty vector. With 3 floats per row, row 7 starts at float 21.
                float* floats = floatCount != 0 ? record.floatValues.data() + row * floatCount : nullptr;
                int32_t* ints = intCount != 0 ? record.intValues.data() + row * intCount : nullptr;
                // The cast changes the type of the pointer and converts no value: the words of the
                // dense row are passed on as they are, and the layout tells which of them are
                // floats and which integers.
                SplitGeometryValues(layout, reinterpret_cast<const float*>(dense.data() + g * rowLength), floats, ints);
                geometry.attributeValues = floats;
                geometry.intAttributeValues = ints;
            }
        }
        record.frameGeometries = FirstOrNull(record.geometryRecords);
    }

    void BuildSockets(CompressedSequenceImpl& record, const InMemorySequence& sequence)
    {
        const std::vector<EncodedFrame>& frames = sequence.frames;
        const size_t socketCount = sequence.socketNames.size();
        // Leaves socketTransforms null, as constructed.
        if (socketCount == 0)
            return;
        // Filling everything with the identity first covers frames that hold fewer transforms than
        // there are sockets.
        record.socketTransformValues.assign(frames.size() * socketCount, kIdentityTransform);
        for (size_t f = 0; f < frames.size(); ++f) {
            const std::vector<TransformMatrix>& transforms = frames[f].socketTransforms;
            // Surplus transforms are left out, so a frame cannot write into the row of the next
            // one. With 4 sockets, frame 2 writes from element 8, and if it has 3 transforms,
            // element 11 stays the identity.
            std::copy_n(transforms.begin(), std::min(socketCount, transforms.size()),
                record.socketTransformValues.begin() + ptrdiff_t(f * socketCount));
        }
        // The host steps through the values in units of 16 floats, which matches the vector's
        // elements only while a TransformMatrix has exactly that size.
        static_assert(sizeof(TransformMatrix) == 16 * sizeof(float), "a transform is 16 floats without padding");
        record.socketTransforms = reinterpret_cast<const float(*)[16]>(record.socketTransformValues.data());
    }

    void BuildMetadata(CompressedSequenceImpl& record, const InMemorySequence& sequence)
    {
        CopyMetadata(sequence.sequenceMetadata, record.metadataPairs, record.metadataEntries);
        SetSpan(record.metadataEntries, record.metadataBegin, record.metadataEnd);
        const std::vector<EncodedFrame>& frames = sequence.frames;
        // All three lists get one element per frame up front, so they can be indexed by f and a
        // frame without metadata still has a span, with null ends.
        record.frameMetadataPairs.resize(frames.size());
        record.frameMetadataEntries.resize(frames.size());
        record.frameMetadataSpans.resize(frames.size());
        for (size_t f = 0; f < frames.size(); ++f) {
            CopyMetadata(frames[f].metadata, record.frameMetadataPairs[f], record.frameMetadataEntries[f]);
            MetadataSpan& span = record.frameMetadataSpans[f];
            SetSpan(record.frameMetadataEntries[f], span.begin, span.end);
        }
        record.frameMetadata = FirstOrNull(record.frameMetadataSpans);
    }

    // Frames whose encoded frames hold one mesh object get one record; a dynamic part gets
    // a record of its own.
    void BuildMeshes(CompressedSequenceImpl& record, const InMemorySequence& sequence)
    {
        const std::vector<EncodedFrame>& frames = sequence.frames;
        const AttributeRegistry* registry = sequence.attributeRegistry.get();
        // Null marks a frame without a mesh, and in the second list a frame without a dynamic
        // part. Both lists keep one entry per frame, so the host can index them by frame.
        record.meshPointers.assign(frames.size(), nullptr);
        record.dynamicPartPointers.assign(frames.size(), nullptr);
        record.meshSources.resize(frames.size());
        record.numbers.resize(frames.size());
        // Keyed by the address of the encoded mesh, so two equal meshes in separate objects still
        // get two records. The addresses hold during the loop because the sequence is not changed.
        std::unordered_map<const OrvaloMesh*, const CompressedMesh*> built;
        for (size_t f = 0; f < frames.size(); ++f) {
            const EncodedFrame& frame = frames[f];
            // Without a stored source index a frame is its own source. This and the frame number
            // are set before the mesh test, so frames without a mesh have them too.
            record.meshSources[f] = f < sequence.meshSourceIndices.size()
                ? static_cast<uint32_t>(sequence.meshSourceIndices[f])
                : static_cast<uint32_t>(f);
            record.numbers[f] = frame.frameNumber;
            if (FrameHasNoMesh(frame))
                continue;
            // The null is a placeholder for a mesh met for the first time and is replaced at once
            // below. If frames 0 and 2 share a mesh and frame 1 has another, two records are built
            // and frames 0 and 2 get the same pointer.
            auto [entry, added] = built.try_emplace(frame.mesh.get(), nullptr);
            if (added) {
                record.distinctMeshes.push_back(BuildCompressedMesh(*frame.mesh, registry));
                // The raw pointer outlives growth of distinctMeshes, which moves the owning
                // pointers and not the meshes.
                entry->second = record.distinctMeshes.back().get();
            }
            record.meshPointers[f] = entry->second;
            if (!FrameHasMeshData(frame))
                continue;
            auto part = std::make_unique<CompressedDynamicPartImpl>();
            part->ownMesh = BuildCompressedMesh(*frame.dynamicMesh, registry);
            part->changedMeshletMask = frame.dynamicMeshletMask;
            part->componentMap.reserve(frame.dynamicComponentMapping.size());
            // The record shows signed indices: 0xFFFFFFFF arrives there as -1.
            for (const uint32_t index : frame.dynamicComponentMapping)
                part->componentMap.push_back(static_cast<int32_t>(index));
            part->mesh = part->ownMesh.get();
            // The spans point into vectors of the part itself. The part lives on the heap, so
            // handing its unique_ptr to the record below does not disturb them.
            SetSpan(part->changedMeshletMask, part->changedMeshletMaskBegin, part->changedMeshletMaskEnd);
            SetSpan(part->componentMap, part->componentMapBegin, part->componentMapEnd);
            // Has to come before the move, after which part is null.
            record.dynamicPartPointers[f] = part.get();
            record.ownedDynamicParts.push_back(std::move(part));
        }
        record.meshes = FirstOrNull(record.meshPointers);
        record.dynamicParts = FirstOrNull(record.dynamicPartPointers);
        record.meshSourceIndices = FirstOrNull(record.meshSources);
        record.frameNumbers = FirstOrNull(record.numbers);
    }

} // namespace

// The braces after the base value-initialize the public fields, so its spans and mesh pointer
// start as null; without them plain fields would be left uninitialized.
CompressedDynamicPartImpl::CompressedDynamicPartImpl()
    : CompressedDynamicPart {}
{
}

CompressedSequenceImpl::CompressedSequenceImpl()
    : CompressedSequence {}
{
    // The base starts out zeroed, so the playback default is set separately.
    // BuildCompressedSequence replaces it with the sequence's own.
    playbackInfo = { 30, 1, 1 };
}

// The attribute types are collected first, because the attribute records, the constant mask and
// the geometry masks all depend on that one list. The parts that follow fill separate fields of
// the record and leave null what the sequence does not have.
std::unique_ptr<CompressedSequenceImpl> BuildCompressedSequence(const InMemorySequence& sequence)
{
    auto record = std::make_unique<CompressedSequenceImpl>();
    const bool sharesFirstMesh = SharesFirstFrameMesh(sequence);
    record->frameCount = static_cast<uint32_t>(sequence.frames.size());
    record->sharedTopology = sharesFirstMesh ? 1 : 0;
    record->playbackInfo = sequence.playbackInfo;

    const std::array<uint32_t, kAttributeTypeCount> counts = MeshComponentCounts(sequence.frames);
    // In ascending order of type; a type's place in this list is the index of its attribute record
    // and of its name.
    std::vector<uint32_t> types;
    for (uint32_t type = 0; type < kAttributeTypeCount; ++type) {
        if (counts[type] != 0)
            types.push_back(type);
    }
    const uint32_t geometryCount = static_cast<uint32_t>(sequence.geometryNames.size());
    // Without geometries there are no rows to hold values, so the layout is not shown either.
    const bool showLayout = geometryCount > 0 && CountGeometryComponents(sequence.geometryAttributeLayout) > 0;
    BuildAttributes(*record, sequence, types, counts, showLayout);
    // Attributes count as constant relative to a mesh shared by the frames, so the mask is 0 when
    // they do not share the first one.
    record->constantAttributeMask
        = sharesFirstMesh ? TypeMaskToAttributeMask(sequence.constantAttributeMask, types) : uint64_t(0);

    CopyNames(sequence.geometryNames, record->geometryNameStrings, record->geometryNamePointers,
        record->geometryNamesBegin, record->geometryNamesEnd);
    record->partRecords.reserve(sequence.parts.size());
    for (const auto& [geometry, material] : sequence.parts)
        record->partRecords.push_back({ geometry, material });
    SetSpan(record->partRecords, record->partsBegin, record->partsEnd);
    // Skipped without geometries, which leaves frameGeometries null and the value stores empty.
    if (geometryCount > 0)
        BuildGeometries(*record, sequence, types, geometryCount);

    CopyNames(sequence.socketNames, record->socketNameStrings, record->socketNamePointers, record->socketNamesBegin,
        record->socketNamesEnd);
    BuildSockets(*record, sequence);
    BuildMetadata(*record, sequence);
    BuildMeshes(*record, sequence);
    CopyNames(sequence.materialNames, record->materialNameStrings, record->materialNamePointers,
        record->materialNamesBegin, record->materialNamesEnd);
    return record;
}

} // namespace Orvalo::QRV::Compression
