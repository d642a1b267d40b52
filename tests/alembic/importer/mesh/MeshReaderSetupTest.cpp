// Mesh reader setup on the fixtures: velocity sources, extra UV sets, the colour param, face sets
// and the material param; and the object helpers: world transforms, animated parents, float
// matrices, array sizes and the frame assembly steps.
#include "../ImporterTestSupport.h"

#include "importer/frames/FrameAssemblyHelpers.h"
#include "importer/mesh/ArrayDimensionProduct.h"
#include "importer/mesh/SetupMeshReader.h"
#include "importer/mesh/VelocityParams.h"
#include "importer/scene/WorldTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace OrvaloAlembicTest {
namespace {

    using namespace Alembic::AbcGeom;
    using namespace AlembicImporter;

    // The mesh found here is a temporary, so the reader has to hold its own handles to whatever
    // the tests ask of it later.
    MeshReader ReaderOf(const IArchive& archive, const std::string& path)
    {
        return SetupMeshReader(FindMesh(archive, path).getSchema());
    }

    // The source in use shows in which handle is valid. The schema's velocities come first, then a
    // fitting arbitrary param, then a user property; a source further down is left invalid once an
    // earlier one is found.
    TEST(SetupMeshReader, VelocitySources)
    {
        const IArchive archive = OpenFixture("velocity_params.abc");
        // The schema's own velocities win over a param named "v".
        const MeshReader schema = ReaderOf(archive, "/schemaVel");
        EXPECT_TRUE(schema.hasVelocities);
        EXPECT_TRUE(schema.velocities.valid());
        EXPECT_FALSE(schema.paramVelocities.valid());
        EXPECT_FALSE(schema.userVelocities.valid());
        // "vel" has extent 2 and "Velocity" the wrong case: "velocity" is the one.
        const MeshReader param = ReaderOf(archive, "/paramVel");
        EXPECT_FALSE(param.hasVelocities);
        EXPECT_EQ(param.paramVelocities.property().getName(), "velocity");
        EXPECT_FALSE(param.userVelocities.valid());
        const MeshReader user = ReaderOf(archive, "/userVel");
        EXPECT_FALSE(user.paramVelocities.valid());
        EXPECT_EQ(user.userVelocities.property().getName(), "v");
        const MeshReader constant = ReaderOf(archive, "/constVelParam");
        EXPECT_EQ(constant.paramVelocities.property().getName(), "velocities");
    }

    TEST(VelocityParams, NamesAndTypes)
    {
        // Headers made by hand need no archive. The time sampling can be null because the check
        // looks at name, property type and data type.
        const auto header = [](const char* name, PropertyType type, PlainOldDataType pod, uint8_t extent) {
            return PropertyHeader(name, type, MetaData(), DataType(pod, extent), nullptr);
        };
        // The four accepted names differ in nothing but the name. Each refusal further down
        // changes one trait of an accepted header: the case of the name, the extent, array to
        // scalar, or float32 to float64.
        EXPECT_TRUE(IsVelocityParam(header("v", kArrayProperty, kFloat32POD, 3)));
        EXPECT_TRUE(IsVelocityParam(header("vel", kArrayProperty, kFloat32POD, 3)));
        EXPECT_TRUE(IsVelocityParam(header("velocity", kArrayProperty, kFloat32POD, 3)));
        EXPECT_TRUE(IsVelocityParam(header("velocities", kArrayProperty, kFloat32POD, 3)));
        EXPECT_FALSE(IsVelocityParam(header("Velocity", kArrayProperty, kFloat32POD, 3)));
        EXPECT_FALSE(IsVelocityParam(header("vel", kArrayProperty, kFloat32POD, 2)));
        EXPECT_FALSE(IsVelocityParam(header("v", kScalarProperty, kFloat32POD, 3)));
        EXPECT_FALSE(IsVelocityParam(header("v", kArrayProperty, kFloat64POD, 3)));
        // A mesh without params passes an invalid compound, which has to give an invalid property
        // and not an exception.
        EXPECT_FALSE(FindVelocityParam(ICompoundProperty()).valid());

        MeshSample sample;
        // A null array leaves the velocities empty, which the later steps take as a mesh that has
        // none.
        AssignVelocities(sample, nullptr);
        EXPECT_TRUE(sample.velocities.empty());
    }

    TEST(SetupMeshReader, UvSetsColorsFaceSetsAndMaterials)
    {
        const IArchive quads = OpenFixture("static_quads_ngons.abc");
        const MeshReader flat = ReaderOf(quads, "/flatuv");
        // The flag tells which handle holds the values: param when isGeomParam is 1, flatValues
        // when it is 0. The geom param comes first in the list here.
        ASSERT_EQ(flat.uvSets.size(), 3u);
        EXPECT_EQ(flat.uvSets[0].name, "uvB");
        EXPECT_EQ(flat.uvSets[0].isGeomParam, 1);
        EXPECT_TRUE(flat.uvSets[0].param.valid());
        EXPECT_EQ(flat.uvSets[1].name, "uv1");
        EXPECT_EQ(flat.uvSets[1].isGeomParam, 0);
        EXPECT_TRUE(flat.uvSets[1].flatValues.valid());
        // An int32 "uv2" is listed, without values to read.
        EXPECT_EQ(flat.uvSets[2].name, "uv2");
        EXPECT_EQ(flat.uvSets[2].isGeomParam, 0);
        EXPECT_FALSE(flat.uvSets[2].flatValues.valid());
        // Extra sets are listed even when the schema has no main UVs, so a valid uvs handle cannot
        // be taken for granted when uvSets is filled.
        EXPECT_FALSE(flat.uvs.valid());
        EXPECT_EQ(flat.colorKind, 0);

        const MeshReader cube = ReaderOf(quads, "/quadcube");
        EXPECT_TRUE(cube.uvs.valid());
        EXPECT_TRUE(cube.normals.valid());
        // Kind 1 goes with rgbColor and kind 2 with rgbaColor, while 0 means that neither is to be
        // read.
        EXPECT_EQ(cube.colorKind, 1);
        EXPECT_EQ(cube.rgbColor.name, "Cd");
        EXPECT_EQ(cube.faceSetNames, (std::vector<std::string> { "alpha", "zeta" }));
        EXPECT_EQ(cube.faceSets.size(), 2u);
        // Setup leaves the custom params to its caller, which adds them to the reader afterwards,
        // before the first sample is read.
        EXPECT_TRUE(cube.customParams.empty());
        EXPECT_EQ(ReaderOf(quads, "/ngons").colorKind, 2);

        // A C4f param listed before a C3f one is the colour; the first valid material param of
        // the table's order is used.
        const IArchive custom = OpenFixture("custom_params.abc");
        const MeshReader a = ReaderOf(custom, "/paramsA");
        EXPECT_EQ(a.colorKind, 2);
        EXPECT_EQ(a.rgbaColor.name, "tint");
        EXPECT_FALSE(a.rgbColor.valid());
        EXPECT_TRUE(a.materialParam.valid());
        EXPECT_EQ(a.materialParam.getName(), "shop_materialpath");
        const MeshReader b = ReaderOf(custom, "/paramsB");
        EXPECT_EQ(b.materialParam.getName(), "material");
        EXPECT_FALSE(b.materialParam.isIndexed());
        EXPECT_FALSE(ReaderOf(quads, "/quadcube").materialParam.valid());
    }

    // The parent Xforms of an object, nearest first.
    std::vector<IXform> ParentChain(const IObject& object)
    {
        std::vector<IXform> chain;
        // The walk begins at the parent, so the object itself is not in its own chain, and it ends
        // at the invalid parent of the top object.
        for (IObject parent = object.getParent(); parent.valid(); parent = parent.getParent()) {
            if (IXform::matches(parent.getHeader())) {
                chain.emplace_back(parent, kWrapExisting);
            }
        }
        return chain;
    }

    // The tolerance allows for products rounded in another order. Where the result is a single
    // matrix the tests compare exactly instead.
    void ExpectMatrixNear(const Imath::M44d& actual, const Imath::M44d& expected, const std::string& where)
    {
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(actual.getValue()[i], expected.getValue()[i], 1e-12) << where << " element " << i;
        }
    }

    TEST(WorldTransform, ChainsOfParentXforms)
    {
        const IArchive archive = OpenFixture("xforms_sockets.abc");
        // An empty chain gives the identity, which is what a default M44d holds.
        EXPECT_EQ(WorldTransform({}, 0), Imath::M44d());

        const IObject arm = FindObject(archive, "/root/arm/armMesh");
        const std::vector<IXform> armChain = ParentChain(arm);
        ASSERT_EQ(armChain.size(), 2u);
        for (index_t sample = 0; sample < 6; ++sample) {
            // Imath multiplies points as row vectors, so the nearest parent's matrix stands on the
            // left and is applied first.
            const Imath::M44d expected = armChain[0].getSchema().getValue(sample).getMatrix()
                * armChain[1].getSchema().getValue(sample).getMatrix();
            ExpectMatrixNear(WorldTransform(armChain, sample), expected, "arm");
            Imath::M44d tried;
            EXPECT_TRUE(TryWorldTransform(armChain, sample, tried));
            EXPECT_EQ(tried, WorldTransform(armChain, sample));
        }
        // The hand does not inherit: its parents above it are not applied.
        const std::vector<IXform> handChain = ParentChain(FindObject(archive, "/root/arm/hand/handMesh"));
        // The chain still lists all three parents. It is WorldTransform that stops after the first
        // Xform that does not inherit, so callers need not shorten the chain.
        ASSERT_EQ(handChain.size(), 3u);
        EXPECT_EQ(WorldTransform(handChain, 2), handChain[0].getSchema().getValue(2).getMatrix());

        // A chain with an invalid Xform fails after the product so far.
        std::vector<IXform> broken = { armChain[0], IXform(), armChain[1] };
        Imath::M44d partial;
        // The output is written even on failure: entry 0 is multiplied in, entry 1 is invalid, and
        // entry 2 is not reached. A caller has to look at the result before using the matrix.
        EXPECT_FALSE(TryWorldTransform(broken, 1, partial));
        EXPECT_EQ(partial, armChain[0].getSchema().getValue(1).getMatrix());
    }

    TEST(WorldTransform, AnimatedParents)
    {
        const IArchive sockets = OpenFixture("xforms_sockets.abc");
        EXPECT_TRUE(HasAnimatedParentXform(FindObject(sockets, "/root/arm/armMesh")));
        EXPECT_TRUE(HasAnimatedParentXform(FindObject(sockets, "/root/matrixXf/matrixMesh"))); // /root moves
        EXPECT_FALSE(HasAnimatedParentXform(FindObject(sockets, "/identity/identMesh")));
        // The top object has no parent to look at, so the answer is false and not an error.
        EXPECT_FALSE(HasAnimatedParentXform(sockets.getTop()));
        const IArchive grid = OpenFixture("anim_deform_24fps.abc");
        EXPECT_FALSE(HasAnimatedParentXform(FindObject(grid, "/geo/grid")));
    }

    TEST(ToFloatMatrix, FiniteValuesAndTheLastRow)
    {
        float out[16];
        Imath::M44d matrix;
        matrix[0][3] = 5.0;
        matrix[1][3] = -2.0;
        matrix[2][3] = 0.5;
        matrix[3][3] = 4.0;
        matrix[3][0] = 7.0;
        // The floats lie row by row, so matrix[3][0] lands in out[12]. The fourth value of each
        // row is replaced by 0, 0, 0, 1 and not divided out: with 4 in the corner, out[12] stays 7
        // and does not become 1.75.
        ASSERT_TRUE(ToFloatMatrix(matrix, out));
        EXPECT_EQ(out[3], 0.0f);
        EXPECT_EQ(out[7], 0.0f);
        EXPECT_EQ(out[11], 0.0f);
        EXPECT_EQ(out[15], 1.0f);
        EXPECT_EQ(out[12], 7.0f);

        const double largestFloat = std::numeric_limits<float>::max();
        // Whether a value fits is decided after rounding to float. The double just above the
        // largest float rounds back down to it and passes, though a comparison made in double
        // would refuse it.
        const struct {
            double value;
            bool finite;
        } cases[] = { { 1e39, false }, { -1e39, false }, { std::nan(""), false }, { HUGE_VAL, false },
            { largestFloat, true }, { std::nextafter(largestFloat, 1e300), true } /* rounds to the largest float */,
            { 0x1.ffffffp127, false } /* halfway to 2^128 rounds to infinity */ };
        for (const auto& c : cases) {
            Imath::M44d m;
            m[1][2] = c.value;
            EXPECT_EQ(ToFloatMatrix(m, out), c.finite) << c.value;
            if (!c.finite) {
                // Element [1][2] is out[6]. The value that fails is itself stored before the
                // function returns false, so after a failure the array is partly written and must
                // not be used.
                EXPECT_FALSE(std::isfinite(out[6])) << c.value;
                EXPECT_EQ(out[5], 1.0f); // converted before the failing value
            }
        }
    }

    TEST(ArrayDimensionProduct, ElementCountsWithoutValues)
    {
        const IArchive grid = OpenFixture("anim_deform_24fps.abc");
        // The mesh needs a name of its own: getSchema returns a reference into it, which would
        // dangle if the mesh were a temporary.
        const IPolyMesh mesh = FindMesh(grid, "/geo/grid");
        const IPolyMeshSchema& schema = mesh.getSchema();
        // An element is a whole point, so 42 positions count as 42 and not as 126 floats.
        EXPECT_EQ(ArrayDimensionProduct(schema.getPositionsProperty(), 4), 42u);
        EXPECT_EQ(ArrayDimensionProduct(schema.getFaceCountsProperty(), 4), 30u);
        const IArchive velocities = OpenFixture("velocity_params.abc");
        const IPolyMesh oneMesh = FindMesh(velocities, "/oneVel");
        const IPolyMeshSchema& one = oneMesh.getSchema();
        // The size belongs to the sample asked for: the same property has one element at sample 0
        // and none at sample 2.
        EXPECT_EQ(ArrayDimensionProduct(one.getVelocitiesProperty(), 0), 1u);
        EXPECT_EQ(ArrayDimensionProduct(one.getVelocitiesProperty(), 2), 0u); // an empty sample
    }

    TEST(FrameAssemblyHelpers, AppendPaddedFillsMeshesThatLackAnArray)
    {
        const Imath::V2f zero(0.0f, 0.0f);
        std::vector<Imath::V2f> target;
        // The two numbers are the elements that earlier meshes take up and the elements this mesh
        // must add. As long as the target and the source are both empty nothing is written, so an
        // array that no mesh has stays empty.
        AppendPadded(target, std::vector<Imath::V2f>(), 0, 6, zero);
        EXPECT_TRUE(target.empty()); // no mesh has the array yet
        const std::vector<Imath::V2f> second = { { 1, 2 }, { 3, 4 }, { 5, 6 } };
        // The first mesh left its 6 places open. They are filled with the padding value before the
        // 3 new values go in, which makes 9 and keeps each mesh at its own offset.
        AppendPadded(target, second, 6, 3, zero);
        ASSERT_EQ(target.size(), 9u);
        EXPECT_EQ(target[5], zero);
        EXPECT_EQ(target[6], Imath::V2f(1, 2));
        EXPECT_EQ(target[8], Imath::V2f(5, 6));
        // A third mesh without it is padded; one with too many values is cut.
        AppendPadded(target, std::vector<Imath::V2f>(), 9, 3, zero);
        EXPECT_EQ(target.size(), 12u);
        // The count given decides, not the length of the source: 2 of the 3 values are taken, 12 +
        // 2 = 14, and (5, 6) is dropped.
        AppendPadded(target, second, 12, 2, zero);
        ASSERT_EQ(target.size(), 14u);
        EXPECT_EQ(target[13], Imath::V2f(3, 4));

        std::vector<Imath::V3f> velocities;
        AppendPadded(velocities, std::vector<Imath::V3f>(2, Imath::V3f(1.0f)), 4, 2, Imath::V3f(0.0f));
        EXPECT_EQ(velocities,
            (std::vector<Imath::V3f> { Imath::V3f(0.0f), Imath::V3f(0.0f), Imath::V3f(0.0f), Imath::V3f(0.0f),
                Imath::V3f(1.0f), Imath::V3f(1.0f) }));
    }

    TEST(FrameAssemblyHelpers, TakeFirstMeshAndReserve)
    {
        FrameAssembly assembly;
        // The sizes all differ, so an argument that reaches the wrong array can leave another one
        // with too little room.
        ReserveFrameAssembly(assembly, 10, 30, 31, 32, 33, 11, 12, 13);
        EXPECT_GE(assembly.positions.capacity(), 10u);
        EXPECT_GE(assembly.colors.capacity(), 33u);
        EXPECT_GE(assembly.smoothingGroups.capacity(), 13u);
        EXPECT_TRUE(assembly.positions.empty());
        // The second UV set gets no room in advance.
        EXPECT_EQ(assembly.texcoords1.capacity(), 0u);

        MeshSample sample;
        // Four points and two triangles set the lengths to reach: 4 per vertex, 6 per corner, 2
        // per triangle. The arrays that follow are too short on purpose, except the texcoords,
        // which have one value too many.
        sample.positions = { Imath::V3f(0.0f), Imath::V3f(1.0f), Imath::V3f(2.0f), Imath::V3f(3.0f) };
        sample.indices = { 0, 1, 2, 0, 2, 3 };
        sample.velocities = { Imath::V3f(5.0f) };
        sample.colors = { Imath::C4f(0.5f, 0.5f, 0.5f, 0.5f) };
        sample.materialIndices = { 7 };
        sample.texcoords = { Imath::V2f(1, 1), Imath::V2f(2, 2), Imath::V2f(3, 3), Imath::V2f(4, 4), Imath::V2f(5, 5),
            Imath::V2f(6, 6), Imath::V2f(7, 7) };
        // Arrays change hands here instead of being copied, so the sample must not be read as the
        // mesh afterwards.
        TakeFirstMesh(assembly, sample);
        EXPECT_EQ(assembly.positions.size(), 4u);
        EXPECT_EQ(assembly.indices.size(), 6u);
        EXPECT_GE(sample.positions.capacity(), 10u); // the assembly's reserved arrays went to the sample
        ASSERT_EQ(assembly.velocities.size(), 4u);
        EXPECT_EQ(assembly.velocities[3], Imath::V3f(0.0f));
        ASSERT_EQ(assembly.colors.size(), 6u);
        // Missing colours become opaque black: the padding has alpha 1, where velocities and
        // material indices are padded with plain zeros.
        EXPECT_EQ(assembly.colors[5], Imath::C4f(0.0f, 0.0f, 0.0f, 1.0f));
        EXPECT_EQ(assembly.materialIndices, (std::vector<int32_t> { 7, 0 }));
        // The seventh value has no corner to belong to and is cut off.
        EXPECT_EQ(assembly.texcoords.size(), 6u);
        // An array the sample lacks altogether stays empty and is not padded, so a later mesh can
        // still be the first to bring it.
        EXPECT_TRUE(assembly.normals.empty());
        EXPECT_TRUE(assembly.smoothingGroups.empty());
    }

} // namespace
} // namespace OrvaloAlembicTest
