// Test helper that codes a mesh the way the encoder's steps lay it down, one
// step at a time: quantise each attribute, cut the triangles into meshlets of
// consecutive triangles, build each meshlet's strip record, emit its topology
// and component symbols, code the stream sets and assemble the OrvaloMesh.
// It keeps what a round trip needs to check the decoder: the mesh vertex of
// every decoded vertex and the quantisation of every component.
#pragma once

#include "codec/meshlets/MeshletDescriptor.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "codec/meshlets/StreamSymbolEncoder.h"
#include "codec/topology/AdjacencyMesh.h"
#include "codec/topology/MeshletRecord.h"
#include "codec/topology/TriangleStrips.h"
#include "codec/values/Octahedral.h"
#include "codec/values/Quantization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace Orvalo::QRV::RecordTesting {

// One attribute of a test mesh: float values, or int32 values when isInt.
struct TestAttribute {
    // BuildRecordMesh treats an attribute as positions only when it comes first in the mesh and
    // its type is 0.
    uint32_t type = 0;
    uint32_t components = 1;
    uint32_t bits = 12; // float attributes only
    bool isInt = false;
    // Values are interleaved per vertex, so this holds the vertex count times components entries.
    // It stays empty for an int attribute, whose values go in ints in the same layout.
    std::vector<float> floats;
    std::vector<int32_t> ints;
};

// Attribute values are indexed by the vertex ids used in triangles, so every attribute needs data
// for all vertexCount vertices.
struct TestMesh {
    std::vector<Triangle> triangles;
    uint32_t vertexCount = 0;
    std::vector<TestAttribute> attributes;
};

// One quantised component, in mesh vertex order.
struct TestComponent {
    uint32_t type = 0;
    // 0 marks float and 1 marks int32. The decoder's kIntDataType relies on the same 1.
    uint32_t dataType = 0;
    ComponentStats stats;
    std::vector<uint32_t> values;
};

// Flattens the attributes into one list of scalar components, in attribute order. An attribute of
// three components followed by one of two gives components 0 to 2 and 3 to 4, and the streams,
// statistics and masks use these same indices.
inline std::vector<TestComponent> QuantizeTestMesh(const TestMesh& mesh)
{
    std::vector<TestComponent> result;
    for (const TestAttribute& attribute : mesh.attributes) {
        AttributeDesc desc {};
        desc.type = attribute.type;
        desc.components = attribute.components;
        desc.dataType = attribute.isInt ? 1u : 0u;
        if (attribute.isInt) {
            // The descriptor has float pointers only, so the int32 data passes through them as raw
            // bits. Both types take four bytes, which keeps the element count between begin and
            // end right.
            desc.dataBegin = reinterpret_cast<const float*>(attribute.ints.data());
            desc.dataEnd = desc.dataBegin + attribute.ints.size();
        } else {
            desc.dataBegin = attribute.floats.data();
            desc.dataEnd = desc.dataBegin + attribute.floats.size();
        }
        std::vector<QuantizedComponent> components;
        if (attribute.isInt) {
            components = ComputeIntComponents(desc, nullptr);
        } else {
            // Each component gets its own grid, all with the attribute's bit count. The int path
            // takes no grid, which is why bits has no effect there.
            std::vector<ComponentGrid> grids(attribute.components);
            for (ComponentGrid& grid : grids)
                grid.bits = attribute.bits;
            components = ComputeFloatComponents(desc, grids, nullptr);
        }
        for (QuantizedComponent& q : components) {
            TestComponent c;
            c.type = attribute.type;
            c.dataType = desc.dataType;
            c.stats = { q.min, q.max, float(q.bits) };
            // dataType and the statistics are copied out first; the values are moved because the
            // quantised list is dropped after this loop.
            c.values = std::move(q.values);
            result.push_back(std::move(c));
        }
    }
    return result;
}

// The record of one meshlet and the mesh vertex of each record-local vertex.
struct RecordMeshlet {
    std::vector<Triangle> triangles; // mesh vertex ids, as cut
    MeshletRecord record;
    std::vector<uint32_t> meshVertexOfRecord;
};

// Runs one meshlet through adjacency, edge pairing and record building, then derives which mesh
// vertex each record vertex stands for. The entries of floatComponents are indices into
// meshValues.
inline RecordMeshlet BuildRecordMeshlet(const std::vector<Triangle>& triangles,
    const std::vector<std::vector<uint32_t>>& meshValues, const std::vector<uint32_t>& floatComponents,
    uint32_t positionComponentCount, bool predictFromPreviousVertex)
{
    RecordMeshlet meshlet;
    meshlet.triangles = triangles;
    // All triangles share part 0, so the whole list counts as a single part.
    std::vector<uint32_t> parts(triangles.size(), 0);
    std::vector<uint32_t> floats = floatComponents;
    AdjacencyMesh source(triangles, meshValues, parts, std::move(floats));
    // The source mesh holds only this meshlet's triangles, so the list of chosen triangles is
    // simply 0, 1, 2 and so on.
    std::vector<uint32_t> list(triangles.size());
    for (uint32_t t = 0; t < list.size(); ++t)
        list[t] = t;
    AdjacencyMesh local;
    VertexNumbering numbering;
    BuildMeshletAdjacency(local, source, source.values, source.triangleParts, list, numbering);
    // These two fields are set before the edge and record steps, which receive local as their only
    // mesh.
    local.floatComponents = source.floatComponents;
    local.positionComponentCount = positionComponentCount;
    BuildEdgeAdjacency(local, true);
    PairOddVertices(local, 8);
    meshlet.record = BuildMeshletRecord(local, predictFromPreviousVertex);

    // Meshlet-local ids follow first use along the triangle list.
    std::vector<uint32_t> meshVertexOfLocal;
    std::set<uint32_t> seen;
    for (const Triangle& t : triangles) {
        for (uint32_t v : t) {
            // insert reports true only the first time an id is seen. Triangles (5, 7, 9) and (5,
            // 9, 2) give the list 5, 7, 9, 2, so local id 3 is mesh vertex 2.
            if (seen.insert(v).second)
                meshVertexOfLocal.push_back(v);
        }
    }
    meshlet.meshVertexOfRecord.resize(meshlet.record.vertexCount);
    // localIndex goes from local id to record vertex, so the table is filled through it. With
    // local vertices 5, 7, 9 and localIndex 2, 0, 1 the result is 7, 9, 5. The double bound keeps
    // both reads in range if the lengths differ, and a record vertex that is not reached keeps the
    // value 0.
    for (size_t i = 0; i < meshlet.record.localIndex.size() && i < meshVertexOfLocal.size(); ++i)
        meshlet.meshVertexOfRecord[size_t(meshlet.record.localIndex[i])] = meshVertexOfLocal[i];
    return meshlet;
}

struct RecordMesh {
    std::shared_ptr<const OrvaloMesh> mesh;
    std::vector<TestComponent> components;
    std::vector<RecordMeshlet> meshlets;
    // A meshlet's entries start at the sum of the vertex counts of the meshlets before it, the
    // same offset a caller passes to the decoder as firstVertex.
    std::vector<uint32_t> meshVertexOfDecoded; // per decoded vertex, in meshlet order
};

// Codes the meshlets' component values of the listed components into stream
// sets, one per component; `masks` (empty for none) gives each meshlet's
// component mask over all of `components`.
inline void CodeComponents(const std::vector<RecordMeshlet>& meshlets, const std::vector<MeshletRecord>& records,
    const std::vector<TestComponent>& components, const std::vector<uint64_t>& masks,
    std::vector<Encoding::ComponentStreams>& streams, std::vector<std::vector<uint32_t>>& startBits)
{
    // Both outputs are reset first, so whatever the caller's vectors held is discarded.
    streams.assign(components.size(), Encoding::ComponentStreams());
    startBits.assign(components.size(), {});
    for (size_t m = 0; m < meshlets.size(); ++m) {
        const MeshletRecord& record = records[m];
        // The record keeps one residual list per component. They are joined end to end in
        // component order, and the emitter receives the component index along with the joined
        // array.
        std::vector<uint32_t> residuals;
        for (const std::vector<uint32_t>& r : record.residuals)
            residuals.insert(residuals.end(), r.begin(), r.end());
        // When masks are given there must be one for each meshlet, since they are indexed by
        // meshlet number.
        const uint64_t mask = masks.empty() ? FullComponentMask(uint32_t(components.size())) : masks[m];
        // Meshlets are emitted in ascending order into the same stream set, so the markers of a
        // component follow meshlet order.
        for (uint32_t c = 0; c < components.size(); ++c)
            Encoding::EmitComponentSymbols(streams[c], components[c].stats, record, residuals.data(), c, mask);
    }
    // Coding waits until the last meshlet has been emitted, and the markers are read after it. The
    // decoder looks up a start bit as componentStartBits[component][meshlet].
    for (uint32_t c = 0; c < components.size(); ++c) {
        EXPECT_EQ(streams[c].overflow, 0u);
        EXPECT_TRUE(Encoding::EncodeComponentStreams(streams[c]));
        startBits[c] = streams[c].markerPositions[Encoding::ComponentStreams::kMarkerTable];
    }
}

// Meshlets of `trianglesPerMeshlet` consecutive triangles.
inline RecordMesh BuildRecordMesh(const TestMesh& input, uint32_t trianglesPerMeshlet, bool predictFromPreviousVertex,
    const std::vector<uint64_t>& masks = {})
{
    RecordMesh result;
    result.components = QuantizeTestMesh(input);
    std::vector<std::vector<uint32_t>> meshValues;
    std::vector<uint32_t> floatComponents;
    for (uint32_t c = 0; c < result.components.size(); ++c) {
        meshValues.push_back(result.components[c].values);
        if (result.components[c].dataType == 0)
            floatComponents.push_back(c);
    }
    // Counts the leading position components, at most three. It is 0 when there are no attributes
    // or the first one is not of type 0.
    const uint32_t positionComponentCount
        = input.attributes.empty() || input.attributes[0].type != 0 ? 0 : std::min(input.attributes[0].components, 3u);

    Encoding::TopologyStreams topology;
    std::vector<uint32_t> descriptors;
    uint32_t triangleCount = 0;
    uint32_t vertexCount = 0;
    std::vector<MeshletRecord> records;
    std::vector<ComponentStats> stats;
    for (const TestComponent& c : result.components)
        stats.push_back(c.stats);
    // trianglesPerMeshlet must be above zero or first would not advance. Ten triangles at four per
    // meshlet give meshlets of 4, 4 and 2.
    for (size_t first = 0; first < input.triangles.size(); first += trianglesPerMeshlet) {
        const size_t last = std::min(input.triangles.size(), first + trianglesPerMeshlet);
        std::vector<Triangle> triangles(input.triangles.begin() + long(first), input.triangles.begin() + long(last));
        RecordMeshlet meshlet = BuildRecordMeshlet(
            triangles, meshValues, floatComponents, positionComponentCount, predictFromPreviousVertex);
        // EXPECT is used because the fatal ASSERT macros need a function returning void. A failed
        // check is recorded and the build carries on.
        EXPECT_FALSE(meshlet.record.stripFailed);
        Encoding::EmitTopologySymbols(topology, meshlet.record);
        // Bounds and the other leading fields are passed as zeros; only the counts and statistics
        // carry real data.
        PackMeshletDescriptor(stats, descriptors, { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0, 0 },
            meshlet.record.triangleCount, meshlet.record.vertexCount, positionComponentCount);
        // Totals come from the records rather than the input mesh, since a strip may repeat a
        // vertex and a vertex used by two meshlets counts in both.
        triangleCount += meshlet.record.triangleCount;
        vertexCount += meshlet.record.vertexCount;
        result.meshVertexOfDecoded.insert(
            result.meshVertexOfDecoded.end(), meshlet.meshVertexOfRecord.begin(), meshlet.meshVertexOfRecord.end());
        // The record is copied for CodeComponents before the meshlet is moved away on the next
        // step.
        records.push_back(meshlet.record);
        result.meshlets.push_back(std::move(meshlet));
    }
    EXPECT_EQ(topology.overflow, 0u);
    EXPECT_TRUE(Encoding::EncodeTopologyStreams(topology));
    // The start bits are copied out after coding and before topology is moved into the mesh.
    std::vector<uint32_t> topologyStartBits = topology.markerPositions[Encoding::TopologyStreams::kMarkerTable];

    std::vector<Encoding::ComponentStreams> componentStreams;
    std::vector<std::vector<uint32_t>> componentStartBits;
    CodeComponents(result.meshlets, records, result.components, masks, componentStreams, componentStartBits);

    std::vector<uint32_t> types;
    std::vector<uint32_t> dataTypes;
    for (const TestComponent& c : result.components) {
        types.push_back(c.type);
        dataTypes.push_back(c.dataType);
    }
    // vertexCount here is the number of decoded vertices, which can differ from input.vertexCount.
    // The stream sets are given up to the mesh and must not be read afterwards.
    std::unique_ptr<OrvaloMesh> mesh = AssembleOrvaloMesh(std::move(topology), std::move(componentStreams),
        std::move(topologyStartBits), std::move(componentStartBits), std::move(stats), types, dataTypes,
        uint32_t(result.meshlets.size()), triangleCount, vertexCount, uint32_t(result.components.size()),
        kEmptyMeshBounds, std::move(descriptors), predictFromPreviousVertex);
    // The masks are stored while the mesh is still mutable. They must be the ones used for coding,
    // because a decoder writes zeros for a component whose bit is clear instead of reading its
    // stream.
    mesh->meshletComponentMasks = masks;
    result.mesh = std::move(mesh);
    return result;
}

// A w x h grid of vertices with two triangles per cell; positions on a gently
// curved sheet, an octahedral normal pair, a texture coordinate and an int32
// custom attribute spanning a wide range.
inline TestMesh GridMesh(uint32_t w, uint32_t h, uint32_t seed)
{
    TestMesh mesh;
    mesh.vertexCount = w * h;
    // Writing y + 1 < h instead of y < h - 1 keeps a height of 0 from wrapping to a huge bound. A
    // 3 x 2 grid has two cells and so four triangles.
    for (uint32_t y = 0; y + 1 < h; ++y) {
        for (uint32_t x = 0; x + 1 < w; ++x) {
            const uint32_t v = y * w + x;
            // Both triangles share the diagonal from v to v + w + 1. With w = 3 the first cell
            // gives (0, 1, 4) and (0, 4, 3).
            mesh.triangles.push_back({ v, v + 1, v + w + 1 });
            mesh.triangles.push_back({ v, v + w + 1, v + w });
        }
    }
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Halving the limits gives -1073741824 to 1073741823, a span of 2147483647 that still fits in
    // an int32.
    std::uniform_int_distribution<int32_t> wide(INT32_MIN / 2, INT32_MAX / 2);
    TestAttribute position { 0, 3, 14, false, {}, {} };
    TestAttribute normal { 1, 2, 12, false, {}, {} };
    TestAttribute texcoord { 3, 2, 10, false, {}, {} };
    TestAttribute custom { 7, 1, 0, true, {}, {} };
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const float px = float(x) * 0.5f;
            const float py = float(y) * 0.5f;
            position.floats.insert(
                position.floats.end(), { px, py, std::sin(px) * std::cos(py) + 0.01f * unit(random) });
            std::array<float, 3> n = { unit(random), unit(random), unit(random) };
            // The small addend prevents division by zero for a vector of length 0 and leaves the
            // others slightly shorter than one.
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + 1e-3f;
            for (float& value : n)
                value /= length;
            const std::array<float, 2> pair = OctahedralEncode(n);
            normal.floats.insert(normal.floats.end(), pair.begin(), pair.end());
            texcoord.floats.insert(texcoord.floats.end(), { float(x) / float(w), float(y) / float(h) });
            // All random values come from one generator, so the order of the draws is part of what
            // a seed means; moving a draw changes the mesh.
            custom.ints.push_back(wide(random));
        }
    }
    mesh.attributes = { position, normal, texcoord, custom };
    return mesh;
}

// Triangles over random distinct vertices: many strips break and repeat vertices.
inline TestMesh RandomMesh(uint32_t vertexCount, uint32_t triangleCount, uint32_t seed)
{
    TestMesh mesh;
    mesh.vertexCount = vertexCount;
    std::mt19937 random(seed);
    // At least three vertices are needed to draw a triangle: with fewer, three distinct ids do not
    // exist and the loop below would not end.
    std::uniform_int_distribution<uint32_t> pick(0, vertexCount - 1);
    for (uint32_t t = 0; t < triangleCount; ++t) {
        Triangle triangle;
        do {
            // A braced list is evaluated from left to right, so the corners are drawn in a fixed
            // order.
            triangle = { pick(random), pick(random), pick(random) };
        } while (triangle[0] == triangle[1] || triangle[1] == triangle[2] || triangle[0] == triangle[2]);
        mesh.triangles.push_back(triangle);
    }
    std::uniform_real_distribution<float> value(-1000.0f, 1000.0f);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    TestAttribute position { 0, 3, 20, false, {}, {} };
    TestAttribute custom { 8, 2, 0, true, {}, {} };
    for (uint32_t v = 0; v < vertexCount; ++v) {
        position.floats.insert(position.floats.end(), { value(random), value(random), value(random) });
        // The first component spans the full int32 range while the second cycles through -3 to 3:
        // vertex 0 gives -3, vertex 6 gives 3 and vertex 7 gives -3 again. The cast comes before
        // the subtraction to keep it signed.
        custom.ints.insert(custom.ints.end(), { any(random), int32_t(v % 7) - 3 });
    }
    mesh.attributes = { position, custom };
    return mesh;
}

// An OFF file's triangles with positions; empty when it cannot be read.
inline TestMesh LoadOffMesh(const std::string& path)
{
    TestMesh mesh;
    std::ifstream file(path);
    std::string magic;
    uint32_t vertices = 0, faces = 0, edges = 0;
    if (!(file >> magic >> vertices >> faces >> edges) || magic != "OFF")
        return {};
    TestAttribute position { 0, 3, 16, false, {}, {} };
    position.floats.resize(size_t(vertices) * 3);
    // Reads are not checked one by one. Once an extraction fails the stream stays failed, and the
    // test after the faces turns that into an empty mesh.
    for (float& value : position.floats)
        file >> value;
    for (uint32_t f = 0; f < faces; ++f) {
        // Starting from 0 means a failed read yields a face without corners, so nothing is added
        // for it.
        uint32_t corners = 0;
        file >> corners;
        std::vector<uint32_t> ids(corners);
        for (uint32_t& id : ids)
            file >> id;
        // A polygon is split as a fan around its first corner: (a, b, c, d) becomes (a, b, c) and
        // (a, c, d). Faces of fewer than three corners add nothing.
        for (uint32_t i = 1; i + 1 < corners; ++i) {
            const Triangle t = { ids[0], ids[i], ids[i + 1] };
            // Triangles with a repeated corner or an id outside the vertex list are dropped, so
            // later steps can index by vertex without checking.
            if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2] && t[0] < vertices && t[1] < vertices && t[2] < vertices)
                mesh.triangles.push_back(t);
        }
    }
    if (!file)
        return {};
    mesh.vertexCount = vertices;
    mesh.attributes = { position };
    return mesh;
}

} // namespace Orvalo::QRV::RecordTesting
