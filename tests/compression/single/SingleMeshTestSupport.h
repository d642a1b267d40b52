// Meshes as a host hands them to the single-mesh exports, the calls with their outcomes,
// and a compressed mesh record turned back into a mesh the codec decodes, so that round
// trips go through nothing but what the record shows.
#pragma once

#include "../CompressorTestSupport.h"
#include "OrvaloQRVSDK.h"
#include "codec/entropy/HuffmanCodes.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "compression/single/CompressedMeshImpl.h"
#include "support/MeshFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace OrvaloQRVTest {

using Orvalo::QRV::AttributeDesc;
using Orvalo::QRV::CompressedMesh;
using Orvalo::QRV::MeshData;
using Orvalo::QRV::MeshletPartition;
using Orvalo::QRV::Compression::CompressedMeshImpl;

// Owns the arrays; MakeView() points a MeshData at them.
struct HostMesh {
    struct Attribute {
        uint32_t type = ORVALO_QRV_ATTRIBUTE_POSITION;
        uint32_t components = 3;
        std::string name; // for CUSTOM; empty: a null name
        uint32_t dataType = ORVALO_QRV_DATA_FLOAT32;
        std::vector<float> floats;
        std::vector<int32_t> ints;
    };

    std::vector<uint32_t> indices;
    std::vector<uint32_t> materialIds;
    std::vector<Attribute> attributes;

    Attribute& Add(uint32_t type, uint32_t components, std::vector<float> values, std::string name = {})
    {
        attributes.push_back({ type, components, std::move(name), ORVALO_QRV_DATA_FLOAT32, std::move(values), {} });
        return attributes.back();
    }
    Attribute& AddInt(std::string name, uint32_t components, std::vector<int32_t> values)
    {
        attributes.push_back(
            { ORVALO_QRV_ATTRIBUTE_CUSTOM, components, std::move(name), ORVALO_QRV_DATA_INT32, {}, std::move(values) });
        return attributes.back();
    }

    size_t TriangleCount() const { return indices.size() / 3; }

    // A host's records over the arrays: a descriptor list of its own, so that calls on
    // several threads may view one mesh at once.
    struct View {
        std::vector<AttributeDesc> descriptors;
        MeshData mesh;
    };

    View MakeView() const
    {
        View view;
        for (const Attribute& attribute : attributes) {
            AttributeDesc desc {};
            desc.type = attribute.type;
            desc.components = attribute.components;
            desc.name = attribute.name.empty() ? nullptr : attribute.name.c_str();
            desc.dataType = attribute.dataType;
            if (attribute.dataType == ORVALO_QRV_DATA_INT32) {
                desc.intDataBegin = attribute.ints.data();
                desc.intDataEnd = attribute.ints.data() + attribute.ints.size();
            } else {
                desc.dataBegin = attribute.floats.data();
                desc.dataEnd = attribute.floats.data() + attribute.floats.size();
            }
            view.descriptors.push_back(desc);
        }
        MeshData& mesh = view.mesh;
        mesh.indicesBegin = indices.data();
        mesh.indicesEnd = indices.data() + indices.size();
        mesh.attributesBegin = view.descriptors.data();
        mesh.attributesEnd = view.descriptors.data() + view.descriptors.size();
        mesh.materialIdsBegin = materialIds.data();
        mesh.materialIdsEnd = materialIds.data() + materialIds.size();
        return view;
    }
};

struct GridOptions {
    uint32_t size = 8; // quads per side
    bool normal = true;
    bool texcoord = true;
    // Triangles of quad rows at or past this row get material 1.
    uint32_t secondMaterialRow = ~0u;
    // Added to every z, so that one topology gets other values.
    float lift = 0.0f;
};

// A size x size grid of quads, two triangles each, every vertex used once per position.
inline HostMesh GridMesh(const GridOptions& options = {})
{
    const uint32_t n = options.size;
    const uint32_t side = n + 1;
    HostMesh mesh;
    std::vector<float> positions, normals, texcoords;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            positions.insert(positions.end(),
                { float(x), float(y), 0.25f * float((x * 7 + y * 3) % 5) + options.lift * float(x + y) });
            const float nx = 0.1f * float(x % 3);
            const float length = std::sqrt(nx * nx + 1.0f);
            normals.insert(normals.end(), { nx / length, 0.0f, 1.0f / length });
            texcoords.insert(texcoords.end(), { float(x) / float(n), float(y) / float(n) });
        }
    }
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t v = y * side + x;
            mesh.indices.insert(mesh.indices.end(), { v, v + 1, v + side, v + 1, v + side + 1, v + side });
            const uint32_t material = y >= options.secondMaterialRow ? 1 : 0;
            mesh.materialIds.insert(mesh.materialIds.end(), { material, material });
        }
    }
    mesh.Add(ORVALO_QRV_ATTRIBUTE_POSITION, 3, std::move(positions));
    if (options.normal)
        mesh.Add(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, std::move(normals));
    if (options.texcoord)
        mesh.Add(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, std::move(texcoords));
    return mesh;
}

// A mesh file of the shared data with its normals and texture coordinates; material ids
// in bands of triangles, so that there are several parts.
inline HostMesh FileMesh(const std::string& file)
{
    const Orvalo::TestSupport::LoadedMesh loaded
        = Orvalo::TestSupport::LoadMeshFile(std::string(ORVALO_QRV_SHARED_DIR) + "/data/meshes/" + file);
    EXPECT_EQ(loaded.error, "") << file;
    HostMesh mesh;
    for (size_t t = 0; t < loaded.triangles.size(); ++t) {
        mesh.indices.insert(mesh.indices.end(), loaded.triangles[t].begin(), loaded.triangles[t].end());
        mesh.materialIds.push_back(uint32_t((t / 500) % 3));
    }
    mesh.Add(ORVALO_QRV_ATTRIBUTE_POSITION, 3, loaded.positions);
    if (!loaded.normals.empty())
        mesh.Add(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, loaded.normals);
    if (!loaded.texcoords.empty())
        mesh.Add(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, loaded.texcoords);
    return mesh;
}

// A test's own settings: meshlet sizes that cut even small grids into several meshlets.
inline CompressionSettings SmallMeshlets(bool optimizeMesh = true)
{
    CompressionSettings settings;
    settings.minMeshletSize = 8;
    settings.targetMeshletSize = 16;
    settings.maxMeshletSize = 32;
    settings.optimizeMesh = optimizeMesh;
    return settings;
}

// Frees the mesh when the test ends.
struct MeshRelease {
    void operator()(CompressedMesh* mesh) const { Orvalo_QRV_Compression_ReleaseCompressedMesh(mesh); }
};
using CompressedMeshPtr = std::unique_ptr<CompressedMesh, MeshRelease>;

struct PartitionRelease {
    void operator()(MeshletPartition* partition) const { Orvalo_QRV_Compression_ReleaseMeshletPartition(partition); }
};
using PartitionPtr = std::unique_ptr<MeshletPartition, PartitionRelease>;

struct Compressed {
    Outcome outcome;
    CompressedMeshPtr mesh;
    // Whether the call left the caller's output pointer as it was.
    bool outputUntouched = false;
};

// Orvalo_QRV_Compression_CompressMeshWithMeshlets (or CompressMesh without either).
inline Compressed Compress(const HostMesh& host, const CompressionSettings& settings,
    const MeshletPartition* partition = nullptr, const CompressedMesh* topology = nullptr)
{
    CompressedMesh* const sentinel = reinterpret_cast<CompressedMesh*>(uintptr_t(0x6B6B6B6B));
    CompressedMesh* out = sentinel;
    Error* error = StaleError();
    const HostMesh::View view = host.MakeView();
    const ResultCode code = partition == nullptr && topology == nullptr
        ? Orvalo_QRV_Compression_CompressMesh(&view.mesh, &settings, &out, &error)
        : Orvalo_QRV_Compression_CompressMeshWithMeshlets(&view.mesh, &settings, partition, topology, &out, &error);
    Compressed result;
    result.outcome = TakeOutcome(code, error);
    result.outputUntouched = out == sentinel;
    if (out != sentinel)
        result.mesh.reset(out);
    return result;
}

inline PartitionPtr PartitionOf(const CompressedMesh& mesh)
{
    MeshletPartition* partition = nullptr;
    EXPECT_EQ(Orvalo_QRV_Compression_GetMeshletPartition(&mesh, &partition, nullptr), ResultCode::Success);
    return PartitionPtr(partition);
}

inline const CompressedMeshImpl& Impl(const CompressedMesh& mesh)
{
    return static_cast<const CompressedMeshImpl&>(mesh);
}

template <typename T> std::vector<T> ToVector(const T* begin, const T* end) { return std::vector<T>(begin, end); }

// The codec's mesh rebuilt from the record alone, as a host-side decoder would: streams,
// decode trees (each table's nodes run to the next table's start), start bits,
// statistics, descriptors and part ids. The prediction mode is the caller's setting.
inline std::unique_ptr<OrvaloMesh> MeshFromRecord(const CompressedMesh& record, bool predictFromPreviousVertex)
{
    using Orvalo::QRV::Encoding::ComponentStreams;
    using Orvalo::QRV::Encoding::HuffmanStreamSet;
    using Orvalo::QRV::Encoding::TopologyStreams;
    const auto fill = [](HuffmanStreamSet& set, const uint32_t* streamBegin, const uint32_t* streamEnd,
                          const uint32_t* treeBegin, const uint32_t* treeEnd) {
        set.bitstream.assign(streamBegin, streamEnd);
        set.decodeTree.assign(treeBegin, treeEnd);
        const uint32_t tables = set.TableCount();
        set.nodeCounts.assign(tables, 0);
        for (uint32_t t = 0; t < tables && t < set.decodeTree.size(); ++t) {
            const size_t next = t + 1 < tables ? set.decodeTree[t + 1] : set.decodeTree.size();
            set.nodeCounts[t] = uint32_t(next - set.decodeTree[t]);
        }
        set.lookupTables = Orvalo::QRV::Encoding::BuildLookupTables(set.decodeTree, set.nodeCounts, tables);
    };
    TopologyStreams topology;
    fill(topology, record.topologyStreamBegin, record.topologyStreamEnd, record.topologyDecodeTreeBegin,
        record.topologyDecodeTreeEnd);
    std::vector<ComponentStreams> components(record.componentCount);
    std::vector<std::vector<uint32_t>> startBits(record.componentCount);
    for (uint32_t c = 0; c < record.componentCount; ++c) {
        const Orvalo::QRV::CompressedComponentStream& stream = record.componentStreams[c];
        fill(components[c], stream.streamBegin, stream.streamEnd, stream.decodeTreeBegin, stream.decodeTreeEnd);
        startBits[c] = ToVector(stream.meshletBitsBegin, stream.meshletBitsEnd);
    }
    const MeshBounds bounds = { record.boundsMin[0], record.boundsMin[1], record.boundsMin[2], record.boundsMax[0],
        record.boundsMax[1], record.boundsMax[2] };
    std::unique_ptr<OrvaloMesh> mesh = AssembleOrvaloMesh(std::move(topology), std::move(components),
        ToVector(record.topologyMeshletBitsBegin, record.topologyMeshletBitsEnd), std::move(startBits),
        ToVector(record.componentStatsBegin, record.componentStatsEnd),
        ToVector(record.componentTypesBegin, record.componentTypesEnd),
        ToVector(record.componentDataTypesBegin, record.componentDataTypesEnd), record.meshletCount,
        record.triangleCount, record.vertexCount, record.componentCount, bounds,
        ToVector(record.meshletDescriptorsBegin, record.meshletDescriptorsEnd), predictFromPreviousVertex);
    mesh->meshletPartIds = ToVector(record.meshletPartIdsBegin, record.meshletPartIdsEnd);
    return mesh;
}

struct DecodedRecord {
    std::vector<uint32_t> triangles;
    std::vector<std::vector<uint32_t>> components; // per component, one word per vertex
};

inline DecodedRecord DecodeRecord(const CompressedMesh& record, bool predictFromPreviousVertex)
{
    const std::unique_ptr<OrvaloMesh> mesh = MeshFromRecord(record, predictFromPreviousVertex);
    DecodedRecord decoded;
    decoded.triangles.assign(size_t(record.triangleCount) * 3, ~0u);
    decoded.components.assign(record.componentCount, std::vector<uint32_t>(record.vertexCount, 0));
    std::vector<Orvalo::QRV::ComponentOutput> outputs;
    for (std::vector<uint32_t>& values : decoded.components)
        outputs.push_back({ values.data(), 1 });
    std::string message;
    EXPECT_EQ(Orvalo::QRV::DecodeMesh(*mesh, nullptr, {}, {}, decoded.triangles.data(), outputs, -1, message),
        ResultCode::Success)
        << message;
    return decoded;
}

// Half the distance between neighbouring points of the component's grid, with room for
// a few units in the last place of the values' magnitude that dequantisation rounds away.
inline float Tolerance(const Orvalo::QRV::ComponentStats& stats)
{
    const float step = (stats.max - stats.min) / float((uint64_t(1) << uint32_t(stats.bits)) - 1);
    const float magnitude = std::max(std::fabs(stats.min), std::fabs(stats.max));
    return step * 0.5f * 1.001f + magnitude * 5e-7f + 1e-6f;
}

inline float AsFloat(uint32_t word)
{
    float value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

} // namespace OrvaloQRVTest
