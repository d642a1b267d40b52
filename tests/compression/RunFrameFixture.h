// Frames of one run for the tests of encoding against a run anchor: a grid mesh built as a
// raw frame and prepared, its anchor encoded with kept meshlets, and the mesh decoded back
// into the frame's own vertex numbering.
#pragma once

#include "OrvaloQRVSDK.h"
#include "RawFrameFixture.h"
#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "compression/engine/RawFrame.h"
#include "compression/intake/FrameGeometry.h"
#include "compression/preparation/FramePreparation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace OrvaloQRVTest {

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;

inline constexpr uint64_t TypeBit(uint32_t type) { return uint64_t(1) << type; }

struct GridFrameOptions {
    uint32_t size = 16; // quads per side
    bool color = false; // a 4-component COLOR, red and green in [0.25, 0.75]
    bool intCustom = false; // a 1-component int32 custom attribute
    // Triangles of quad rows at or past this row get part 1; all part 0 by default.
    uint32_t secondPartRow = ~0u;
};

// A size x size grid of quads, two triangles each, with POSITION, a 3-component NORMAL,
// TEXCOORD and the optional attributes; every vertex is used. Part ids are given; part
// masks are empty (every part carries every attribute).
inline RawFrame GridFrame(const GridFrameOptions& options = {})
{
    const uint32_t n = options.size;
    const uint32_t side = n + 1;
    RawFrame frame;
    std::vector<float> positions, normals, texcoords, colors, custom;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            positions.insert(positions.end(), { float(x), float(y), 0.25f * float((x * 7 + y * 3) % 5) });
            const float nx = 0.1f * float(x % 3);
            const float length = std::sqrt(nx * nx + 1.0f);
            normals.insert(normals.end(), { nx / length, 0.0f, 1.0f / length });
            texcoords.insert(texcoords.end(), { float(x) / float(n), float(y) / float(n) });
            colors.insert(
                colors.end(), { 0.25f + 0.5f * float(x) / float(n), 0.75f - 0.5f * float(y) / float(n), 0.5f, 1.0f });
            const int32_t value = int32_t(x * 3 + y);
            float bits;
            std::memcpy(&bits, &value, sizeof(bits));
            custom.push_back(bits);
        }
    }
    for (uint32_t y = 0; y < n; ++y) {
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t v = y * side + x;
            frame.triangles.push_back({ v, v + 1, v + side });
            frame.triangles.push_back({ v + 1, v + side + 1, v + side });
            const uint32_t part = y >= options.secondPartRow ? 1 : 0;
            frame.triangleParts.insert(frame.triangleParts.end(), { part, part });
        }
    }
    const auto add = [&](uint32_t type, uint32_t components, std::vector<float>& values,
                         uint32_t dataType = ORVALO_QRV_DATA_FLOAT32) {
        Orvalo::QRV::Compression::Testing::AddAttribute(frame, type, components, std::move(values), dataType);
    };
    add(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions);
    add(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, normals);
    add(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, texcoords);
    if (options.color)
        add(ORVALO_QRV_ATTRIBUTE_COLOR, 4, colors);
    if (options.intCustom)
        add(ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, custom, ORVALO_QRV_DATA_INT32);
    RepointAttributeData(frame);
    return frame;
}

// The frame as a worker prepares it before encoding (normals become octahedral pairs).
inline RawFrame Prepared(RawFrame frame, const CompressionSettings& settings = {})
{
    RepointAttributeData(frame);
    std::string error;
    EXPECT_EQ(PrepareFrame(frame, settings, nullptr, nullptr, nullptr, error), ResultCode::Success) << error;
    return frame;
}

// A copy whose descriptors point into its own arrays.
inline RawFrame Copy(const RawFrame& frame)
{
    RawFrame copy = frame;
    RepointAttributeData(copy);
    return copy;
}

// The anchor as a run with followers encodes it: on its own, keeping its meshlets.
inline std::shared_ptr<OrvaloMesh> EncodeAnchor(const RawFrame& frame, const CompressionSettings& settings = {})
{
    auto mesh = std::make_shared<OrvaloMesh>();
    MeshletReuseInfo reuse;
    reuse.keepTopology = true;
    EncodeMesh(*mesh, frame.triangles, frame.attributes, frame.triangleParts, settings, reuse,
        FrameComponentGrids(frame, settings), frame.partAttributeMasks);
    EXPECT_EQ(mesh->error, "");
    EXPECT_EQ(mesh->keptTriangleLists.size(), mesh->meshletCount);
    return mesh;
}

inline float Value(const RawFrame& frame, size_t attribute, uint32_t vertex, uint32_t component)
{
    return frame.attributeData[attribute][size_t(vertex) * frame.attributes[attribute].components + component];
}

inline void SetValue(RawFrame& frame, size_t attribute, uint32_t vertex, uint32_t component, float value)
{
    frame.attributeData[attribute][size_t(vertex) * frame.attributes[attribute].components + component] = value;
}

// The meshlets whose kept triangle lists use the vertex, ascending.
inline std::vector<uint32_t> MeshletsUsing(const OrvaloMesh& mesh, const RawFrame& frame, uint32_t vertex)
{
    std::vector<uint32_t> meshlets;
    for (uint32_t m = 0; m < mesh.keptTriangleLists.size(); ++m) {
        for (const uint32_t t : mesh.keptTriangleLists[m]) {
            const Triangle& triangle = frame.triangles[t];
            if (triangle[0] == vertex || triangle[1] == vertex || triangle[2] == vertex) {
                meshlets.push_back(m);
                break;
            }
        }
    }
    return meshlets;
}

// Per decoded vertex (meshlet after meshlet, in strip numbering) the frame vertex it holds
// and its meshlet, from the kept partition and records of the mesh the frame's topology was
// encoded with.
struct DecodedVertexSources {
    std::vector<uint32_t> vertex;
    std::vector<uint32_t> meshlet;

    DecodedVertexSources(const OrvaloMesh& mesh, const RawFrame& frame)
    {
        for (uint32_t m = 0; m < mesh.keptTriangleLists.size(); ++m) {
            const MeshletRecord& record = mesh.keptMeshletRecords[m];
            std::vector<uint32_t> firstUse;
            std::set<uint32_t> seen;
            for (const uint32_t t : mesh.keptTriangleLists[m]) {
                for (const uint32_t v : frame.triangles[t]) {
                    if (seen.insert(v).second)
                        firstUse.push_back(v);
                }
            }
            const size_t first = vertex.size();
            vertex.resize(first + record.vertexCount, ~0u);
            meshlet.resize(first + record.vertexCount, m);
            for (size_t j = 0; j < firstUse.size() && j < record.localIndex.size(); ++j)
                vertex[first + size_t(record.localIndex[j])] = firstUse[j];
        }
    }
};

// Every component's decoded values, one array per component.
struct DecodedValues {
    std::vector<std::vector<uint32_t>> components;
    std::vector<uint32_t> triangles;

    explicit DecodedValues(const OrvaloMesh& mesh)
        : components(mesh.componentCount, std::vector<uint32_t>(mesh.vertexCount, 0))
        , triangles(size_t(mesh.triangleCount) * 3, 0)
    {
    }
    std::vector<ComponentOutput> Outputs()
    {
        std::vector<ComponentOutput> outputs;
        for (std::vector<uint32_t>& values : components)
            outputs.push_back({ values.data(), 1 });
        return outputs;
    }
    float Float(size_t component, size_t vertex) const
    {
        float value;
        std::memcpy(&value, &components[component][vertex], sizeof(value));
        return value;
    }
};

// The mesh decoded alone, or with a dynamic mesh applied over its selected meshlets.
inline DecodedValues Decode(const OrvaloMesh& mesh, const OrvaloMesh* dynamic = nullptr,
    const std::vector<uint32_t>& mask = {}, const std::vector<uint32_t>& mapping = {})
{
    DecodedValues decoded(mesh);
    std::vector<ComponentOutput> outputs = decoded.Outputs();
    std::string message;
    EXPECT_EQ(DecodeMesh(mesh, nullptr, {}, {}, decoded.triangles.data(), outputs, -1, message), ResultCode::Success)
        << message;
    if (dynamic != nullptr) {
        const std::vector<int32_t> signedMapping(mapping.begin(), mapping.end());
        EXPECT_EQ(DecodeMaskedMeshlets(mesh, *dynamic, mask, signedMapping, outputs, -1, message), ResultCode::Success)
            << message;
    }
    return decoded;
}

// The distance between neighbouring points of the component's grid.
inline float GridStep(const ComponentStats& stats)
{
    return (stats.max - stats.min) / float((uint64_t(1) << uint32_t(stats.bits)) - 1);
}

// Half a grid step, with room for rounding in dequantisation.
inline float HalfStep(const ComponentStats& stats) { return GridStep(stats) * 0.5f * 1.001f + 1e-6f; }

} // namespace OrvaloQRVTest
