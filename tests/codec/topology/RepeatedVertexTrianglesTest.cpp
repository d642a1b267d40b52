// Meshes whose triangles repeat a vertex, all of them: a partition the partitioner keeps
// within the meshlet limits must encode. 85 triangles (i, i, i) encode today; 86 are
// refused with a meshlet of more than 256 vertices that the caller never made, because
// every repeated corner of the meshlet gets a vertex of its own.
#include "codec/meshlets/MeshEncoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Orvalo::QRV {
namespace {

    // count triangles (i, i, i) over count vertices that all stand at one position.
    OrvaloMesh EncodeRepeatedVertexTriangles(uint32_t count)
    {
        std::vector<Triangle> triangles;
        std::vector<float> positions;
        for (uint32_t i = 0; i < count; ++i) {
            triangles.push_back({ i, i, i });
            positions.insert(positions.end(), { 1.0f, 2.0f, 3.0f });
        }
        AttributeDesc position {};
        position.type = ORVALO_QRV_ATTRIBUTE_POSITION;
        position.components = 3;
        position.dataBegin = positions.data();
        position.dataEnd = positions.data() + positions.size();
        const std::vector<uint32_t> parts(count, 0);
        CompressionSettings settings;
        settings.minMeshletSize = 128;
        settings.targetMeshletSize = 256;
        settings.maxMeshletSize = 256;
        OrvaloMesh mesh;
        EncodeMesh(mesh, triangles, { &position, 1 }, parts, settings, MeshletReuseInfo(), {}, {});
        return mesh;
    }

    TEST(RepeatedVertexTriangles, EightyFiveEncode)
    {
        const OrvaloMesh mesh = EncodeRepeatedVertexTriangles(85);
        EXPECT_EQ(mesh.error, "");
        EXPECT_EQ(mesh.triangleCount, 85u);
    }

    // Turn on once the strip builder splits only the corners the decoder needs split.
    TEST(RepeatedVertexTriangles, EightySixEncode)
    {
        const OrvaloMesh mesh = EncodeRepeatedVertexTriangles(86);
        EXPECT_EQ(mesh.error, "");
        EXPECT_EQ(mesh.triangleCount, 86u);
    }

} // namespace
} // namespace Orvalo::QRV
