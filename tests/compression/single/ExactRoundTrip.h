// A mesh compressed without welding, decoded through its record alone and compared with
// the caller's mesh: each meshlet's triangles by vertex index, each vertex's values within
// half a quantisation step.
#pragma once

#include "SingleMeshTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace OrvaloQRVTest {

using Orvalo::QRV::ComponentStats;
using Orvalo::QRV::MeshletRecord;
using Orvalo::QRV::Triangle;

// The encoder's numbering of a meshlet's vertices: first use along its triangle list,
// then a vertex of its own for every repeated corner when the record has those.
inline std::vector<uint32_t> MeshletVertices(
    const HostMesh& mesh, const std::vector<uint32_t>& triangles, uint32_t count)
{
    std::vector<uint32_t> vertices;
    std::unordered_set<uint32_t> seen;
    for (const uint32_t t : triangles) {
        for (int k = 0; k < 3; ++k) {
            if (seen.insert(mesh.indices[t * 3 + k]).second)
                vertices.push_back(mesh.indices[t * 3 + k]);
        }
    }
    if (vertices.size() != count) {
        for (const uint32_t t : triangles) {
            const uint32_t* c = &mesh.indices[t * 3];
            if (c[1] == c[0])
                vertices.push_back(c[1]);
            if (c[2] == c[0] || c[2] == c[1])
                vertices.push_back(c[2]);
        }
    }
    return vertices;
}

inline Triangle Canonical(Triangle t)
{
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    return t;
}

// A mesh compressed without welding, decoded through its record: every meshlet holds the
// triangles its partition lists (in their winding), every vertex the values of the caller's
// vertex within half a quantisation step, int32 values exactly.
// partition and records: those the mesh was encoded with (its own kept ones by default).
inline void ExpectExactRoundTrip(const HostMesh& mesh, const CompressedMesh& record, bool previousVertex,
    const CompressedMesh* meshletSource = nullptr)
{
    const CompressedMeshImpl& impl = Impl(meshletSource != nullptr ? *meshletSource : record);
    ASSERT_EQ(impl.partition.size(), record.meshletCount);
    ASSERT_EQ(impl.meshletRecords.size(), record.meshletCount);
    const DecodedRecord decoded = DecodeRecord(record, previousVertex);
    std::vector<uint32_t> source(record.vertexCount, ~0u);
    uint32_t firstVertex = 0;
    uint32_t firstTriangle = 0;
    for (uint32_t m = 0; m < record.meshletCount; ++m) {
        const MeshletRecord& meshlet = impl.meshletRecords[m];
        const std::vector<uint32_t>& list = impl.partition[m];
        const std::vector<uint32_t> vertices = MeshletVertices(mesh, list, meshlet.vertexCount);
        ASSERT_EQ(vertices.size(), meshlet.vertexCount);
        for (size_t j = 0; j < vertices.size(); ++j)
            source[firstVertex + uint32_t(meshlet.localIndex[j])] = vertices[j];
        std::vector<Triangle> expected, actual;
        for (const uint32_t t : list)
            expected.push_back(Canonical({ mesh.indices[t * 3], mesh.indices[t * 3 + 1], mesh.indices[t * 3 + 2] }));
        for (uint32_t t = firstTriangle; t < firstTriangle + list.size(); ++t) {
            Triangle corners;
            for (int k = 0; k < 3; ++k)
                corners[k] = source[decoded.triangles[t * 3 + k]];
            actual.push_back(Canonical(corners));
        }
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        EXPECT_EQ(actual, expected) << "meshlet " << m;
        firstVertex += meshlet.vertexCount;
        firstTriangle += uint32_t(list.size());
    }
    ASSERT_EQ(firstTriangle, record.triangleCount);

    uint32_t component = 0;
    for (const HostMesh::Attribute& attribute : mesh.attributes) {
        for (uint32_t k = 0; k < attribute.components; ++k, ++component) {
            const ComponentStats& stats = record.componentStatsBegin[component];
            for (uint32_t v = 0; v < record.vertexCount; ++v) {
                const size_t at = size_t(source[v]) * attribute.components + k;
                const uint32_t word = decoded.components[component][v];
                if (attribute.dataType == ORVALO_QRV_DATA_INT32)
                    ASSERT_EQ(int32_t(word), attribute.ints[at]);
                else
                    ASSERT_NEAR(AsFloat(word), attribute.floats[at], Tolerance(stats)) << component << " " << v;
            }
        }
    }
}

} // namespace OrvaloQRVTest
