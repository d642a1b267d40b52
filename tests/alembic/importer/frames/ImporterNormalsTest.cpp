// The importer's own normals: face normals and their side, smooth vertex normals (degenerate and
// cancelling sums kept short), smoothing groups by angle over shared edges, and the repair of
// values that are not finite.
#include "importer/frames/ImporterNormals.h"
#include "importer/frames/CleanNonFiniteValues.h"
#include "importer/frames/FrameAssemblyHelpers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using Imath::V3f;

    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();

    void ExpectNear(const V3f& actual, const V3f& expected, const std::string& where)
    {
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(actual[k], expected[k], 1e-6f) << where << " component " << k;
        }
    }

    // Triangles 0 and 1 meet at a right angle over the edge 0-2 (face normals (0, 0, -1) and
    // (-1, 0, 0)); triangle 2 touches them only at vertex 2 (normal (0, 0, 1)); triangles 3 and 4
    // share the edge 6-7 with opposite normals.
    FrameAssembly Shapes()
    {
        FrameAssembly assembly;
        assembly.positions = { V3f(0, 0, 0), V3f(1, 0, 0), V3f(0, 1, 0), V3f(0, 0, 1), V3f(-1, 2, 0), V3f(0, 2, 0),
            V3f(5, 0, 0), V3f(6, 0, 0), V3f(5, 1, 0), V3f(5, -1, 0) };
        assembly.indices = { 0, 1, 2, 0, 2, 3, 2, 4, 5, 6, 7, 8, 6, 7, 9 };
        return assembly;
    }

    TEST(ImporterNormals, FaceNormalsPointToTheSideWhereTheCornersRunClockwise)
    {
        // Counter-clockwise seen from +z, so the normal points to -z.
        ExpectNear(TriangleNormal(V3f(0, 1, 0), V3f(1, 0, 0), V3f(0, 0, 0)), V3f(0, 0, -1), "unit");
        // Not longer than 1e-8: the cross product stays as computed.
        const V3f tiny = TriangleNormal(V3f(0, 1e-5f, 0), V3f(1e-5f, 0, 0), V3f(0, 0, 0));
        EXPECT_FLOAT_EQ(tiny.z, -1e-10f);

        MeshSample flat;
        flat.positions = { V3f(0, 0, 0), V3f(1, 0, 0), V3f(0, 1, 0), V3f(0, 0, 0), V3f(1e-5f, 0, 0), V3f(0, 1e-5f, 0) };
        flat.indices = { 0, 1, 2, 3, 4, 5 };
        ComputeFlatNormals(flat);
        ASSERT_EQ(flat.normals.size(), 6u);
        for (size_t k = 0; k < 3; ++k) {
            ExpectNear(flat.normals[k], V3f(0, 0, -1), "flat corner");
        }
        EXPECT_FLOAT_EQ(flat.normals[3].z, -1e-10f); // a degenerate triangle's unnormalised product
    }

    TEST(ImporterNormals, VertexNormalsSumUnitFaceNormalsAndKeepShortSums)
    {
        MeshSample sample;
        sample.positions = Shapes().positions;
        sample.indices = { 0, 1, 2, 0, 2, 3 };
        ComputeVertexNormals(sample);
        ASSERT_EQ(sample.normals.size(), 6u);
        // Vertices 0 and 2 average the two faces' normals (0, 0, -1) and (-1, 0, 0); 1 and 3 keep one.
        const float half = std::sqrt(0.5f);
        ExpectNear(sample.normals[0], V3f(-half, 0, -half), "vertex 0");
        ExpectNear(sample.normals[4], V3f(-half, 0, -half), "vertex 2");
        ExpectNear(sample.normals[1], V3f(0, 0, -1), "vertex 1");
        ExpectNear(sample.normals[5], V3f(-1, 0, 0), "vertex 3");

        // A degenerate triangle adds its short product; a vertex whose unit normals cancel
        // keeps the short (here zero) sum.
        MeshSample degenerate;
        degenerate.positions = { V3f(0, 0, 0), V3f(1e-5f, 0, 0), V3f(0, 1e-5f, 0) };
        degenerate.indices = { 0, 1, 2 };
        ComputeVertexNormals(degenerate);
        EXPECT_FLOAT_EQ(degenerate.normals[0].z, -1e-10f);
        MeshSample cancelling;
        cancelling.positions = { V3f(0, 0, 0), V3f(1, 0, 0), V3f(0, 1, 0) };
        cancelling.indices = { 0, 1, 2, 0, 2, 1 };
        ComputeVertexNormals(cancelling);
        EXPECT_EQ(cancelling.normals[0], V3f(0, 0, 0));
    }

    TEST(ImporterNormals, SmoothingGroupsJoinEdgeNeighboursWhoseFacesAgree)
    {
        const struct {
            float threshold;
            std::vector<uint32_t> groups;
        } cases[] = {
            // At 1 or more every triangle is a group of its own.
            { 1.0f, { 0, 1, 2, 3, 4 } },
            { 1.5f, { 0, 1, 2, 3, 4 } },
            // The right angle stays apart; the folded pair agree (the absolute cosine).
            { 0.9f, { 0, 1, 2, 3, 3 } },
            // Near 0 and below 0 every pair of edge neighbours joins, perpendicular ones too;
            // triangle 2 shares only a vertex and stays apart.
            { 0.0f, { 0, 0, 1, 2, 2 } },
            { 5e-7f, { 0, 0, 1, 2, 2 } },
            { -1.0f, { 0, 0, 1, 2, 2 } },
        };
        for (const auto& test : cases) {
            FrameAssembly assembly = Shapes();
            SmoothNormalsByAngle(assembly, test.threshold);
            EXPECT_EQ(assembly.smoothingGroups, test.groups) << "threshold " << test.threshold;
        }

        // Six triangles on one edge, alternately in two perpendicular planes: a triangle that
        // does not agree with the one met first still joins the others of its plane.
        FrameAssembly fan;
        fan.positions = { V3f(0, 0, 0), V3f(1, 0, 0) };
        for (uint32_t i = 0; i < 6; ++i) {
            fan.positions.push_back(i % 2 == 0 ? V3f(0.5f, 1.0f + float(i), 0) : V3f(0.5f, 0, 1.0f + float(i)));
            fan.indices.insert(fan.indices.end(), { 0u, 1u, 2u + i });
        }
        SmoothNormalsByAngle(fan, 0.9f);
        EXPECT_EQ(fan.smoothingGroups, (std::vector<uint32_t> { 0, 1, 0, 1, 0, 1 }));
        SmoothNormalsByAngle(fan, 0.0f);
        EXPECT_EQ(fan.smoothingGroups, std::vector<uint32_t>(6, 0u));
    }

    TEST(ImporterNormals, GroupNormalsSmoothWithinAGroupOnly)
    {
        FrameAssembly apart = Shapes();
        SmoothNormalsByAngle(apart, 1.0f);
        SmoothNormalsPerGroup(apart);
        ASSERT_EQ(apart.normals.size(), apart.indices.size());
        // Every corner has its own triangle's unit face normal.
        for (size_t c = 0; c < apart.indices.size(); ++c) {
            const size_t t = c / 3;
            const V3f face = TriangleNormal(apart.positions[apart.indices[3 * t + 2]],
                apart.positions[apart.indices[3 * t + 1]], apart.positions[apart.indices[3 * t]]);
            ExpectNear(apart.normals[c], face, "corner " + std::to_string(c));
        }

        FrameAssembly joined = Shapes();
        SmoothNormalsByAngle(joined, 0.0f);
        SmoothNormalsPerGroup(joined);
        const float half = std::sqrt(0.5f);
        // Vertex 2 of the hinge is shared by the group; the triangle touching it only at that
        // vertex gives it a normal of its own.
        ExpectNear(joined.normals[2], V3f(-half, 0, -half), "hinge corner");
        ExpectNear(joined.normals[4], V3f(-half, 0, -half), "hinge corner of triangle 1");
        ExpectNear(joined.normals[1], V3f(0, 0, -1), "vertex 1, in triangle 0 only");
        ExpectNear(joined.normals[6], V3f(0, 0, 1), "vertex 2 in its other group");
        // The folded pair's normals cancel at their shared edge: the zero sum stays.
        EXPECT_EQ(joined.normals[9], V3f(0, 0, 0));
    }

    TEST(ImporterNormals, NonFiniteValuesAreRepairedFromTheGivenVertexAndCornerOn)
    {
        FrameAssembly assembly;
        // Triangle 0 (vertices 0 to 2) lies before the repaired range; triangles 1 and 2 share
        // vertices 3 and 4; triangle 3 has a position that is not finite.
        assembly.positions = { V3f(0, 0, 0), V3f(1, 0, 0), V3f(0, 1, 0), V3f(0, 0, 0), V3f(1, 0, 0), V3f(0, 1, 0),
            V3f(1, 1, 0), V3f(kNaN, 0, 0), V3f(2, 0, 0), V3f(2, 1, 0) };
        assembly.indices = { 0, 1, 2, 3, 4, 5, 4, 6, 5, 7, 8, 9 };
        assembly.normals.assign(12, V3f(0, 0, -1));
        assembly.normals[0] = V3f(kNaN, 0, 0); // before the first corner: kept
        assembly.normals[3] = V3f(0, kInfinity, 0); // vertex 3: its one finite face
        assembly.normals[10] = V3f(kNaN, kNaN, kNaN); // vertex 8: no finite face
        assembly.velocities.assign(10, V3f(1, 2, 3));
        assembly.velocities[1] = V3f(kInfinity, 0, 0); // before the first vertex: kept
        assembly.velocities[6] = V3f(0, kInfinity, 0);
        assembly.texcoords.assign(12, Imath::V2f(0.5f, 0.5f));
        assembly.texcoords[4] = Imath::V2f(kNaN, 0.25f);
        assembly.colors.assign(12, Imath::C4f(0.5f, 0.5f, 0.5f, 0.5f));
        assembly.colors[5] = Imath::C4f(kNaN, 0.25f, 0.5f, kNaN);
        CustomAttributeArray floats { 10, 1, std::vector<uint32_t>(12, std::bit_cast<uint32_t>(1.0f)), 0 };
        floats.values[7] = std::bit_cast<uint32_t>(kNaN);
        CustomAttributeArray ints { 11, 1, std::vector<uint32_t>(12, std::bit_cast<uint32_t>(kNaN)), 1 };
        assembly.customAttributes = { floats, ints };

        CleanNonFiniteValues(assembly, 3, 3);

        EXPECT_TRUE(std::isnan(assembly.normals[0].x));
        ExpectNear(assembly.normals[3], V3f(0, 0, -1), "repaired from its face");
        EXPECT_EQ(assembly.normals[10], V3f(0, 0, 1));
        EXPECT_EQ(assembly.velocities[1].x, kInfinity);
        EXPECT_EQ(assembly.velocities[6], V3f(0, 0, 0));
        EXPECT_EQ(assembly.texcoords[4], Imath::V2f(0.0f, 0.25f));
        EXPECT_EQ(assembly.colors[5], Imath::C4f(0.0f, 0.25f, 0.5f, 1.0f));
        EXPECT_EQ(assembly.customAttributes[0].values[7], 0u);
        EXPECT_EQ(assembly.customAttributes[1].values, std::vector<uint32_t>(12, std::bit_cast<uint32_t>(kNaN)));

        // Normals per vertex (not per corner) are repaired through their own vertex.
        FrameAssembly perVertex;
        perVertex.positions = { V3f(0, 0, 0), V3f(1, 0, 0), V3f(0, 1, 0) };
        perVertex.indices = { 0, 1, 2 };
        perVertex.normals = { V3f(0, 0, -1), V3f(kNaN, 0, 0) };
        RepairNormals(perVertex, 0, 0);
        ExpectNear(perVertex.normals[1], V3f(0, 0, -1), "per-vertex normal");
    }

    TEST(ImporterNormals, ClearingAnAssemblyKeepsItsCapacity)
    {
        FrameAssembly assembly = Shapes();
        assembly.normals.resize(15);
        assembly.customAttributes.push_back({ 10, 2, std::vector<uint32_t>(30, 1), 0 });
        const size_t capacity = assembly.positions.capacity();
        ClearFrameAssembly(assembly);
        EXPECT_TRUE(assembly.positions.empty());
        EXPECT_TRUE(assembly.indices.empty());
        EXPECT_TRUE(assembly.normals.empty());
        EXPECT_TRUE(assembly.customAttributes.empty());
        EXPECT_EQ(assembly.positions.capacity(), capacity);
        EXPECT_GE(assembly.normals.capacity(), 15u);
    }

} // namespace
} // namespace OrvaloAlembicTest
