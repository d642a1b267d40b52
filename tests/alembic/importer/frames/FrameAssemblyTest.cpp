// Gathering a frame's meshes: appending with index offsets and padded optional arrays, the
// imported frame with one vertex per corner and non-finite triangles left out, per-geometry
// values taken out of a mesh, and a world transform baked into a mesh (mirrors reverse the
// winding, normals follow the inverse transpose).
#include "importer/frames/BakeMeshTransform.h"
#include "importer/frames/GatherGeometryAttributeValues.h"
#include "importer/frames/ImportedFrameAssembly.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using Imath::V2f;
    using Imath::V3f;

    // n vertices on a line and t triangles over them.
    MeshSample Strip(uint32_t vertices, uint32_t triangles, float x = 0.0f)
    {
        MeshSample sample;
        for (uint32_t v = 0; v < vertices; ++v) {
            sample.positions.emplace_back(x + static_cast<float>(v), static_cast<float>(v % 2), 0.0f);
        }
        for (uint32_t t = 0; t < triangles; ++t) {
            sample.indices.insert(sample.indices.end(), { t % vertices, (t + 1) % vertices, (t + 2) % vertices });
        }
        return sample;
    }

    FrameAssembly AsAssembly(MeshSample sample)
    {
        FrameAssembly assembly;
        static_cast<MeshSample&>(assembly) = std::move(sample);
        return assembly;
    }

    TEST(FrameAssembly, AppendingOffsetsIndicesAndPadsWhatEarlierMeshesLacked)
    {
        MeshSample first = Strip(10, 5);
        first.colors.assign(15, Imath::C4f(0.25f, 0.5f, 0.75f, 0.5f));
        first.materialIndices.assign(5, 3);
        FrameAssembly assembly = AsAssembly(first);

        MeshSample second = Strip(4, 2, 20.0f);
        second.texcoords.assign(6, V2f(0.5f, 1.0f));
        second.velocities.assign(4, V3f(1, 2, 3));
        second.customAttributes.push_back({ 12, 2, std::vector<uint32_t>(12, 7), 1 });
        AppendMesh(assembly, second);

        ASSERT_EQ(assembly.positions.size(), 14u);
        ASSERT_EQ(assembly.indices.size(), 21u);
        for (size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(assembly.indices[15 + k], second.indices[k] + 10);
        }
        // The first mesh's 15 corners and 10 vertices get defaults; so do the second mesh's
        // corners for the colours it lacks.
        ASSERT_EQ(assembly.texcoords.size(), 21u);
        EXPECT_EQ(assembly.texcoords[14], V2f(0, 0));
        EXPECT_EQ(assembly.texcoords[15], V2f(0.5f, 1.0f));
        ASSERT_EQ(assembly.velocities.size(), 14u);
        EXPECT_EQ(assembly.velocities[9], V3f(0, 0, 0));
        EXPECT_EQ(assembly.velocities[10], V3f(1, 2, 3));
        ASSERT_EQ(assembly.colors.size(), 21u);
        EXPECT_EQ(assembly.colors[14], Imath::C4f(0.25f, 0.5f, 0.75f, 0.5f));
        EXPECT_EQ(assembly.colors[15], Imath::C4f(0, 0, 0, 1));
        ASSERT_EQ(assembly.materialIndices.size(), 7u);
        EXPECT_EQ(assembly.materialIndices[4], 3);
        EXPECT_EQ(assembly.materialIndices[5], 0);
        ASSERT_EQ(assembly.customAttributes.size(), 1u);
        const CustomAttributeArray& custom = assembly.customAttributes[0];
        EXPECT_EQ(custom.type, 12u);
        EXPECT_EQ(custom.dataType, 1u);
        ASSERT_EQ(custom.values.size(), 42u);
        EXPECT_EQ(custom.values[29], 0u);
        EXPECT_EQ(custom.values[30], 7u);
        // An attribute no mesh has stays absent.
        EXPECT_TRUE(assembly.normals.empty());
        EXPECT_TRUE(assembly.texcoords1.empty());
    }

    TEST(FrameAssembly, EveryKeptCornerBecomesAVertexAndNonFiniteTrianglesAreLeftOut)
    {
        FrameAssembly assembly = AsAssembly(Strip(5, 3));
        assembly.positions[3].y = std::numeric_limits<float>::quiet_NaN(); // used by triangles 1 and 2
        assembly.positions.emplace_back(0.0f, 0.0f, 1.0f);
        assembly.indices.insert(assembly.indices.end(), { 0, 1, 5 });
        assembly.normals.assign(12, V3f(0, 0, 1));
        assembly.normals[9] = V3f(1, 0, 0);
        assembly.colors.assign(12, Imath::C4f(0.2f, 0.4f, 0.6f, 0.5f));
        assembly.materialIndices = { 4, 5, 6, 7 };
        const float flagged = std::bit_cast<float>(0x7FC01234u);
        assembly.customAttributes.push_back({ 15, 1, std::vector<uint32_t>(12, 0x7FC01234u), 1 });

        ImportedFrame frame;
        int buffers = 0;
        BuildImportedFrame(assembly, frame, [&] {
            ++buffers;
            return std::vector<float>(100, -1.0f); // a pooled array keeps old contents
        });
        EXPECT_EQ(frame.indices, (std::vector<uint32_t> { 0, 1, 2, 3, 4, 5 }));
        EXPECT_EQ(frame.sourceVertexIds, (std::vector<uint32_t> { 0, 1, 2, 0, 1, 5 }));
        EXPECT_EQ(frame.partIds, (std::vector<uint32_t> { 4, 7 }));
        EXPECT_EQ(buffers, 4); // position, normal, colour, the custom attribute
        ASSERT_EQ(frame.vertexAttributes.size(), 4u);
        const VertexAttributeValues& positions = frame.vertexAttributes.at(0);
        ASSERT_EQ(positions.values.size(), 18u);
        EXPECT_EQ(positions.values[15], 0.0f);
        EXPECT_EQ(positions.values[17], 1.0f);
        const VertexAttributeValues& normals = frame.vertexAttributes.at(1);
        EXPECT_EQ(normals.values[9], 1.0f); // assembly corner 9, the kept triangle's first
        // Colours leave without their alpha.
        const VertexAttributeValues& colors = frame.vertexAttributes.at(5);
        EXPECT_EQ(colors.components, 3u);
        ASSERT_EQ(colors.values.size(), 18u);
        EXPECT_EQ(colors.values[2], 0.6f);
        const VertexAttributeValues& custom = frame.vertexAttributes.at(15);
        EXPECT_EQ(custom.kind, 15u);
        EXPECT_EQ(custom.dataType, 1u);
        ASSERT_EQ(custom.values.size(), 6u);
        EXPECT_EQ(std::memcmp(&custom.values[5], &flagged, 4), 0); // int32 words bit for bit

        // A frame without triangles: empty lists and a position entry without values.
        ImportedFrame empty;
        BuildImportedFrame(FrameAssembly {}, empty, [] { return std::vector<float>(); });
        EXPECT_TRUE(empty.indices.empty());
        EXPECT_TRUE(empty.partIds.empty());
        ASSERT_EQ(empty.vertexAttributes.size(), 1u);
        EXPECT_TRUE(empty.vertexAttributes.at(0).values.empty());
    }

    TEST(FrameAssembly, GeometryValuesAreTheFirstValueOfEachSelectedArray)
    {
        const std::vector<Orvalo::QRV::GeometryAttribute> layout
            = { { 5, 3, nullptr, 0 }, { 6, 3, nullptr, 0 }, { 11, 2, nullptr, 1 }, { 12, 1, nullptr, 0 } };
        MeshSample sample = Strip(3, 1);
        sample.colors.assign(3, Imath::C4f(0.1f, std::numeric_limits<float>::infinity(), 0.3f, 0.9f));
        sample.velocities.assign(3, V3f(1, 2, 3));
        sample.customAttributes.push_back({ 11, 2, { 0xFFFFFFFFu, 0x7F800000u, 0, 0, 0, 0 }, 1 });
        sample.customAttributes.push_back({ 12, 1, { std::bit_cast<uint32_t>(4.5f), 0, 0 }, 0 });
        std::vector<float> row(9, -7.0f);
        // Colour, the int32 custom type and type 12; velocity is not in this mesh's mask.
        const uint64_t mask = (1u << 5) | (1u << 11) | (1u << 12);
        EXPECT_EQ(GatherGeometryAttributeValues(layout, mask, sample, row.data()), 0b1101u);
        EXPECT_EQ(row[0], 0.1f);
        EXPECT_EQ(row[1], 0.0f); // not finite
        EXPECT_EQ(row[2], 0.3f);
        EXPECT_EQ(row[3], -7.0f); // velocity untouched
        EXPECT_EQ(std::bit_cast<uint32_t>(row[6]), 0xFFFFFFFFu);
        EXPECT_EQ(std::bit_cast<uint32_t>(row[7]), 0x7F800000u); // int32, copied as it is
        EXPECT_EQ(row[8], 4.5f);
        // Taken values leave the mesh's vertex data; the unselected velocities stay.
        EXPECT_TRUE(sample.colors.empty());
        EXPECT_TRUE(sample.customAttributes[0].values.empty());
        EXPECT_EQ(sample.velocities.size(), 3u);
    }

    // Column-major, column vectors.
    Imath::M44d Matrix(std::initializer_list<double> values)
    {
        Imath::M44d m;
        std::copy(values.begin(), values.end(), &m[0][0]);
        return m;
    }

    TEST(BakeMeshTransform, NearIdentityLeavesTheMeshUntouched)
    {
        MeshSample sample = Strip(3, 1);
        sample.positions[0] = V3f(0.1f, 0.2f, 0.3f);
        const MeshSample before = sample;
        BakeMeshTransform(Matrix({ 1, 0, 0, 0, 0, 1 + 1e-6, 0, 0, 0, 0, 1, 0, 1e-6, 0, 0, 1 }), sample);
        EXPECT_EQ(std::memcmp(sample.positions.data(), before.positions.data(), 3 * sizeof(V3f)), 0);
        // 2e-6 off: baked.
        BakeMeshTransform(Matrix({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2e-6, 0, 0, 1 }), sample);
        EXPECT_NE(sample.positions[0].x, before.positions[0].x);
    }

    TEST(BakeMeshTransform, MirrorsReverseTheWindingAndNormalsFollowTheInverseTranspose)
    {
        // x mirrored and y scaled by 2, then moved by (10, 0, 0).
        const Imath::M44d mirror = Matrix({ -1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 10, 0, 0, 1 });
        MeshSample sample;
        sample.positions = { V3f(0, 0, 0), V3f(1, 0, 0), V3f(0, 1, 0) };
        sample.indices = { 0, 1, 2 };
        const float half = std::sqrt(0.5f);
        sample.normals = { V3f(0, 0, -1), V3f(half, half, 0), V3f(0, 0, 0) };
        sample.texcoords = { V2f(0, 0), V2f(1, 0), V2f(0, 1) };
        sample.velocities = { V3f(1, 1, 0), V3f(0, 0, 0), V3f(0, 0, 0) };
        sample.customAttributes.push_back({ 10, 2, { 1, 2, 3, 4, 5, 6 }, 1 });
        BakeMeshTransform(mirror, sample);

        EXPECT_EQ(sample.positions[1], V3f(9, 0, 0));
        EXPECT_EQ(sample.positions[2], V3f(10, 2, 0));
        EXPECT_EQ(sample.velocities[0], V3f(-1, 2, 0));
        // Corners 1 and 2 swapped, with every per-corner value.
        EXPECT_EQ(sample.indices, (std::vector<uint32_t> { 0, 2, 1 }));
        EXPECT_EQ(sample.texcoords, (std::vector<V2f> { V2f(0, 0), V2f(0, 1), V2f(1, 0) }));
        EXPECT_EQ(sample.customAttributes[0].values, (std::vector<uint32_t> { 1, 2, 5, 6, 3, 4 }));
        // Normals: the inverse transpose's direction (x negated, y halved), unit length; a zero
        // normal keeps its value. The face still points where its normal does.
        EXPECT_EQ(sample.normals[0], V3f(0, 0, -1));
        const float fifth = 1.0f / std::sqrt(5.0f);
        EXPECT_NEAR(sample.normals[2].x, -2.0f * fifth, 1e-6f); // was corner 1
        EXPECT_NEAR(sample.normals[2].y, fifth, 1e-6f);
        EXPECT_EQ(sample.normals[1], V3f(0, 0, 0));

        // A w of 0 makes a position non-finite; its triangles are left out later.
        MeshSample projected = Strip(3, 1);
        BakeMeshTransform(Matrix({ 1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }), projected);
        EXPECT_FALSE(std::isfinite(projected.positions[1].x));
    }

} // namespace
} // namespace OrvaloAlembicTest
