// Meshes for encoder tests and the round-trip check: a mesh carries an int32
// attribute with every vertex's own index, so each decoded vertex names the
// input vertex it came from. Triangles then compare exactly (as rotations,
// with vertices duplicated per meshlet), int32 values exactly and float
// values within half a quantisation step of the input.
#pragma once

#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/MeshletLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace Orvalo::QRV::Testing {

// Holds input meshes as plain vectors, passes them through the encoder and decoder, and compares
// the result with the input. A test fills a TestMesh, adds vertex ids and parts, calls Encode and
// then ExpectRoundTrip, which runs Decode itself. The ids are what tie the two sides together,
// since vertices may come back in another order and more than once. Int32 and float values share
// one float vector per attribute, so integers are moved by memcpy and not by conversion.
struct TestAttribute {
    uint32_t type = 0;
    uint32_t components = 0;
    uint32_t dataType = ORVALO_QRV_DATA_FLOAT32;
    std::vector<float> words; // int32 values stored bit for bit
};

struct TestMesh {
    std::vector<Triangle> triangles;
    std::vector<uint32_t> parts;
    std::vector<TestAttribute> attributes;

    void AddFloat(uint32_t type, uint32_t components, std::vector<float> values)
    {
        attributes.push_back({ type, components, ORVALO_QRV_DATA_FLOAT32, std::move(values) });
    }

    void AddInt(uint32_t type, uint32_t components, const std::vector<int32_t>& values)
    {
        TestAttribute attribute { type, components, ORVALO_QRV_DATA_INT32, std::vector<float>(values.size()) };
        // data() of an empty vector may be null, and memcpy must not be given a null pointer even
        // for zero bytes.
        if (!values.empty())
            std::memcpy(attribute.words.data(), values.data(), values.size() * 4);
        attributes.push_back(std::move(attribute));
    }

    // Custom type 10 holding each vertex's index.
    void AddVertexIds(size_t vertexCount)
    {
        std::vector<int32_t> ids(vertexCount);
        for (size_t v = 0; v < vertexCount; ++v)
            ids[v] = int32_t(v);
        // ExpectRoundTrip finds the ids by this type number, so the 10 here and the 10 there must
        // stay equal.
        AddInt(10, 1, ids);
    }

    // The descriptors point into the words vectors and own nothing, so the mesh must outlive them
    // and its attribute data must stay unchanged while they are in use.
    std::vector<AttributeDesc> Descriptors() const
    {
        std::vector<AttributeDesc> descriptors;
        for (const TestAttribute& attribute : attributes) {
            AttributeDesc desc {};
            desc.type = attribute.type;
            desc.components = attribute.components;
            desc.dataType = attribute.dataType;
            desc.dataBegin = attribute.words.data();
            // One past the last word, so the range counts words and not vertices: 20 vertices of 3
            // components span 60.
            desc.dataEnd = attribute.words.data() + attribute.words.size();
            descriptors.push_back(desc);
        }
        return descriptors;
    }

    // Takes its size from the triangle list, so call it after the triangles are filled in.
    void SetOnePart() { parts.assign(triangles.size(), 0); }
};

inline void Encode(OrvaloMesh& mesh, const TestMesh& input, const CompressionSettings& settings = {},
    const MeshletReuseInfo& reuse = {}, std::span<const uint64_t> partTypeMasks = {})
{
    const std::vector<AttributeDesc> descriptors = input.Descriptors();
    // No result is returned: an encoding failure shows up in mesh.error, which ExpectRoundTrip
    // checks first.
    EncodeMesh(mesh, input.triangles, descriptors, input.parts, settings, reuse, {}, partTypeMasks);
}

struct DecodedMesh {
    ResultCode code = ResultCode::Success;
    std::string message;
    std::vector<uint32_t> triangles;
    std::vector<std::vector<uint32_t>> components; // [component][vertex]
};

inline DecodedMesh Decode(const OrvaloMesh& mesh)
{
    DecodedMesh decoded;
    // All arrays get their full size from the mesh's own counts before their addresses are taken;
    // resizing them later would leave the outputs pointing at freed memory.
    decoded.triangles.assign(size_t(mesh.triangleCount) * 3, 0);
    decoded.components.assign(mesh.componentCount, std::vector<uint32_t>(mesh.vertexCount, 0));
    std::vector<ComponentOutput> outputs(mesh.componentCount);
    for (uint32_t c = 0; c < mesh.componentCount; ++c)
        outputs[c] = { decoded.components[c].data(), 1 };
    decoded.code = DecodeMesh(mesh, nullptr, {}, {}, decoded.triangles.data(), outputs, -1, decoded.message);
    return decoded;
}

// The rotation of t that starts with its smallest id (winding kept).
inline Triangle CanonicalRotation(const Triangle& t)
{
    Triangle best = t;
    // For (5, 2, 9) the candidates are (2, 9, 5) and (9, 5, 2), and (2, 9, 5) wins. The flipped
    // triangle (5, 9, 2) gives (2, 5, 9), so a change of winding still shows as a difference.
    for (int k = 1; k < 3; ++k) {
        const Triangle rotated = { t[k], t[(k + 1) % 3], t[(k + 2) % 3] };
        best = std::min(best, rotated);
    }
    return best;
}

inline std::vector<Triangle> SortedRotations(std::vector<Triangle> triangles)
{
    // The list was taken by value, so the caller's order survives. Rotating before sorting makes
    // two lists equal when they hold the same triangles in any order, with repeats counted.
    for (Triangle& t : triangles)
        t = CanonicalRotation(t);
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

inline float Word(const TestAttribute& attribute, size_t index) { return attribute.words[index]; }

// Decodes `mesh` and compares it with `input`, whose attribute of type 10
// holds the vertex ids. Components a meshlet does not carry are skipped.
inline void ExpectRoundTrip(const OrvaloMesh& mesh, const TestMesh& input, const std::string& label)
{
    // A failing ASSERT returns from this function only; the calling test carries on unless it
    // checks for failures itself.
    SCOPED_TRACE(label);
    ASSERT_EQ(mesh.error, "");
    ASSERT_TRUE(ValidateOrvaloMesh(mesh, 256, 256));
    const DecodedMesh decoded = Decode(mesh);
    ASSERT_EQ(decoded.code, ResultCode::Success) << decoded.message;

    // Component numbering of the input's attributes.
    std::vector<std::pair<size_t, uint32_t>> source; // attribute, component within it
    size_t idComponent = SIZE_MAX;
    for (size_t a = 0; a < input.attributes.size(); ++a) {
        for (uint32_t k = 0; k < input.attributes[a].components; ++k) {
            // Read before the push, size() is the number the next component will get: after a
            // 3-component and a 2-component attribute, the ids are component 5.
            if (input.attributes[a].type == 10)
                idComponent = source.size();
            source.push_back({ a, k });
        }
    }
    ASSERT_NE(idComponent, SIZE_MAX);
    ASSERT_EQ(mesh.componentCount, source.size());
    const std::vector<uint32_t>& ids = decoded.components[idComponent];
    // Attribute 0 sets the vertex count, so the input's attributes must all cover the same
    // vertices.
    const size_t inputVertices = input.attributes[0].words.size() / input.attributes[0].components;

    ASSERT_EQ(mesh.triangleCount, input.triangles.size());
    std::vector<Triangle> mapped(mesh.triangleCount);
    for (size_t t = 0; t < mapped.size(); ++t) {
        for (int k = 0; k < 3; ++k) {
            const uint32_t vertex = decoded.triangles[t * 3 + k];
            // These two checks guard the indexing: the first keeps ids[vertex] in range, the
            // second ensures the id names a real input vertex.
            ASSERT_LT(vertex, mesh.vertexCount);
            ASSERT_LT(ids[vertex], inputVertices);
            mapped[t][k] = ids[vertex];
        }
    }
    EXPECT_EQ(SortedRotations(mapped), SortedRotations(input.triangles));

    // Vertex values, meshlet by meshlet (for the component masks).
    const MeshletOffsets offsets = ComputeMeshletOffsets(mesh);
    size_t failures = 0;
    for (uint32_t m = 0; m < mesh.meshletCount && failures < 10; ++m) {
        const uint64_t mask = MeshletComponentMask(mesh, m);
        const uint32_t first = offsets.firstVertex[m];
        for (uint32_t u = first; u < first + MeshletVertexCount(mesh, m); ++u) {
            const uint32_t vertex = ids[u];
            for (uint32_t c = 0; c < mesh.componentCount; ++c) {
                // The mask has 64 bits, so component numbers wrap: component 70 is tested by bit
                // 6.
                if (((mask >> (c % 64)) & 1u) == 0)
                    continue;
                const TestAttribute& attribute = input.attributes[source[c].first];
                const float original = Word(attribute, size_t(vertex) * attribute.components + source[c].second);
                const uint32_t got = decoded.components[c][u];
                if (attribute.dataType == ORVALO_QRV_DATA_INT32) {
                    uint32_t expected;
                    // Integers are compared as raw bits, because some int32 patterns are NaNs as
                    // floats and would not even equal themselves.
                    std::memcpy(&expected, &original, 4);
                    // The counter moves only on a mismatch, and the first 10 are printed. Later
                    // ones in the same meshlet are counted silently, then the outer loop stops.
                    if (got != expected && failures++ < 10)
                        ADD_FAILURE() << "int component " << c << " of vertex " << vertex << ": " << int32_t(got)
                                      << " instead of " << int32_t(expected);
                    continue;
                }
                const ComponentStats& stats = mesh.componentStats[c];
                float value;
                std::memcpy(&value, &got, 4);
                const double lo = stats.min, hi = stats.max;
                // Decoded values can only lie within the stored range, so the original is clamped
                // to it before the comparison.
                const double expected = std::clamp(double(original), lo, hi);
                // With 8 bits there are 255 steps, so a range of 0 to 1 allows an error of 0.5 /
                // 255, about 0.00196. With 0 bits top is 0, and the guard below avoids dividing by
                // it.
                const double top = std::exp2(double(stats.bits)) - 1.0;
                const double halfStep = top > 0 ? 0.5 * (hi - lo) / top : 0.0;
                // Single-precision quantisation adds a few rounding errors of the values' magnitude.
                const double slack = 8.0 * FLT_EPSILON * (std::fabs(lo) + std::fabs(hi));
                // Written as a negated <= so that a NaN, for which every comparison is false,
                // counts as a failure.
                if (!(std::fabs(double(value) - expected) <= halfStep * 1.001 + slack) && failures++ < 10)
                    ADD_FAILURE() << "float component " << c << " of vertex " << vertex << ": " << value
                                  << " instead of " << original << " (half step " << halfStep << ")";
            }
        }
    }
    EXPECT_EQ(failures, 0u);
}

} // namespace Orvalo::QRV::Testing
