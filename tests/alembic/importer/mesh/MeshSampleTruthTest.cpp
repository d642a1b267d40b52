// Every mesh of every fixture read through the importer's mesh reader, sample by sample, and
// compared with what the reference library read (the truth files), expanded here by the same
// fan: positions, triangles, velocities, texture coordinates, normals, colours, custom params
// and materials. The damaged meshes give the importer's texts.
#include "../ImporterTestSupport.h"

#include "alembic/support/AlembicTestSupport.h"
#include "alembic/support/TruthFan.h"
#include "alembic/support/TruthFrames.h"
#include "alembic/support/TruthJson.h"

#include "importer/mesh/ReadMeshSample.h"
#include "importer/mesh/SetupMeshReader.h"
#include "importer/params/ParamScope.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace OrvaloAlembicTest {
namespace {

    using namespace Alembic::AbcGeom;
    using namespace AlembicImporter;

    using Element = std::vector<double>;

    // A truth array is either written out in full or kept as an object, from which CheckSummary
    // reads a "count" and the "first" numbers. Only full arrays can be fanned and compared corner
    // by corner.
    bool IsSummary(const JsonValue& values) { return values.kind == JsonValue::Kind::Object; }

    // The values of a param per triangle corner as the reference values and the mesh imply:
    // indices applied, then the scope, or the count's reading when there is no usable scope.
    // Null when the param is dropped (a constant scope with several values, readings that
    // disagree).
    std::optional<std::vector<Element>> ExpectedCorners(const std::vector<double>& flat, size_t width,
        const JsonValue* indices, const std::string& geoScope, const FanTopology& topology)
    {
        std::vector<Element> elements = TruthElements(flat, width);
        // An index list that is missing or empty leaves the elements as they are. Otherwise
        // elements {a, b, c} with the indices {2, 0} become {c, a}, and at() throws on an index
        // past the values.
        if (indices != nullptr && indices->size() > 0) {
            std::vector<Element> indexed;
            for (const JsonValue& index : indices->items) {
                indexed.push_back(elements.at(static_cast<size_t>(index.AsInt())));
            }
            elements = std::move(indexed);
        }
        // Counted after indexing, so 3 values with 6 indices count as 6 and can match the 6 faces
        // of a cube.
        const uint64_t n = elements.size();
        // Gives one element per triangle corner, where pick names the element a corner takes. A
        // param with too few elements for its scope throws from at() here, which fails the test.
        const auto read = [&](auto pick) {
            std::vector<Element> corners;
            for (const FanCorner& corner : topology.corners) {
                corners.push_back(elements.at(pick(corner)));
            }
            return corners;
        };
        const auto byVertex = [&] { return read([](const FanCorner& c) { return c.vertex; }); };
        const auto byFace = [&] { return read([](const FanCorner& c) { return c.face; }); };
        const auto byFaceCorner = [&] { return read([](const FanCorner& c) { return c.faceCorner; }); };
        // Both scopes hold one element per position, so they share a reading. The count is not
        // consulted for a scope that is named.
        if (geoScope == "vtx" || geoScope == "var") {
            return byVertex();
        }
        if (geoScope == "uni") {
            return byFace();
        }
        if (geoScope == "fvr") {
            return byFaceCorner();
        }
        // This comes after the scopes above, so a single value is spread only when the scope is
        // constant or not usable. It comes before the "con" test, so that test sees only counts
        // other than 1.
        if (n == 1) {
            return read([](const FanCorner&) { return 0u; });
        }
        if (geoScope == "con") {
            return std::nullopt;
        }
        // Without a usable scope the count decides, and it may fit more than one layout: on a mesh
        // of 4 vertices and 4 faces, 4 elements can be read per vertex or per face. Each layout
        // that fits adds its expansion.
        std::vector<std::vector<Element>> readings;
        if (n == topology.vertexCount) {
            readings.push_back(byVertex());
        }
        if (n == topology.faceCounts.size()) {
            readings.push_back(byFace());
        }
        if (n == topology.faceCorners) {
            readings.push_back(byFaceCorner());
        }
        // The expanded corners are compared, not the layouts, so an ambiguous count is still
        // accepted when each reading gives the same values, for example when all elements are
        // equal.
        for (const auto& reading : readings) {
            if (reading != readings.at(0)) {
                return std::nullopt;
            }
        }
        // If the count fits no layout, at(0) throws, so such a param cannot pass as a dropped one.
        return readings.at(0);
    }

    // Floats compare after the truth files' rounding to six significant digits.
    void ExpectRounded(float actual, double truth, const std::string& where)
    {
        // NaN is unequal to everything, itself included, so the comparison below would fail even
        // where both sides hold NaN.
        if (std::isnan(truth)) {
            EXPECT_TRUE(std::isnan(actual)) << where;
            return;
        }
        // The float goes through the same rounding as the truth. 0.1f widens to 0.10000000149...,
        // prints as "0.1" and parses back to the double 0.1, so an exact comparison works.
        char text[40];
        std::snprintf(text, sizeof(text), "%.6g", static_cast<double>(actual));
        EXPECT_EQ(std::strtod(text, nullptr), truth) << where << ": read " << text;
    }

    // Compares the first width components of each corner. An expectation of nullopt means the
    // param is dropped, and then the importer's array has to be empty.
    template <class Vector>
    void ExpectCorners(const std::vector<Vector>& actual, const std::optional<std::vector<Element>>& expected,
        size_t width, const std::string& where)
    {
        if (!expected) {
            EXPECT_TRUE(actual.empty()) << where << " is dropped";
            return;
        }
        // Guards the indexing below. In a helper a failed ASSERT leaves only the helper, so the
        // caller goes on with its next check.
        ASSERT_EQ(actual.size(), expected->size()) << where;
        for (size_t t = 0; t < actual.size(); ++t) {
            for (size_t k = 0; k < width; ++k) {
                ExpectRounded(actual[t][static_cast<int>(k)], (*expected)[t][k],
                    where + " corner " + std::to_string(t) + "." + std::to_string(k));
            }
        }
    }

    // Returns the first entry of that name, or null. The pointer goes into the given JSON and is
    // valid only as long as that lives. CheckCustomParams and the face set lookup dereference it
    // unchecked, so their names have to exist in the truth.
    const JsonValue* FindParam(const JsonValue& params, const std::string& name)
    {
        for (const JsonValue& param : params.items) {
            if (param["name"].AsString() == name) {
                return &param;
            }
        }
        return nullptr;
    }

    // The custom params each mesh is read with here (chosen by the layout of the custom
    // attributes in a whole export), with the attribute type each gets.
    struct CustomChoice {
        // Full path of the mesh, compared with the "fullName" of the truth. The fixture is not
        // part of the match.
        const char* mesh;
        const char* name;
    };
    // The order matters: the params of one mesh are requested in this order and numbered from 10,
    // so "/paramsA" gives Cd 10 and temperature 11, while "/paramsB" starts again with temperature
    // 10.
    const CustomChoice kCustomChoices[] = {
        { "/paramsA", "Cd" },
        { "/paramsA", "temperature" },
        { "/paramsA", "stress" },
        { "/paramsA", "ids" },
        { "/paramsA", "quad4" },
        { "/paramsA", "quint5" },
        { "/paramsA", "mass" },
        { "/paramsA", "scalarParam" },
        { "/paramsA", "noscope" },
        { "/paramsA", "ext2" },
        { "/paramsA", "idxFloat" },
        { "/paramsA", "longMeta" },
        { "/paramsB", "temperature" },
        { "/paramsB", "position" },
        { "/geo/grid", "Cd4" },
    };

    // The first error the importer's topology checks find in the reference arrays.
    std::string ExpectedTopologyError(const JsonValue& sample)
    {
        const std::vector<double> counts = TruthNumbers(sample["faceCounts"]);
        const std::vector<double> indices = TruthNumbers(sample["faceIndices"]);
        // Positions are stored as flat numbers, three per vertex: 24 numbers are 8 vertices.
        const uint64_t vertices = sample["positions"].size() / 3;
        // The checks run in a fixed order (negative count, sum, index range) because only the
        // first error is reported and its text is compared exactly. A negative count returns
        // before it is added, so the sum stays at 0 or above and can be cast to unsigned below.
        int64_t sum = 0;
        for (size_t face = 0; face < counts.size(); ++face) {
            if (counts[face] < 0) {
                return "face " + std::to_string(face) + " has the negative vertex count "
                    + std::to_string(static_cast<int64_t>(counts[face]));
            }
            sum += static_cast<int64_t>(counts[face]);
        }
        // Counts {4, 4} with 7 indices give "face counts sum to 8, but there are 7 face indices".
        if (static_cast<uint64_t>(sum) != indices.size()) {
            return "face counts sum to " + std::to_string(sum) + ", but there are " + std::to_string(indices.size())
                + " face indices";
        }
        // Valid indices run from 0 to vertices - 1, so with 8 positions the index 8 is already an
        // error. The first bad index in file order is the one named.
        for (size_t at = 0; at < indices.size(); ++at) {
            if (indices[at] < 0 || indices[at] >= static_cast<double>(vertices)) {
                return "face index " + std::to_string(static_cast<int64_t>(indices[at])) + " at " + std::to_string(at)
                    + " is out of range, there are " + std::to_string(vertices) + " positions";
            }
        }
        return "";
    }

    // Checks one mesh against its truth entry. The reader is set up once and reused for each
    // sample, while m_topology is rebuilt per sample and is what the helpers expand params with.
    class MeshChecker {
    public:
        MeshChecker(const JsonValue& truth, const IPolyMesh& mesh)
            : m_truth(truth)
            , m_mesh(mesh)
            , m_path(truth["fullName"].AsString())
        {
            m_reader = SetupMeshReader(mesh.getSchema());
            // Counts up only when a choice belongs to this mesh, so the attribute types of a mesh
            // have no gaps.
            uint32_t type = 10;
            for (const CustomChoice& choice : kCustomChoices) {
                if (m_path == choice.mesh) {
                    m_reader.customParams.push_back(
                        MakeCustomParam(mesh.getSchema().getArbGeomParams(), choice.name, type++));
                }
            }
        }

        // The truth sets the number of samples. A fatal failure ends only its own CheckSample, so
        // later samples are still checked.
        void Run()
        {
            for (size_t s = 0; s < m_truth["samples"].size(); ++s) {
                CheckSample(s);
            }
        }

    private:
        // A sample takes one of four ways: the read throws, a summarized sample is checked in
        // outline, a damaged topology has to give its text, or everything is compared.
        void CheckSample(size_t s)
        {
            const JsonValue& sampleTruth = m_truth["samples"][s];
            // Adds the mesh path and sample to each failure below, including those in the helpers,
            // whose own messages say only things like "position" or "corner 4".
            SCOPED_TRACE(m_path + " sample " + std::to_string(s));
            MeshSample sample;
            std::vector<std::string> materialNames;
            ParamWarnings warnings;
            std::string error;
            if (sampleTruth.Find("error") != nullptr) {
                // The reference library could not read this sample: neither can we.
                EXPECT_THROW(ReadMeshSample(m_reader, static_cast<index_t>(s), sample, materialNames, false, false,
                                 warnings, error),
                    std::exception);
                return;
            }
            const bool ok = ReadMeshSample(
                m_reader, static_cast<index_t>(s), sample, materialNames, false, false, warnings, error);
            // Has to come before ExpectedTopologyError, which walks the complete count and index
            // arrays that a summary does not hold.
            if (IsSummary(sampleTruth["faceIndices"])) {
                ASSERT_TRUE(ok) << error;
                CheckSummary(sampleTruth, sample);
                return;
            }
            const std::string expectedError = ExpectedTopologyError(sampleTruth);
            if (!expectedError.empty()) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(error, expectedError);
                return;
            }
            ASSERT_TRUE(ok) << error;
            // The streamed text is evaluated only when the expectation fails, so at(0) is not
            // reached on an empty list.
            EXPECT_TRUE(warnings.empty()) << warnings.at(0).label << " " << warnings.at(0).text;

            const std::vector<double> positions = TruthNumbers(sampleTruth["positions"]);
            // Has to be set before the helpers below run: they take vertex, face and corner counts
            // from it, and would otherwise use the previous sample's fan.
            m_topology = FanOf(TruthNumbers(sampleTruth["faceCounts"]), TruthNumbers(sampleTruth["faceIndices"]),
                positions.size() / 3);
            ASSERT_EQ(sample.positions.size() * 3, positions.size());
            for (size_t i = 0; i < positions.size(); ++i) {
                // Flat number i belongs to position i / 3 and axis i % 3: number 7 is the y of
                // position 2.
                ExpectRounded(sample.positions[i / 3][static_cast<int>(i % 3)], positions[i], "position");
            }
            ASSERT_EQ(sample.indices.size(), m_topology.corners.size());
            // Compared in order, so the same triangles with another winding or another starting
            // corner fail.
            for (size_t t = 0; t < sample.indices.size(); ++t) {
                EXPECT_EQ(sample.indices[t], m_topology.corners[t].vertex) << "corner " << t;
            }
            CheckVelocities(sampleTruth, s, sample);
            CheckTextureCoordinates(s, sample);
            CheckNormals(s, sample);
            CheckColors(s, sample);
            CheckCustomParams(s, sample);
            CheckMaterials(s, sample, materialNames);
        }

        // Compares counts and the leading numbers only. Face indices are held directly against
        // triangle corners, which fits a mesh of triangles: a quad would turn 4 indices into 6
        // corners.
        void CheckSummary(const JsonValue& sampleTruth, const MeshSample& sample)
        {
            const JsonValue& positions = sampleTruth["positions"];
            ASSERT_EQ(sample.positions.size() * 3, static_cast<size_t>(positions["count"].AsInt()));
            const std::vector<double> first = TruthNumbers(positions["first"]);
            for (size_t i = 0; i < first.size(); ++i) {
                ExpectRounded(sample.positions[i / 3][static_cast<int>(i % 3)], first[i], "position");
            }
            const JsonValue& indices = sampleTruth["faceIndices"];
            ASSERT_EQ(sample.indices.size(), static_cast<size_t>(indices["count"].AsInt()));
            const std::vector<double> firstIndices = TruthNumbers(indices["first"]);
            for (size_t i = 0; i < firstIndices.size(); ++i) {
                EXPECT_EQ(sample.indices[i], static_cast<uint32_t>(firstIndices[i]));
            }
            if (!m_truth["uv"].IsNull()) {
                EXPECT_EQ(sample.texcoords.size(), sample.indices.size());
            }
        }

        void CheckVelocities(const JsonValue& sampleTruth, size_t s, const MeshSample& sample)
        {
            std::vector<double> velocities;
            // Velocities of the schema take precedence. If the mesh has them but this sample's
            // entry is null, none are expected, and the params are not searched instead.
            if (m_truth["hasVelocities"].AsBool()) {
                if (!sampleTruth["velocities"].IsNull()) {
                    velocities = TruthNumbers(sampleTruth["velocities"]);
                }
            } else {
                // Geometry params are searched before user properties, and the first velocity
                // param with values wins. One with an empty value list does not stop the search.
                for (const char* compound : { "arbGeomParams", "userProperties" }) {
                    for (const JsonValue& param : m_truth[compound].items) {
                        if (velocities.empty() && IsVelocityParamTruth(param)) {
                            velocities = TruthNumbers(param["samples"][s]["values"]);
                        }
                    }
                }
            }
            // Three numbers are a single velocity, which is repeated for each position: 8
            // positions give 24 numbers. With one position the size already fits.
            if (velocities.size() == 3 && sample.positions.size() > 1) {
                std::vector<double> spread;
                for (size_t i = 0; i < sample.positions.size(); ++i) {
                    spread.insert(spread.end(), velocities.begin(), velocities.end());
                }
                velocities = spread;
            }
            // Also covers meshes without velocities: the expected list is then empty, and so must
            // be the importer's.
            ASSERT_EQ(sample.velocities.size() * 3, velocities.size());
            for (size_t i = 0; i < velocities.size(); ++i) {
                ExpectRounded(sample.velocities[i / 3][static_cast<int>(i % 3)], velocities[i], "velocity");
            }
        }

        std::optional<std::vector<Element>> ParamCorners(const JsonValue& param, size_t s, size_t width)
        {
            // A param with fewer samples than the mesh keeps its last one: with a single sample,
            // mesh sample 3 reads sample 0.
            const JsonValue& sample = param["samples"][std::min(s, param["samples"].size() - 1)];
            return ExpectedCorners(TruthNumbers(sample["values"]), width, sample.Find("indices"),
                param["geoScope"].AsString(), m_topology);
        }

        void CheckTextureCoordinates(size_t s, const MeshSample& sample)
        {
            if (m_truth["uv"].IsNull()) {
                EXPECT_TRUE(sample.texcoords.empty());
            } else {
                ExpectCorners(sample.texcoords, ParamCorners(m_truth["uv"], s, 2), 2, "uv");
            }
            // Extra sets are filled in the order the params appear in the truth, not by name: a
            // "uv2" that comes first lands in texcoords1.
            std::vector<const std::vector<Imath::V2f>*> targets = { &sample.texcoords1, &sample.texcoords2 };
            size_t used = 0;
            for (const JsonValue& param : m_truth["arbGeomParams"].items) {
                const std::string name = param["name"].AsString();
                if (used == 2) {
                    break;
                }
                // The typed match is tried first, so a param named "uv1" that is a V2f param is
                // read with its own scope and indices. A param that ends up dropped still uses up
                // its set, which then has to be empty.
                if (param["matchesV2f"].AsBool()) {
                    ExpectCorners(*targets[used++], ParamCorners(param, s, 2), 2, name);
                } else if ((name == "uv1" || name == "uv2") && param["pod"].AsString() == "float32_t"
                    && param["propertyType"].AsString() == "array") {
                    ExpectCorners(*targets[used++], FlatCorners(param, s), 2, name);
                }
            }
            for (; used < 2; ++used) {
                EXPECT_TRUE(targets[used]->empty());
            }
        }

        // A flat float set: the one layout its size fits in these fixtures.
        std::optional<std::vector<Element>> FlatCorners(const JsonValue& param, size_t s)
        {
            const std::vector<double> floats = TruthNumbers(param["samples"][s]["values"]);
            const struct {
                uint64_t count;
                std::string geoScope;
            } layouts[] = { { m_topology.faceCorners, "fvr" }, { m_topology.vertexCount, "vtx" },
                { m_topology.faceCounts.size(), "uni" } };
            // The first fit wins: face corners before vertices before faces, and triples before
            // pairs. On a cube of 24 face corners, 8 vertices and 6 faces, 48 floats are pairs per
            // face corner, 24 are triples per vertex and 12 are pairs per face. The caller
            // compares two components, so the third of a triple is not looked at.
            for (const auto& layout : layouts) {
                for (size_t width : { 3u, 2u }) {
                    if (floats.size() == layout.count * width) {
                        std::optional<std::vector<Element>> corners
                            = ExpectedCorners(floats, width, nullptr, layout.geoScope, m_topology);
                        return corners;
                    }
                }
            }
            // Records a failure without leaving the function, so the test fails even if the
            // importer's set is empty, as nullopt demands.
            ADD_FAILURE() << "no layout fits " << floats.size() << " floats";
            return std::nullopt;
        }

        void CheckNormals(size_t s, const MeshSample& sample)
        {
            if (m_truth["normals"].IsNull()) {
                EXPECT_TRUE(sample.normals.empty());
                return;
            }
            std::optional<std::vector<Element>> expected = ParamCorners(m_truth["normals"], s, 3);
            // Normals are not allowed to be dropped: a reading that gives nullopt fails here.
            ASSERT_TRUE(expected);
            ASSERT_EQ(sample.normals.size(), expected->size());
            for (size_t t = 0; t < expected->size(); ++t) {
                const Element& n = (*expected)[t];
                const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                for (int k = 0; k < 3; ++k) {
                    // The expectation is scaled like the importer's normals: (0, 3, 4) has length
                    // 5 and becomes (0, 0.6, 0.8). Lengths up to 1e-8 stay as read, which also
                    // avoids dividing by zero.
                    const double unit = length > 1e-8 ? n[static_cast<size_t>(k)] / length : n[static_cast<size_t>(k)];
                    // A tolerance is needed because the truth was rounded to six digits before it
                    // is divided here, so the last digits can differ.
                    EXPECT_NEAR(sample.normals[t][k], unit, 2e-6) << "normal corner " << t;
                }
            }
        }

        // The first param that matches a colour type decides, and later ones are ignored. If that
        // one is dropped the colours have to be empty; there is no fallback to the next.
        void CheckColors(size_t s, const MeshSample& sample)
        {
            for (const JsonValue& param : m_truth["arbGeomParams"].items) {
                const bool rgb = param["matchesC3f"].AsBool();
                if (!rgb && !param["matchesC4f"].AsBool()) {
                    continue;
                }
                std::optional<std::vector<Element>> expected = ParamCorners(param, s, rgb ? 3 : 4);
                if (expected && rgb) {
                    // Colours are compared with four components, so RGB values get an alpha of 1.
                    for (Element& color : *expected) {
                        color.push_back(1.0);
                    }
                }
                ExpectCorners(sample.colors, expected, 4, param["name"].AsString());
                return;
            }
            EXPECT_TRUE(sample.colors.empty());
        }

        void CheckCustomParams(size_t s, const MeshSample& sample)
        {
            // Attributes correspond to the requested params by position, so both lists need the
            // same length before they are indexed together.
            ASSERT_EQ(sample.customAttributes.size(), m_reader.customParams.size());
            for (size_t i = 0; i < m_reader.customParams.size(); ++i) {
                const CustomParam& param = m_reader.customParams[i];
                const CustomAttributeArray& array = sample.customAttributes[i];
                EXPECT_EQ(array.type, param.type);
                EXPECT_EQ(array.components, param.components);
                const JsonValue& truth = *FindParam(m_truth["arbGeomParams"], param.name);
                const std::optional<std::vector<Element>> expected = ParamCorners(truth, s, param.components);
                ASSERT_TRUE(expected) << param.name;
                ASSERT_EQ(array.values.size(), expected->size() * param.components) << param.name;
                for (size_t t = 0; t < expected->size(); ++t) {
                    for (size_t k = 0; k < param.components; ++k) {
                        // Values lie corner after corner as 32-bit words: with 3 components,
                        // component 1 of corner 2 is word 7.
                        const uint32_t word = array.values[t * param.components + k];
                        const std::string where = param.name + " corner " + std::to_string(t);
                        // Data type 1 holds signed integers, which a double represents exactly, so
                        // they are compared without rounding. For other types the word is the bit
                        // pattern of a float.
                        if (param.dataType == 1) {
                            EXPECT_EQ(static_cast<int32_t>(word), (*expected)[t][k]) << where;
                        } else {
                            ExpectRounded(std::bit_cast<float>(word), (*expected)[t][k], where);
                        }
                    }
                }
            }
        }

        void CheckMaterials(size_t s, const MeshSample& sample, const std::vector<std::string>& names)
        {
            // Faces that no set or param assigns keep material 0.
            std::vector<int32_t> perFace(m_topology.faceCounts.size(), 0);
            std::vector<std::string> expectedNames;
            const JsonValue& faceSetNames = m_truth["faceSetNames"];
            if (faceSetNames.size() > 0) {
                for (size_t set = 0; set < faceSetNames.size(); ++set) {
                    expectedNames.push_back(faceSetNames[set].AsString());
                    const JsonValue& faceSet = *FindParam(m_truth["faceSets"], expectedNames.back());
                    const JsonValue& faces = faceSet["samples"][std::min(s, faceSet["samples"].size() - 1)]["faces"];
                    for (const JsonValue& face : faces.items) {
                        // Sets are applied in name list order and a later one overwrites: with
                        // alpha {1, 2, 3} before zeta {0, 1}, face 1 ends with material 1, zeta.
                        perFace.at(static_cast<size_t>(face.AsInt())) = static_cast<int32_t>(set);
                    }
                }
            } else {
                // The names are tried in order of precedence, and the first param that has samples
                // ends the search.
                for (const char* name : { "shop_materialpath", "material", "path_shader", "prim_material" }) {
                    const JsonValue* param = FindParam(m_truth["arbGeomParams"], name);
                    if (param == nullptr || param->Find("samples") == nullptr) {
                        continue;
                    }
                    const JsonValue& values = (*param)["samples"][s];
                    const JsonValue* indices = values.Find("indices");
                    // A param that is not per face also ends the search instead of passing to the
                    // next name, leaving no names and material 0 for each face.
                    if ((*param)["geoScope"].AsString() != "uni") {
                        break;
                    }
                    if (indices != nullptr) {
                        for (const JsonValue& text : values["values"].items) {
                            expectedNames.push_back(text.AsString());
                        }
                        for (size_t face = 0; face < perFace.size(); ++face) {
                            const auto index = static_cast<size_t>((*indices)[face].AsInt());
                            // The whole value list becomes the material names, used or not. An
                            // index past it, such as 5 with 3 names, gives 0, and so does a
                            // negative one, because the cast makes it huge.
                            perFace[face] = index < expectedNames.size() ? static_cast<int32_t>(index) : 0;
                        }
                    } else {
                        for (size_t face = 0; face < perFace.size(); ++face) {
                            const std::string text = values["values"][face].AsString();
                            const auto found = std::find(expectedNames.begin(), expectedNames.end(), text);
                            // Plain strings are numbered by first appearance: "a", "b", "a" gives
                            // 0, 1, 0. For a new name the search ends at end(), whose offset is
                            // the slot push_back fills next. The offset and the test have to come
                            // before push_back, which can invalidate the iterator.
                            perFace[face] = static_cast<int32_t>(found - expectedNames.begin());
                            if (found == expectedNames.end()) {
                                expectedNames.push_back(text);
                            }
                        }
                    }
                    break;
                }
            }
            std::vector<int32_t> perTriangle;
            for (size_t face = 0; face < perFace.size(); ++face) {
                // A face of c corners gives c - 2 triangles, each with the face's material: two
                // for a quad, none for a face of 2 corners.
                for (int64_t k = 2; k < m_topology.faceCounts[face]; ++k) {
                    perTriangle.push_back(perFace[face]);
                }
            }
            EXPECT_EQ(sample.materialIndices, perTriangle);
            EXPECT_EQ(names, expectedNames);
        }

        // Held by reference, so the loaded JSON has to outlive the checker.
        const JsonValue& m_truth;
        IPolyMesh m_mesh;
        std::string m_path;
        MeshReader m_reader;
        // Fan of the sample being checked; not filled for summarized, damaged or unreadable
        // samples.
        FanTopology m_topology;
    };

    // The parameter is a fixture's file name, so each fixture is a test of its own.
    class MeshSampleTruth : public ::testing::TestWithParam<std::string> { };

    TEST_P(MeshSampleTruth, CornersMatchTheReferenceReading)
    {
        const JsonValue truth = LoadJsonFile(TruthPath(GetParam()));
        // A fixture the reference library could not open has no meshes to compare; the importer
        // has to refuse it with an exception as well.
        if (!truth["open"]["ok"].AsBool()) {
            EXPECT_THROW(OpenFixture(GetParam()), std::exception);
            return;
        }
        WarningCapture capture; // the damaged meshes warn about faces of fewer than 3 corners
        const IArchive archive = OpenFixture(GetParam());
        for (const JsonValue& meshTruth : truth["polyMeshes"].items) {
            const IPolyMesh mesh = FindMesh(archive, meshTruth["fullName"].AsString());
            MeshChecker(meshTruth, mesh).Run();
        }
    }

    INSTANTIATE_TEST_SUITE_P(Fixtures, MeshSampleTruth, ::testing::ValuesIn(FixtureNames()), FixtureParamName());

} // namespace
} // namespace OrvaloAlembicTest
