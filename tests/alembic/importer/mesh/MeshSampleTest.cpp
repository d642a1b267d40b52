// Mesh samples read from the fixtures: the warning for faces of fewer than 3 corners, normals,
// custom params (a scalar that declares more components than it holds, a count that fits no
// reading), materials, and the texts of damaged meshes.
#include "../ImporterTestSupport.h"

#include "importer/mesh/ReadMeshSample.h"
#include "importer/mesh/SetupMeshReader.h"
#include "importer/params/ReadCustomParam.h"

#include <gtest/gtest.h>

#include <bit>

namespace OrvaloAlembicTest {
namespace {

    using namespace Alembic::AbcGeom;
    using namespace AlembicImporter;

    struct Read {
        bool ok = false;
        MeshSample sample;
        std::vector<std::string> materialNames;
        ParamWarnings warnings;
        std::string error;
    };

    Read ReadSample(const MeshReader& reader, index_t index, bool flipU = false, bool flipV = false)
    {
        Read read;
        read.ok
            = ReadMeshSample(reader, index, read.sample, read.materialNames, flipU, flipV, read.warnings, read.error);
        return read;
    }

    TEST(ReadMeshSample, FacesOfFewerThanThreeCornersAreWarnedAboutOnEveryRead)
    {
        const IArchive archive = OpenFixture("static_quads_ngons.abc");
        const MeshReader reader = SetupMeshReader(FindMesh(archive, "/ngons").getSchema());
        WarningCapture capture;
        const Read first = ReadSample(reader, 0);
        ASSERT_TRUE(first.ok) << first.error;
        // Quad, pentagon and hexagon: 2 + 3 + 4 triangles; the 2-corner face gives none.
        EXPECT_EQ(first.sample.indices.size(), 27u);
        EXPECT_EQ(first.sample.materialIndices.size(), 9u);
        ASSERT_TRUE(ReadSample(reader, 0).ok);
        const std::string line = "Warning: Skipping 1 of 4 face(s) with fewer than 3 vertices.";
        EXPECT_EQ(capture.Lines(), (std::vector<std::string> { line, line }));
    }

    TEST(ReadMeshSample, FlipsApplyToEveryTextureCoordinateSet)
    {
        const IArchive archive = OpenFixture("static_quads_ngons.abc");
        const MeshReader flat = SetupMeshReader(FindMesh(archive, "/flatuv").getSchema());
        const Read plain = ReadSample(flat, 0);
        const Read flipped = ReadSample(flat, 0, false, true);
        ASSERT_TRUE(plain.ok && flipped.ok);
        ASSERT_EQ(plain.sample.texcoords1.size(), 36u);
        ASSERT_EQ(plain.sample.texcoords2.size(), 36u);
        for (size_t t = 0; t < 36; ++t) {
            EXPECT_EQ(
                flipped.sample.texcoords1[t], Imath::V2f(plain.sample.texcoords1[t].x, -plain.sample.texcoords1[t].y));
            EXPECT_EQ(
                flipped.sample.texcoords2[t], Imath::V2f(plain.sample.texcoords2[t].x, -plain.sample.texcoords2[t].y));
        }
        EXPECT_TRUE(plain.sample.texcoords.empty());
    }

    TEST(ReadMeshSample, NormalsAreMadeUnitLength)
    {
        std::vector<Imath::V3f> normals = { { 0, 0, 0 }, { 0, 3, 4 }, { 1e-30f, 0, 0 }, { 0, 0, 1e-9f } };
        NormalizeNormals(normals);
        EXPECT_EQ(normals[0], Imath::V3f(0, 0, 0));
        EXPECT_NEAR(normals[1].y, 0.6f, 1e-7f);
        EXPECT_NEAR(normals[1].z, 0.8f, 1e-7f);
        EXPECT_EQ(normals[2], Imath::V3f(1e-30f, 0, 0)); // shorter than 1e-8: left as read
        EXPECT_EQ(normals[3], Imath::V3f(0, 0, 1e-9f));
    }

    TEST(ReadMeshSample, DamagedTopologyGivesItsText)
    {
        const IArchive archive = OpenFixture("velocity_params.abc");
        WarningCapture capture;
        const MeshReader schemaVel = SetupMeshReader(FindMesh(archive, "/schemaVel").getSchema());
        const Read first = ReadSample(schemaVel, 0);
        EXPECT_FALSE(first.ok);
        EXPECT_EQ(first.error, "face 5 has the negative vertex count -2103556832");
        EXPECT_EQ(ReadSample(schemaVel, 1).error, "face 2 has the negative vertex count -582826781");
        const MeshReader oneVel = SetupMeshReader(FindMesh(archive, "/oneVel").getSchema());
        EXPECT_EQ(ReadSample(oneVel, 0).error, "face 4 has the negative vertex count -803413020");
    }

    TEST(ReadMeshSample, VelocitiesFromParamsAndOneVelocitySpread)
    {
        const IArchive archive = OpenFixture("velocity_params.abc");
        const Read param = ReadSample(SetupMeshReader(FindMesh(archive, "/paramVel").getSchema()), 1);
        ASSERT_TRUE(param.ok);
        ASSERT_EQ(param.sample.velocities.size(), 8u);
        EXPECT_EQ(param.sample.velocities[0], Imath::V3f(0.0f, 0.0f, 2.5f));
        // One constant velocity param value is spread over all 8 positions.
        const Read constant = ReadSample(SetupMeshReader(FindMesh(archive, "/constVelParam").getSchema()), 2);
        ASSERT_TRUE(constant.ok);
        EXPECT_EQ(constant.sample.velocities, std::vector<Imath::V3f>(8, Imath::V3f(0.0f, 3.0f, 0.0f)));
    }

    struct CustomRead {
        bool ok = false;
        CustomAttributeArray target;
        ParamWarnings warnings;
        std::string error;
    };

    // Reads a custom param of /paramsA (a quad cube of 8 vertices, 6 faces, 36 triangle corners).
    class ParamsA : public ::testing::Test {
    protected:
        void SetUp() override
        {
            MeshReader reader = SetupMeshReader(m_mesh.getSchema());
            const Read topology = ReadSample(reader, 0);
            ASSERT_TRUE(topology.ok);
            m_indices = topology.sample.indices;
        }

        CustomRead ReadParam(const CustomParam& param, index_t index = 0)
        {
            CustomRead read;
            read.target.components = param.components;
            const std::vector<uint32_t> faceCounts(6, 4);
            read.ok
                = ReadCustomParam(param, index, m_indices, true, faceCounts, 8, read.target, read.warnings, read.error);
            return read;
        }

        CustomParam Param(const std::string& name) { return MakeCustomParam(Params(), name, 10); }
        const ICompoundProperty& Params() const { return m_mesh.getSchema().getArbGeomParams(); }

        IArchive m_archive = OpenFixture("custom_params.abc");
        IPolyMesh m_mesh = FindMesh(m_archive, "/paramsA");
        std::vector<uint32_t> m_indices;
    };

    // A scalar declaring more components than it holds: the rest are zeros, nothing is read past it.
    TEST_F(ParamsA, ScalarWithMoreDeclaredComponentsThanItHolds)
    {
        CustomParam param = Param("scalarParam");
        ASSERT_TRUE(param.scalarValues.valid());
        ASSERT_EQ(param.components, 1u);
        const CustomRead one = ReadParam(param);
        ASSERT_TRUE(one.ok);
        ASSERT_EQ(one.target.values.size(), 36u);
        const uint32_t value = one.target.values[0];
        EXPECT_EQ(one.target.values, std::vector<uint32_t>(36, value));

        param.components = 3;
        const CustomRead three = ReadParam(param);
        ASSERT_TRUE(three.ok);
        ASSERT_EQ(three.target.values.size(), 36u * 3);
        for (size_t corner = 0; corner < 36; ++corner) {
            EXPECT_EQ(three.target.values[corner * 3], value);
            EXPECT_EQ(three.target.values[corner * 3 + 1], 0u);
            EXPECT_EQ(three.target.values[corner * 3 + 2], 0u);
        }
        param.components = 64;
        EXPECT_EQ(ReadParam(param).target.values.size(), 36u * 64);
    }

    TEST_F(ParamsA, CountThatFitsNoReadingFailsTheMeshRead)
    {
        const std::string text = "param \"weird\" has the unrecognized scope \"xyz\" and 7 values, but the mesh has 8 "
                                 "vertices, 6 faces and 24 face corners";
        const CustomRead weird = ReadParam(Param("weird"));
        EXPECT_FALSE(weird.ok);
        EXPECT_EQ(weird.error, text);

        // Through the mesh reader the whole read fails with that text, as a hard error of
        // texture coordinates, normals or colours does.
        MeshReader reader = SetupMeshReader(m_mesh.getSchema());
        reader.customParams.push_back(MakeCustomParam(Params(), "temperature", 11));
        reader.customParams.push_back(Param("weird"));
        const Read read = ReadSample(reader, 0);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, text);
        EXPECT_TRUE(read.warnings.empty());
    }

    TEST_F(ParamsA, IndexedIntegersPerFace)
    {
        // "ids": 3 int32 values, an index per face that changes per sample.
        const CustomRead ids = ReadParam(Param("ids"), 2);
        ASSERT_TRUE(ids.ok) << ids.error;
        ASSERT_EQ(ids.target.values.size(), 36u);
        EXPECT_EQ(ids.target.values[0], ids.target.values[5]); // the two triangles of face 0
        EXPECT_TRUE(ids.warnings.empty());
    }

    TEST_F(ParamsA, IndexPastTheValuesFails)
    {
        // "ids" indexes 3 values; read as 2-component elements it has one element, so the
        // indices 1 and 2 are out of range.
        CustomParam ids = Param("ids");
        ids.components = 2;
        const CustomRead read = ReadParam(ids);
        EXPECT_FALSE(read.ok);
        EXPECT_EQ(read.error, "param \"ids\" has the index 1 at 1, but only 1 values");
    }

    TEST(ReadMeshSample, MaterialsFromFaceSetsAndStringParams)
    {
        const IArchive quads = OpenFixture("static_quads_ngons.abc");
        // zeta {0, 1} and alpha {1, 2, 3}, listed by name: face 1 ends in zeta, face 5 in none.
        const Read cube = ReadSample(SetupMeshReader(FindMesh(quads, "/quadcube").getSchema()), 0);
        ASSERT_TRUE(cube.ok);
        EXPECT_EQ(cube.materialNames, (std::vector<std::string> { "alpha", "zeta" }));
        EXPECT_EQ(cube.sample.materialIndices, (std::vector<int32_t> { 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0 }));

        const IArchive custom = OpenFixture("custom_params.abc");
        const Read b = ReadSample(SetupMeshReader(FindMesh(custom, "/paramsB").getSchema()), 0);
        ASSERT_TRUE(b.ok);
        ASSERT_FALSE(b.materialNames.empty());
        EXPECT_EQ(b.materialNames[0], "a");
        EXPECT_EQ(b.sample.materialIndices.size(), 12u);

        // The indexed "material" param of /paramsA: an index past its 3 strings gives material 0.
        const IPolyMesh paramsA = FindMesh(custom, "/paramsA");
        MeshReader a = SetupMeshReader(paramsA.getSchema());
        a.materialParam = IStringGeomParam(paramsA.getSchema().getArbGeomParams(), "material");
        const Read indexed = ReadSample(a, 0);
        ASSERT_TRUE(indexed.ok);
        EXPECT_EQ(indexed.materialNames.size(), 3u);
        // Indices 0, 1, 2, 5, 1, 0 per face, two triangles each.
        EXPECT_EQ(indexed.sample.materialIndices, (std::vector<int32_t> { 0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 0, 0 }));
    }

} // namespace
} // namespace OrvaloAlembicTest
