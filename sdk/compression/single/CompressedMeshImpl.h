// A compressed mesh as one allocation: the public CompressedMesh record the host reads,
// followed by the private part that owns every array the record spans, and the two ways
// of building one from an encoded mesh.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/topology/MeshletRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AttributeRegistry;

namespace Orvalo::QRV::Compression {

// Per meshlet, the indices of its triangles in the triangle list it was encoded from.
using MeshletTriangleLists = std::vector<std::vector<uint32_t>>;

// The public record is the base, so a CompressedMesh* handed to the host converts back to
// its CompressedMeshImpl. Immutable once built.
struct CompressedMeshImpl final : CompressedMesh {
    // Zero counts, empty spans, an empty box.
    CompressedMeshImpl();
    CompressedMeshImpl(const CompressedMeshImpl&) = delete;
    CompressedMeshImpl& operator=(const CompressedMeshImpl&) = delete;

    struct ComponentArrays {
        std::vector<uint32_t> stream;
        std::vector<uint32_t> decodeTree;
        std::vector<uint32_t> meshletBits;
    };

    std::vector<uint32_t> topologyStream;
    std::vector<uint32_t> topologyDecodeTree;
    std::vector<uint32_t> topologyMeshletBits;
    std::vector<ComponentArrays> components;
    std::vector<CompressedComponentStream> componentRecords;
    std::vector<uint32_t> meshletFirstValues;
    std::vector<uint32_t> meshletFirstTriangles;
    std::vector<ComponentStats> stats;
    std::vector<uint32_t> types;
    std::vector<uint32_t> dataTypes;
    std::vector<uint32_t> descriptors;
    std::vector<uint32_t> partIds;
    // Kept only by a mesh compressed on its own without a given partition: what a later
    // compression of the same topology takes over.
    MeshletTriangleLists partition;
    std::vector<MeshletRecord> meshletRecords;
    std::vector<std::string> names;
    std::vector<const char*> namePointers;
};

// What hosts see of an attribute type: every custom type (7 and 10 to 63) as CUSTOM.
uint32_t PublicAttributeType(uint32_t type);

// The name hosts see for an attribute type: the registry's where it names the type, else
// the file format's.
const char* PublicAttributeName(const AttributeRegistry* registry, uint32_t type);

// Takes the encoded mesh over: its arrays, kept partition and kept meshlet records move
// into the record. Component names come from the registry where it names a type.
std::unique_ptr<CompressedMeshImpl> BuildCompressedMesh(OrvaloMesh&& encoded, const AttributeRegistry* registry);

// Copies every array of a mesh that stays shared (a sequence's frames hold it); the
// partition and the meshlet records stay empty.
std::unique_ptr<CompressedMeshImpl> BuildCompressedMesh(const OrvaloMesh& encoded, const AttributeRegistry* registry);

} // namespace Orvalo::QRV::Compression
