// Geometry params brought to triangle corners: every scope with a matching and a wrong count,
// inference from the count, ambiguous counts, and the texts of scopes, labels and name lists.
#include "importer/params/ExpandByScope.h"
#include "importer/params/FaceExpansion.h"
#include "importer/params/IndexExpansion.h"
#include "importer/params/ParamLabel.h"
#include "importer/params/ParamScope.h"

#include <Imath/ImathColor.h>
#include <Imath/ImathVec.h>

#include <gtest/gtest.h>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;

    // The triangle list is written out by hand, so it must stay in step with faceCounts: each face
    // of n corners adds n - 2 triangles, and one of fewer than 3 adds none. needsFan is true once
    // a face is not a triangle.
    struct Topology {
        std::vector<uint32_t> faceCounts;
        std::vector<uint32_t> triangleIndices; // the fan of the face indices
        uint64_t vertexCount;
        bool needsFan;
    };

    // 5 vertices; a quad (0 1 2 3), a 2-corner face (3 4) and a triangle (1 4 2): F = 3, H = 9.
    const Topology kMixed { { 4, 2, 3 }, { 0, 1, 2, 0, 2, 3, 1, 4, 2 }, 5, true };
    // One triangle whose corners name the vertices in order, and one that rotates them.
    const Topology kTriangle { { 3 }, { 0, 1, 2 }, 3, false };
    // The rotation sets two readings of 3 values apart: taken per vertex they come out as 2 0 1,
    // taken per face corner as 0 1 2. With kTriangle both give 0 1 2.
    const Topology kRotatedTriangle { { 3 }, { 2, 0, 1 }, 3, false };
    // A triangle and two empty faces: 3 vertices, 3 faces and 3 face corners.
    const Topology kThreeWay { { 3, 0, 0 }, { 2, 0, 1 }, 3, true };

    ParamScope Scope(uint32_t scope, std::string geoScope = {}) { return ParamScope { scope, std::move(geoScope) }; }

    // A row ends in one of three ways: expanded values; a hard error, where the call returns
    // false; or a warning, where it returns true and leaves the values empty. No row sets both
    // error and warning.
    struct ScopeCase {
        const char* name;
        const Topology* topology;
        ParamScope scope;
        uint32_t valueCount;
        // Expected element per triangle corner; empty when the param is dropped or fails.
        std::vector<uint32_t> expected;
        std::string error; // the hard error, or empty
        std::string warning; // the warning text after the label, or empty
    };

    // Worked through on kMixed: per face, the 2-corner face makes no triangle, so value 1 is not
    // used and the result is six times 0 and three times 2. Per vertex, the result is the triangle
    // list itself. Per face corner, the faces start at 0, 4 and 6, so the quad gives 0 1 2 0 2 3,
    // corners 4 and 5 drop out and the triangle gives 6 7 8.
    const std::vector<ScopeCase>& ScopeCases()
    {
        // Without a usable scope the value count decides: on kMixed 1 is constant, 5 per vertex, 3
        // per face and 9 per face corner. When several counts match, the values are kept only if
        // the readings agree. kThreeWay reads as 2 0 1 per vertex, 0 0 0 per face and 0 1 2 per
        // corner, so they are dropped with a warning, while a count that matches nothing is an
        // error.
        static const std::vector<ScopeCase> cases = {
            { "uniform", &kMixed, Scope(kUniformScope, "uni"), 3, { 0, 0, 0, 0, 0, 0, 2, 2, 2 }, "", "" },
            { "uniform wrong count", &kMixed, Scope(kUniformScope, "uni"), 4, {},
                "param \"p\" has 4 values, its uniform scope requires 3", "" },
            { "vertex", &kMixed, Scope(kVertexScope, "vtx"), 5, { 0, 1, 2, 0, 2, 3, 1, 4, 2 }, "", "" },
            { "vertex wrong count", &kMixed, Scope(kVertexScope, "vtx"), 4, {},
                "param \"p\" has 4 values, its vertex scope requires 5", "" },
            { "varying", &kMixed, Scope(kVaryingScope, "var"), 5, { 0, 1, 2, 0, 2, 3, 1, 4, 2 }, "", "" },
            { "varying wrong count", &kMixed, Scope(kVaryingScope, "var"), 6, {},
                "param \"p\" has 6 values, its varying scope requires 5", "" },
            { "facevarying", &kMixed, Scope(kFacevaryingScope, "fvr"), 9, { 0, 1, 2, 0, 2, 3, 6, 7, 8 }, "", "" },
            { "facevarying wrong count", &kMixed, Scope(kFacevaryingScope, "fvr"), 5, {},
                "param \"p\" has 5 values, its facevarying scope requires 9", "" },
            { "facevarying of triangles", &kRotatedTriangle, Scope(kFacevaryingScope, "fvr"), 3, { 0, 1, 2 }, "", "" },
            { "constant", &kMixed, Scope(kConstantScope, "con"), 1, { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "", "" },
            { "constant with 3 values", &kMixed, Scope(kConstantScope, "con"), 3, {}, "",
                "has constant scope and 3 values" },
            { "no scope, one value", &kMixed, Scope(kUnknownScope), 1, { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, "", "" },
            { "no scope, per vertex", &kMixed, Scope(kUnknownScope), 5, { 0, 1, 2, 0, 2, 3, 1, 4, 2 }, "", "" },
            { "no scope, per face", &kMixed, Scope(kUnknownScope), 3, { 0, 0, 0, 0, 0, 0, 2, 2, 2 }, "", "" },
            { "no scope, per face corner", &kMixed, Scope(kUnknownScope), 9, { 0, 1, 2, 0, 2, 3, 6, 7, 8 }, "", "" },
            { "no scope fits nothing", &kMixed, Scope(kUnknownScope), 4, {},
                "param \"p\" has no scope and 4 values, but the mesh has 5 vertices, 3 faces and 9 face corners", "" },
            { "unrecognized scope inferred", &kMixed, Scope(kUnknownScope, "xyz"), 5, { 0, 1, 2, 0, 2, 3, 1, 4, 2 }, "",
                "" },
            { "unrecognized scope fits nothing", &kMixed, Scope(kUnknownScope, "xyz"), 7, {},
                "param \"p\" has the unrecognized scope \"xyz\" and 7 values, but the mesh has 5 vertices, 3 faces and "
                "9 face corners",
                "" },
            { "unknown scope value", &kMixed, Scope(99), 4, {},
                "param \"p\" has unknown scope and 4 values, but the mesh has 5 vertices, 3 faces and 9 face corners",
                "" },
            { "ambiguous, readings agree", &kTriangle, Scope(kUnknownScope), 3, { 0, 1, 2 }, "", "" },
            { "ambiguous, readings differ", &kRotatedTriangle, Scope(kUnknownScope), 3, {}, "",
                "has no scope and its 3 values match the 3 vertices and the 3 face corners, which give different "
                "values" },
            { "ambiguous three ways", &kThreeWay, Scope(kUnknownScope, "xyz"), 3, {}, "",
                "has the unrecognized scope \"xyz\" and its 3 values match the 3 vertices, the 3 faces and the 3 face "
                "corners, which give different values" },
        };
        return cases;
    }

    // Element i of every member type carries i in each float, so one expected index list
    // checks all four members.
    template <class T> T Element(uint32_t i);
    template <> uint32_t Element<uint32_t>(uint32_t i) { return i; }
    template <> Imath::V2f Element<Imath::V2f>(uint32_t i) { return Imath::V2f(float(i), float(i) + 0.5f); }
    // -float(0) is -0, but two elements made from the same i have the same bytes, so agreeing
    // readings still compare as equal.
    template <> Imath::V3f Element<Imath::V3f>(uint32_t i) { return Imath::V3f(float(i), -float(i), 2.0f); }
    template <> Imath::C4f Element<Imath::C4f>(uint32_t i) { return Imath::C4f(float(i), 0.25f, 0.5f, 1.0f); }

    // Runs the whole table for one element type. Fresh values, warnings and error for each row
    // keep one row's outcome from reaching the next.
    template <class T> void RunScopeCases()
    {
        for (const ScopeCase& c : ScopeCases()) {
            SCOPED_TRACE(c.name);
            std::vector<T> values;
            for (uint32_t i = 0; i < c.valueCount; ++i) {
                values.push_back(Element<T>(i));
            }
            ParamWarnings warnings;
            std::string error;
            const bool ok = ExpandByScope<T>(c.topology->triangleIndices, c.topology->faceCounts, c.topology->needsFan,
                c.topology->vertexCount, values, c.scope, ParamLabel("p"), warnings, error);
            EXPECT_EQ(ok, c.error.empty());
            EXPECT_EQ(error, c.error);
            if (!ok) {
                continue;
            }
            // This must stop the test before warnings[0] is read from an empty list. In a helper
            // an ASSERT returns from the helper only, which here skips the rows that remain.
            ASSERT_EQ(warnings.size(), c.warning.empty() ? 0u : 1u);
            if (!c.warning.empty()) {
                EXPECT_EQ(warnings[0].label, "param \"p\"");
                EXPECT_EQ(warnings[0].text, c.warning);
            }
            ASSERT_EQ(values.size(), c.expected.size());
            for (size_t corner = 0; corner < values.size(); ++corner) {
                EXPECT_TRUE(values[corner] == Element<T>(c.expected[corner])) << "corner " << corner;
            }
        }
    }

    TEST(ExpandByScope, ScopeTableForElementIndices) { RunScopeCases<uint32_t>(); }
    TEST(ExpandByScope, ScopeTableForTextureCoordinates) { RunScopeCases<Imath::V2f>(); }
    TEST(ExpandByScope, ScopeTableForNormals) { RunScopeCases<Imath::V3f>(); }
    TEST(ExpandByScope, ScopeTableForColors) { RunScopeCases<Imath::C4f>(); }

    // The readings of an ambiguous count are compared byte for byte: -0 and 0 differ.
    TEST(ExpandByScope, AmbiguousReadingsCompareBytes)
    {
        std::vector<Imath::V2f> values = { { 0.0f, 1.0f }, { -0.0f, 1.0f }, { 0.0f, 1.0f } };
        ParamWarnings warnings;
        std::string error;
        // The face counts of both triangles are { 3 }, so only the index order differs between the
        // two calls. Here both readings take the values in the order 0 1 2 and match even in the
        // sign of the zero.
        ASSERT_TRUE(ExpandByScope(kTriangle.triangleIndices, kRotatedTriangle.faceCounts, false, 3, values,
            ParamScope {}, ParamLabel("p"), warnings, error));
        EXPECT_EQ(values.size(), 3u);
        EXPECT_TRUE(warnings.empty());
        // Per vertex the first components read 0, 0, -0 and per corner 0, -0, 0. The == operator
        // would call these equal, but their bytes differ, so the param is dropped.
        std::vector<Imath::V2f> rotated = { { 0.0f, 1.0f }, { -0.0f, 1.0f }, { 0.0f, 1.0f } };
        ASSERT_TRUE(ExpandByScope(kRotatedTriangle.triangleIndices, kRotatedTriangle.faceCounts, false, 3, rotated,
            ParamScope {}, ParamLabel("p"), warnings, error));
        EXPECT_TRUE(rotated.empty());
        EXPECT_EQ(warnings.size(), 1u);
    }

    TEST(ExpandIndexedValues, IndexEqualToTheValueCountFails)
    {
        std::vector<Imath::V3f> values(5, Imath::V3f(1.0f));
        // 4 is the last index that fits 5 values. The 5 is the first that does not, and the text
        // gives its position in the list, 3, along with it.
        const std::vector<uint32_t> indices = { 0, 4, 1, 5, 2 };
        std::string error;
        EXPECT_FALSE(ExpandIndexedValues<Imath::V3f>(indices, values.size(), ParamLabel("N"), values, error));
        EXPECT_EQ(error, "param \"N\" has the index 5 at 3, but only 5 values");

        std::vector<Imath::V2f> pairs = { { 1, 2 }, { 3, 4 } };
        const std::vector<uint32_t> valid = { 1, 1, 0 };
        // The values are replaced in place and take the length of the index list: 2 pairs become
        // 3, with { 3, 4 } twice.
        ASSERT_TRUE(ExpandIndexedValues<Imath::V2f>(valid, pairs.size(), ParamLabel("uv"), pairs, error));
        EXPECT_EQ(pairs, (std::vector<Imath::V2f> { { 3, 4 }, { 3, 4 }, { 1, 2 } }));
    }

    // Counts that do not fit the values never make a helper read past them.
    TEST(FaceExpansion, MismatchedCountsGiveNoValues)
    {
        std::vector<uint32_t> corners = { 0, 1, 2 };
        FanExpandCorners<uint32_t>(std::vector<uint32_t> { 4 }, corners);
        EXPECT_TRUE(corners.empty());
        std::vector<uint32_t> faces = { 7 };
        ExpandFacesToCorners<uint32_t>(std::vector<uint32_t> { 3, 3 }, faces);
        EXPECT_TRUE(faces.empty());
        // Index 2 is one past the two values. The valid index 0 before it leaves no partial
        // result.
        std::vector<uint32_t> gathered = { 1, 2 };
        GatherByIndex<uint32_t>(std::vector<uint32_t> { 0, 2 }, gathered);
        EXPECT_TRUE(gathered.empty());
    }

    TEST(FaceExpansion, FacesToTrianglesSkipsFacesOfFewerThanThreeCorners)
    {
        std::vector<int32_t> materials = { 4, 5, 6, 7 };
        // The faces make 3, 0, 1 and 2 triangles, so material 4 appears three times, 5 not at all,
        // 6 once and 7 twice.
        ExpandFacesToTriangles<int32_t>(std::vector<uint32_t> { 5, 2, 3, 4 }, materials);
        EXPECT_EQ(materials, (std::vector<int32_t> { 4, 4, 4, 6, 7, 7 }));
        // The sum of the two counts needs 33 bits; in 32 it would wrap to 0xFFFFFFFE.
        EXPECT_EQ(FaceCornerCount(std::vector<uint32_t> { 0xFFFFFFFFu, 0xFFFFFFFFu }), 0x1FFFFFFFEull);
    }

    TEST(ParamScope, ReadFromGeoScopeMetadata)
    {
        // An unknown text is kept but gets scope 127, the value that a missing or empty entry gets
        // too. The kept text tells these apart in messages.
        const struct {
            const char* text; // null: no "geoScope" entry
            uint32_t scope;
        } cases[] = { { "con", 0 }, { "uni", 1 }, { "var", 2 }, { "vtx", 3 }, { "fvr", 4 }, { "xyz", 127 }, { "", 127 },
            { nullptr, 127 } };
        for (const auto& c : cases) {
            Alembic::AbcCoreAbstract::MetaData metaData;
            if (c.text != nullptr) {
                metaData.set("geoScope", c.text);
            }
            const ParamScope scope = ReadParamScope(metaData);
            EXPECT_EQ(scope.scope, c.scope) << (c.text ? c.text : "(none)");
            EXPECT_EQ(scope.geoScope, c.text ? c.text : "");
        }
    }

    TEST(ParamScope, Descriptions)
    {
        EXPECT_EQ(ScopeDescription(Scope(0, "con")), "constant scope");
        EXPECT_EQ(ScopeDescription(Scope(1, "uni")), "uniform scope");
        EXPECT_EQ(ScopeDescription(Scope(2, "var")), "varying scope");
        EXPECT_EQ(ScopeDescription(Scope(3, "vtx")), "vertex scope");
        EXPECT_EQ(ScopeDescription(Scope(4, "fvr")), "facevarying scope");
        // 127 has two descriptions, chosen by whether geoScope holds text; 5 is neither 127 nor a
        // scope from 0 to 4 and gets a third.
        EXPECT_EQ(ScopeDescription(Scope(127, "abc")), "the unrecognized scope \"abc\"");
        EXPECT_EQ(ScopeDescription(Scope(127)), "no scope");
        EXPECT_EQ(ScopeDescription(Scope(5)), "unknown scope");
    }

    TEST(ParamLabel, LabelsAndNameLists)
    {
        EXPECT_EQ(ParamLabel("Cd"), "param \"Cd\"");
        // The last two names are joined by "and", those before by commas, with no comma ahead of
        // the "and".
        EXPECT_EQ(JoinNames({}), "");
        EXPECT_EQ(JoinNames({ "a" }), "a");
        EXPECT_EQ(JoinNames({ "a", "b" }), "a and b");
        EXPECT_EQ(JoinNames({ "a", "b", "c" }), "a, b and c");
        EXPECT_EQ(JoinNames({ "a", "b", "c", "d" }), "a, b, c and d");
    }

} // namespace
} // namespace OrvaloAlembicTest
