// Compressed mesh records built from encoded meshes, by move or by copy.
#include "compression/single/CompressedMeshImpl.h"

#include "codec/values/AttributeRegistry.h"
#include "codec/values/AttributeVocabulary.h"
#include "file/writing/SequenceFileWriter.h"

#include <utility>

namespace Orvalo::QRV::Compression {
namespace {

    // Turns an encoded mesh into the record a host reads, whose public pointers all refer to
    // arrays the record itself owns. Both BuildCompressedMesh overloads allocate the record, let
    // TakeArrays fill its arrays by move or by copy, and then call Finish for the counts, box,
    // names and spans. Finish has to come last, because a span taken earlier would not cover the
    // final array. After that the arrays must not be resized or reassigned.
    template <typename T> void SetSpan(const std::vector<T>& values, const T*& begin, const T*& end)
    {
        // An empty array gives two equal pointers, which may both be null, so readers should
        // compare begin with end.
        begin = values.data();
        end = values.data() + values.size();
    }

    // Moves the arrays out of a mesh the record takes over (Mesh = OrvaloMesh) and copies
    // them out of one that stays shared (Mesh = const OrvaloMesh): std::move of a const
    // array yields a const rvalue, which copy assignment takes.
    template <typename Mesh> void TakeArrays(CompressedMeshImpl& record, Mesh& mesh)
    {
        record.topologyStream = std::move(mesh.topology.bitstream);
        record.topologyDecodeTree = std::move(mesh.topology.decodeTree);
        record.topologyMeshletBits = std::move(mesh.topologyStartBits);
        // The outer list of component streams is not moved, only the arrays inside its elements,
        // so its size can still be read here and its elements visited in the loop.
        record.components.resize(mesh.componentStreams.size());
        for (size_t c = 0; c < record.components.size(); ++c) {
            CompressedMeshImpl::ComponentArrays& arrays = record.components[c];
            arrays.stream = std::move(mesh.componentStreams[c].bitstream);
            arrays.decodeTree = std::move(mesh.componentStreams[c].decodeTree);
            // The mesh may hold fewer start-bit lists than streams; a component without one keeps
            // an empty array and so gets an empty span.
            if (c < mesh.componentStartBits.size())
                arrays.meshletBits = std::move(mesh.componentStartBits[c]);
        }
        record.meshletFirstValues = std::move(mesh.meshletFirstValue);
        record.meshletFirstTriangles = std::move(mesh.meshletFirstTriangle);
        record.stats = std::move(mesh.componentStats);
        record.dataTypes = std::move(mesh.componentDataTypes);
        record.descriptors = std::move(mesh.meshletDescriptors);
        record.partIds = std::move(mesh.meshletPartIds);
    }

    // Counts, box, types and names from the mesh, then every span onto the record's arrays.
    void Finish(CompressedMeshImpl& record, const OrvaloMesh& mesh, const AttributeRegistry* registry)
    {
        record.meshletCount = mesh.meshletCount;
        record.triangleCount = mesh.triangleCount;
        record.vertexCount = mesh.vertexCount;
        record.stripReferenceGroups = mesh.stripReferenceWords;
        record.componentCount = mesh.componentCount;
        record.valueCount = mesh.valueCount;
        // The mesh keeps its box as six values, the three minimums before the three maximums: for
        // k = 1 the minimum is bounds[1] and the maximum bounds[4].
        for (int k = 0; k < 3; ++k) {
            record.boundsMin[k] = mesh.bounds[size_t(k)];
            record.boundsMax[k] = mesh.bounds[size_t(k) + 3];
        }

        // TakeArrays leaves componentTypes alone, so it is still filled after a move. Types and
        // names are appended together, which keeps entry i of both on the same component.
        record.types.reserve(mesh.componentTypes.size());
        record.names.reserve(mesh.componentTypes.size());
        for (const uint32_t type : mesh.componentTypes) {
            record.types.push_back(PublicAttributeType(type));
            // The text is copied into a string of the record, so the name pointers do not depend
            // on the registry staying alive.
            record.names.emplace_back(PublicAttributeName(registry, type));
        }
        // Only now, with every string in place: a string that moves may move its characters.
        record.namePointers.reserve(record.names.size());
        for (const std::string& name : record.names)
            record.namePointers.push_back(name.c_str());

        // Sized once before its address is published below; growing it later could move the
        // records and leave componentStreams dangling.
        record.componentRecords.resize(record.components.size());
        for (size_t c = 0; c < record.components.size(); ++c) {
            const CompressedMeshImpl::ComponentArrays& arrays = record.components[c];
            CompressedComponentStream& stream = record.componentRecords[c];
            SetSpan(arrays.stream, stream.streamBegin, stream.streamEnd);
            SetSpan(arrays.decodeTree, stream.decodeTreeBegin, stream.decodeTreeEnd);
            SetSpan(arrays.meshletBits, stream.meshletBitsBegin, stream.meshletBitsEnd);
        }
        SetSpan(record.topologyStream, record.topologyStreamBegin, record.topologyStreamEnd);
        SetSpan(record.topologyDecodeTree, record.topologyDecodeTreeBegin, record.topologyDecodeTreeEnd);
        SetSpan(record.topologyMeshletBits, record.topologyMeshletBitsBegin, record.topologyMeshletBitsEnd);
        // Published as a start pointer alone, unlike the begin and end pairs around it.
        record.componentStreams = record.componentRecords.data();
        SetSpan(record.meshletFirstValues, record.meshletFirstValueBegin, record.meshletFirstValueEnd);
        SetSpan(record.meshletFirstTriangles, record.meshletFirstTriangleBegin, record.meshletFirstTriangleEnd);
        SetSpan(record.stats, record.componentStatsBegin, record.componentStatsEnd);
        SetSpan(record.types, record.componentTypesBegin, record.componentTypesEnd);
        SetSpan(record.namePointers, record.componentNamesBegin, record.componentNamesEnd);
        SetSpan(record.dataTypes, record.componentDataTypesBegin, record.componentDataTypesEnd);
        SetSpan(record.descriptors, record.meshletDescriptorsBegin, record.meshletDescriptorsEnd);
        SetSpan(record.partIds, record.meshletPartIdsBegin, record.meshletPartIdsEnd);
    }

} // namespace

// Hosts see every custom attribute as CUSTOM and tell them apart by name.
uint32_t PublicAttributeType(uint32_t type)
{
    // Types 12 and 13, for example, both come out as CUSTOM, while a type below the built-in count
    // passes through unchanged.
    return type >= kBuiltInAttributeTypeCount ? ORVALO_QRV_ATTRIBUTE_CUSTOM : type;
}

const char* PublicAttributeName(const AttributeRegistry* registry, uint32_t type)
{
    // Takes the internal type, not the result of PublicAttributeType, which would give different
    // custom attributes the same number. Both a missing registry and a type it does not name fall
    // through to the file format's name.
    const char* name = registry != nullptr ? registry->TypeName(type) : nullptr;
    return name != nullptr ? name : OrvaloQRVFile::AttributeName(type);
}

CompressedMeshImpl::CompressedMeshImpl()
    : CompressedMesh {}
{
    // The base is zeroed first, which would leave a box holding just the origin; the empty box
    // replaces it until Finish writes the real one.
    for (int k = 0; k < 3; ++k) {
        boundsMin[k] = kEmptyMeshBounds[size_t(k)];
        boundsMax[k] = kEmptyMeshBounds[size_t(k) + 3];
    }
}

std::unique_ptr<CompressedMeshImpl> BuildCompressedMesh(OrvaloMesh&& encoded, const AttributeRegistry* registry)
{
    // The record lives on the heap and cannot be copied, so handing over the unique_ptr leaves its
    // address and its spans valid.
    auto record = std::make_unique<CompressedMeshImpl>();
    TakeArrays(*record, encoded);
    // Only this overload fills these two. The encoded mesh gives them up, so it can no longer
    // serve as an anchor whose partition is reused.
    record->partition = std::move(encoded.keptTriangleLists);
    record->meshletRecords = std::move(encoded.keptMeshletRecords);
    // Counts, types and bounds are read from what moving leaves in place.
    Finish(*record, encoded, registry);
    return record;
}

std::unique_ptr<CompressedMeshImpl> BuildCompressedMesh(const OrvaloMesh& encoded, const AttributeRegistry* registry)
{
    auto record = std::make_unique<CompressedMeshImpl>();
    // The const argument makes each move in TakeArrays a copy, so frames still holding this mesh
    // keep their data.
    TakeArrays<const OrvaloMesh>(*record, encoded);
    Finish(*record, encoded, registry);
    return record;
}

} // namespace Orvalo::QRV::Compression
