// Which arbitrary params become custom attributes, with which component counts, within the
// component budget and consistently across meshes, and which are delivered once per geometry.
#include "alembic/support/OgawaTestWriter.h"

#include "../ImporterTestSupport.h"

#include "importer/mesh/ClassifyMeshParams.h"
#include "importer/mesh/CollectCustomParams.h"
#include "importer/mesh/SetupMeshReader.h"
#include "importer/params/ParamComponents.h"
#include "importer/scene/CollectGeometryAttributes.h"
#include "importer/scene/LayoutCustomAttributes.h"
#include "importer/scene/ObjectWalks.h"

#include <gtest/gtest.h>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using Alembic::Abc::IArchive;
    using Orvalo::QRV::ResultCode;

    TEST(CustomAttributeLayout, ComponentsFromTheArrayExtentAndThePodExtent)
    {
        // The component count is the arrayExtent, or 1 without one, times the POD extent: "22"
        // with an extent of 3 gives 66 and breaks the limit. The text must be plain digits that
        // fit 32 bits, so 4294967296 is refused as text while 4294967295 parses and fails on the
        // limit instead. Unsupported types return no error text, unlike invalid extents.
        const struct {
            const char* arrayExtent;
            Alembic::Util::PlainOldDataType pod;
            uint8_t extent;
            ResultCode code;
            uint32_t components;
            const char* error;
        } cases[] = {
            { "", Alembic::Util::kFloat32POD, 1, ResultCode::Success, 1, "" },
            { "3", Alembic::Util::kFloat32POD, 1, ResultCode::Success, 3, "" },
            { "4", Alembic::Util::kInt32POD, 1, ResultCode::Success, 4, "" },
            { "64", Alembic::Util::kFloat32POD, 1, ResultCode::Success, 64, "" },
            { "0", Alembic::Util::kFloat32POD, 1, ResultCode::InvalidArguments, 0,
                "its arrayExtent \"0\" is not a positive integer" },
            { "-2", Alembic::Util::kFloat32POD, 1, ResultCode::InvalidArguments, 0,
                "its arrayExtent \"-2\" is not a positive integer" },
            { "+2", Alembic::Util::kFloat32POD, 1, ResultCode::InvalidArguments, 0,
                "its arrayExtent \"+2\" is not a positive integer" },
            { " 3", Alembic::Util::kFloat32POD, 1, ResultCode::InvalidArguments, 0,
                "its arrayExtent \" 3\" is not a positive integer" },
            { "3x", Alembic::Util::kFloat32POD, 1, ResultCode::InvalidArguments, 0,
                "its arrayExtent \"3x\" is not a positive integer" },
            { "4294967296", Alembic::Util::kFloat32POD, 1, ResultCode::InvalidArguments, 0,
                "its arrayExtent \"4294967296\" is not a positive integer" },
            { "4294967295", Alembic::Util::kFloat32POD, 1, ResultCode::InvalidArguments, 0,
                "it has 4294967295 components, the limit is 64" },
            { "22", Alembic::Util::kFloat32POD, 3, ResultCode::InvalidArguments, 0,
                "it has 66 components, the limit is 64" },
            { "", Alembic::Util::kFloat64POD, 1, ResultCode::Unsupported, 0, "" },
            { "", Alembic::Util::kStringPOD, 1, ResultCode::Unsupported, 0, "" },
        };
        for (const auto& test : cases) {
            // An empty string in the table means the metadata has no arrayExtent entry at all, not
            // one with an empty value.
            const std::string metadata
                = test.arrayExtent[0] != '\0' ? std::string("arrayExtent=") + test.arrayExtent : "";
            const Alembic::AbcCoreAbstract::MetaData parsed = Alembic::AbcCoreAbstract::MetaData::Parse(metadata);
            const Alembic::AbcCoreAbstract::PropertyHeader header("p", Alembic::AbcCoreAbstract::kArrayProperty, parsed,
                Alembic::AbcCoreAbstract::DataType(test.pod, test.extent), nullptr);
            uint32_t components = 0;
            // This value and the "stale" text below are never valid results. They make sure that a
            // successful call writes the data type and clears an error left by an earlier call.
            uint32_t dataType = 9;
            std::string error = "stale";
            EXPECT_EQ(ParamComponents(header, header.getMetaData(), components, dataType, error), test.code)
                << test.arrayExtent;
            EXPECT_EQ(error, test.error) << test.arrayExtent;
            // The outputs are compared only on success; the zeros in the failing rows are not
            // checked.
            if (test.code == ResultCode::Success) {
                EXPECT_EQ(components, test.components);
                // The data type is 1 for int32 and 0 for float32.
                EXPECT_EQ(dataType, test.pod == Alembic::Util::kInt32POD ? 1u : 0u);
            }
        }
        // An "arrayExtent" given by the caller (an indexed param's compound) wins over the header's.
        const auto own = Alembic::AbcCoreAbstract::MetaData::Parse("arrayExtent=5");
        const auto compound = Alembic::AbcCoreAbstract::MetaData::Parse("arrayExtent=2");
        // The header carries the 5 while the compound's 2 is passed separately. With a POD extent
        // of 1, the result shows directly which of the two was used.
        const Alembic::AbcCoreAbstract::PropertyHeader values(".vals", Alembic::AbcCoreAbstract::kArrayProperty, own,
            Alembic::AbcCoreAbstract::DataType(Alembic::Util::kFloat32POD, 1), nullptr);
        uint32_t components = 0;
        uint32_t dataType = 0;
        std::string error;
        ASSERT_EQ(ParamComponents(values, compound, components, dataType, error), ResultCode::Success);
        EXPECT_EQ(components, 2u);
    }

    // Keeps the order and any duplicates, so comparing the result also checks the sequence of the
    // params.
    std::vector<std::string> Names(const std::vector<CustomParam>& params)
    {
        std::vector<std::string> names;
        for (const CustomParam& param : params) {
            names.push_back(param.name);
        }
        return names;
    }

    TEST(CustomAttributeLayout, TheParamsAMeshDoesNotUseOtherwise)
    {
        const IArchive archive = OpenFixture("custom_params.abc");
        // Must exist before the params are collected, since the warning is written during that
        // call.
        WarningCapture capture;
        const std::vector<CustomParam> params = CollectCustomParams(FindMesh(archive, "/paramsA").getSchema());
        // Not "tint" (the first colour), "dbl" (float64, silently), "quint5" (five int32
        // components), "shop_materialpath" or "material".
        EXPECT_EQ(Names(params),
            (std::vector<std::string> { "Cd", "temperature", "stress", "ids", "quad4", "mass", "scalarParam", "noscope",
                "weird", "ext2", "idxFloat", "longMeta" }));
        // Comparing the whole list proves that the other params left out, such as the float64 one,
        // are skipped without a line.
        EXPECT_EQ(capture.Lines(),
            std::vector<std::string> { "Warning: int32 param quint5 has 5 components, the limit is 4; it is skipped" });
        // Returns a copy. The name must be among the params, because the iterator is dereferenced
        // without a check for the end.
        const auto find = [&](const std::string& name) {
            return *std::find_if(params.begin(), params.end(), [&](const CustomParam& p) { return p.name == name; });
        };
        // Taken with "ext2" and "quad4" below, this checks that component counts and the int32
        // type survive collection.
        EXPECT_EQ(find("stress").components, 3u);
        EXPECT_EQ(find("ext2").components, 2u);
        EXPECT_EQ(find("quad4").dataType, 1u);
        EXPECT_TRUE(find("ids").indices.valid());
        // A scalar property is read through scalarValues rather than an array, and it counts as
        // constant, having one value for the whole mesh.
        EXPECT_TRUE(find("scalarParam").scalarValues.valid());
        EXPECT_TRUE(find("scalarParam").constantScope);
        EXPECT_TRUE(find("mass").constantScope);
        // A param that states no scope must not be treated as constant, or it would later be
        // delivered once per geometry.
        EXPECT_FALSE(find("noscope").constantScope);
        // An unknown scope is kept as its raw text and does not exclude the param.
        EXPECT_EQ(find("weird").scope.geoScope, "xyz");

        // Texture coordinate sets are never custom attributes, but an int32 "uv2" is one.
        const IArchive quads = OpenFixture("static_quads_ngons.abc");
        // The name alone does not decide: the int32 type keeps this "uv2" from being taken as
        // texture coordinates.
        EXPECT_EQ(
            Names(CollectCustomParams(FindMesh(quads, "/flatuv").getSchema())), std::vector<std::string> { "uv2" });
        // The second colour param is one; the first is the mesh's colour.
        EXPECT_EQ(Names(CollectCustomParams(FindMesh(quads, "/quadcube").getSchema())), std::vector<std::string> {});
    }

    // The scene state as scene opening has it before the layout: meshes and their readers.
    std::unique_ptr<ImporterState> StateOf(
        const IArchive& archive, const Orvalo::QRV::CompressionSettings& settings = {})
    {
        // The steps depend on each other: the meshes come first, then one reader per mesh in the
        // same order, so that an index means the same mesh in both lists. The geometry attributes
        // and their masks come last, from the same mesh list. LayoutCustomAttributes then changes
        // this state in place.
        auto state = std::make_unique<ImporterState>();
        state->archive = archive;
        state->settings = settings;
        CollectPolyMeshes(archive.getTop(), state->meshes);
        for (const Alembic::AbcGeom::IPolyMesh& mesh : state->meshes) {
            state->meshReaders.push_back(SetupMeshReader(mesh.getSchema()));
        }
        state->geometryAttributes = CollectGeometryAttributes(state->meshes, settings, state->geometryAttributeMasks);
        return state;
    }

    // After the layout this shows which params the mesh kept, since skipped ones are removed from
    // its reader.
    std::vector<std::string> ReaderParams(const ImporterState& state, size_t mesh)
    {
        return Names(state.meshReaders[mesh].customParams);
    }

    TEST(CustomAttributeLayout, RegisteredOncePerNameAndDeliveredPerGeometryWhenConstant)
    {
        const IArchive archive = OpenFixture("custom_params.abc");
        WarningCapture capture;
        // The capture is already active here, so lines written while the readers are set up are
        // counted together with those of the layout.
        std::unique_ptr<ImporterState> state = StateOf(archive);
        LayoutCustomAttributes(*state);
        // /paramsB's "temperature" has 2 components where /paramsA's has 1, and "position" is a
        // built-in name.
        EXPECT_EQ(ReaderParams(*state, 1), std::vector<std::string> {});
        const std::vector<std::string> lines = capture.Lines();
        // The first line comes before the two about /paramsB and is not compared here, only
        // counted. The size has to be right before the lines are indexed.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(
            lines[1], "Warning: /paramsB param \"temperature\" has 2 components, another mesh's has 1; it is skipped");
        EXPECT_EQ(lines[2],
            "Warning: /paramsB param \"position\": custom attribute \"position\" has the name of a built-in attribute; "
            "it "
            "is skipped");
        // The same twelve that collection finds for /paramsA: the layout took none away, as this
        // mesh registers its names first.
        ASSERT_EQ(state->meshReaders[0].customParams.size(), 12u);
        // Types in order of registration: CUSTOM, then 10 on.
        EXPECT_EQ(state->meshReaders[0].customParams[0].type, 7u);
        EXPECT_EQ(state->meshReaders[0].customParams[1].type, 10u);
        EXPECT_STREQ(state->attributeRegistry->TypeName(10), "temperature");
        // Rebuilds the expected mask from the types the first mesh's params were given. The 1 has
        // to be 64 bits wide before the shift, as types may lie beyond the range of an int.
        // Equality also shows that /paramsB added no type of its own.
        uint64_t registered = 0;
        for (const CustomParam& param : state->meshReaders[0].customParams) {
            registered |= uint64_t { 1 } << param.type;
        }
        EXPECT_EQ(state->customAttributeMask, registered);
        // The constant colour "tint", then "mass" and "scalarParam" of constant scope.
        ASSERT_EQ(state->geometryAttributes.size(), 3u);
        // The colour was placed by CollectGeometryAttributes before the layout ran, so it comes
        // first; the layout appends the constant custom params after it.
        EXPECT_EQ(state->geometryAttributes[0].type, 5u);
        EXPECT_EQ(state->geometryAttributes[0].components, 3u);
        EXPECT_STREQ(state->attributeRegistry->TypeName(state->geometryAttributes[1].type), "mass");
        EXPECT_STREQ(state->attributeRegistry->TypeName(state->geometryAttributes[2].type), "scalarParam");
        // The mask has one bit per attribute type the geometry gets. The types of "mass" and
        // "scalarParam" are read back from the list, so the check does not depend on their
        // numbers.
        EXPECT_EQ(state->geometryAttributeMasks[0],
            (uint64_t { 1 } << 5) | (uint64_t { 1 } << state->geometryAttributes[1].type)
                | (uint64_t { 1 } << state->geometryAttributes[2].type));
        // Neither of the params skipped for /paramsB may leave a bit behind.
        EXPECT_EQ(state->geometryAttributeMasks[1], 0u);

        // Baked geometries get nothing per geometry.
        Orvalo::QRV::CompressionSettings bake;
        bake.bakeGeometryTransforms = true;
        // A new state is needed because the first one has already been changed by the layout.
        std::unique_ptr<ImporterState> baked = StateOf(archive, bake);
        LayoutCustomAttributes(*baked);
        EXPECT_TRUE(baked->geometryAttributes.empty());
        EXPECT_EQ(baked->geometryAttributeMasks, (std::vector<uint64_t> { 0, 0 }));
        // Baking drops only the delivery per geometry: all twelve params, the constant ones
        // included, stay with the reader as custom attributes.
        EXPECT_EQ(baked->meshReaders[0].customParams.size(), 12u);
    }

    // One triangle whose params each hold a single element of constant scope. The extent is given
    // both as arrayExtent and as the number of floats, and the two must agree, or the sample would
    // not be one whole element.
    TestObject MeshWithParams(const std::string& name, const std::vector<std::pair<std::string, uint32_t>>& params)
    {
        TestProperty arbitrary = MakeTestProperty(TestProperty::kCompound, ".arbGeomParams");
        for (const auto& [param, extent] : params) {
            arbitrary.properties.push_back(TestArray(param, "arrayExtent=" + std::to_string(extent) + ";geoScope=con",
                Alembic::Util::kFloat32POD, 1, { FloatBytes(std::vector<float>(extent, 1.0f)) }));
        }
        return TestMesh(name, { { 0, 0, 0, 1, 0, 0, 0, 1, 0 } }, { 3 }, { 0, 1, 2 }, { arbitrary });
    }

    TEST(CustomAttributeLayout, TheBudgetHoldsBack22ComponentsAndCountsNamesOnce)
    {
        // With 22 of the 64 components held back, 42 are left for custom attributes. In the second
        // case 20 + 23 = 43 is one too many. In the third, 42 are already taken, so counting "a"
        // again would give 62 and drop it.
        const struct {
            std::vector<std::pair<std::string, uint32_t>> first, second;
            std::vector<std::string> registered; // of the second mesh
            std::vector<std::string> lines;
        } cases[] = {
            // 20 + 22 + 22 = 64 fits; one more component does not.
            { { { "a", 20 }, { "b", 22 } }, { { "c", 1 } }, {},
                { "Warning: /m2 param \"c\" exceeds the limit of 64 attribute components; it is skipped" } },
            { { { "a", 20 } }, { { "b", 23 } }, {},
                { "Warning: /m2 param \"b\" exceeds the limit of 64 attribute components; it is skipped" } },
            // A name already registered with the same count is not counted again.
            { { { "a", 20 }, { "b", 22 } }, { { "a", 20 } }, { "a" }, {} },
        };
        for (const auto& test : cases) {
            TestObject top;
            // m1 has to come before m2: the first mesh uses up the budget and the second one meets
            // the limit.
            top.children = { MeshWithParams("m1", test.first), MeshWithParams("m2", test.second) };
            // Each case writes the same file name again. The archive and the state holding it live
            // only for one pass of the loop, so the file is released before the next write.
            const IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(),
                WriteTestFile("budget.abc", WriteTestArchive(top, {})), Alembic::Abc::ErrorHandler::kThrowPolicy);
            WarningCapture capture;
            std::unique_ptr<ImporterState> state = StateOf(archive);
            LayoutCustomAttributes(*state);
            // The first mesh must keep all its params, even when they take up exactly the 42
            // components available.
            EXPECT_EQ(ReaderParams(*state, 0).size(), test.first.size());
            EXPECT_EQ(ReaderParams(*state, 1), test.registered);
            // The full list is compared, so a warning about the first mesh, or one for the name
            // registered twice, would fail the case.
            EXPECT_EQ(capture.Lines(), test.lines);
        }
    }

    TEST(CustomAttributeLayout, ConstantVelocitiesPerGeometryOnlyWhenKeptAndNotTheSchemas)
    {
        const IArchive archive = OpenFixture("velocity_params.abc");
        // /schemaVel has its own velocities; /constVelParam a constant "velocities" param.
        const MeshParamFlags own = ClassifyMeshParams(FindMesh(archive, "/schemaVel").getSchema());
        // Velocities of the schema itself count as present but not as constant. The constant flag
        // is kept for the param, which is what leads to delivery per geometry.
        EXPECT_TRUE(own.velocityPresent);
        EXPECT_FALSE(own.velocityConstant);
        const MeshParamFlags constant = ClassifyMeshParams(FindMesh(archive, "/constVelParam").getSchema());
        EXPECT_TRUE(constant.velocityConstant);
        const MeshParamFlags user = ClassifyMeshParams(FindMesh(archive, "/userVel").getSchema());
        // The third mesh has velocities present that are not constant, so below it gets no bit
        // either.
        EXPECT_TRUE(user.velocityPresent);
        EXPECT_FALSE(user.velocityConstant);

        for (const uint32_t mode : { ORVALO_QRV_KEEP_VELOCITIES, ORVALO_QRV_DROP_VELOCITIES }) {
            Orvalo::QRV::CompressionSettings settings;
            settings.velocityMode = mode;
            // LayoutCustomAttributes is not called: velocities are a built-in attribute, and
            // StateOf already collects them through CollectGeometryAttributes.
            std::unique_ptr<ImporterState> state = StateOf(archive, settings);
            const bool kept = mode == ORVALO_QRV_KEEP_VELOCITIES;
            // One attribute for the whole scene when velocities are kept, whatever the number of
            // meshes; the masks then say which geometry has it.
            ASSERT_EQ(state->geometryAttributes.size(), kept ? 1u : 0u);
            for (size_t m = 0; m < state->meshes.size(); ++m) {
                // Chosen by full name, so the test does not depend on the order in which the
                // meshes are found.
                const bool constantParam = state->meshes[m].getFullName() == "/constVelParam";
                // Bit 6 is expected only for the mesh with the constant param and only while
                // velocities are kept; every other combination must leave the mask at zero.
                EXPECT_EQ(state->geometryAttributeMasks[m], kept && constantParam ? uint64_t { 1 } << 6 : 0u)
                    << state->meshes[m].getFullName();
            }
        }
    }

} // namespace
} // namespace OrvaloAlembicTest
