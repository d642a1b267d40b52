// Texture coordinates: the layouts a flat float array may have, chosen by its size, the flips
// of u and v, and an indexed V2f param in a frame without indices.
#include "../ImporterTestSupport.h"

#include "alembic/support/OgawaTestWriter.h"

#include "importer/params/TextureCoordinates.h"

#include <gtest/gtest.h>

#include <cmath>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;

    // The faces lie end to end in faceIndices, so the sum of faceCounts has to equal its size:
    // Corners walks the list by the counts and checks no bound. vertexCount is given separately
    // because it is passed on as an argument of its own.
    struct Mesh {
        std::vector<uint32_t> faceCounts;
        std::vector<uint32_t> faceIndices;
        uint64_t vertexCount;
    };

    // A cube of quads: 8 vertices, 6 faces, 24 face corners, 36 triangle corners.
    const Mesh kCube { { 4, 4, 4, 4, 4, 4 }, { 0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5 },
        8 };
    // A quad and a triangle on 4 vertices: 2 faces, 7 face corners, 9 triangle corners.
    const Mesh kQuadAndTriangle { { 4, 3 }, { 0, 1, 2, 3, 2, 1, 3 }, 4 };
    // A tetrahedron: 4 vertices, 4 faces, 12 face corners.
    const Mesh kTetrahedron { { 3, 3, 3, 3 }, { 0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0 }, 4 };

    // What one element of a flat array belongs to. None stands for a size that no layout matches,
    // so the array must be skipped.
    enum class Layout { None, FaceCorners, Vertices, Faces, TriangleCorners };

    // Per triangle corner: its vertex, face and face corner, from the fan written out here.
    struct Corner {
        // faceCorner is a position in faceIndices, not a position within the face, so it can index
        // a face-corner array directly.
        uint32_t vertex, face, faceCorner;
    };
    // Fans each face around its first corner, so a face of k corners gives k - 2 triangles. In
    // kQuadAndTriangle the quad gives face corners 0, 1, 2 and 0, 2, 3, then the triangle gives 4,
    // 5, 6: nine in all. The tests compare importer output with this list position by position, so
    // the order matters as much as the content.
    std::vector<Corner> Corners(const Mesh& mesh)
    {
        std::vector<Corner> corners;
        uint32_t first = 0;
        for (uint32_t face = 0; face < mesh.faceCounts.size(); ++face) {
            const uint32_t count = mesh.faceCounts[face];
            // The bound is written as j + 1 < count because count is unsigned: count - 1 would
            // wrap for an empty face, while this form gives no triangle for 0, 1 or 2 corners.
            for (uint32_t j = 1; j + 1 < count; ++j) {
                for (uint32_t at : { first, first + j, first + j + 1 }) {
                    corners.push_back({ mesh.faceIndices[at], face, at });
                }
            }
            // Moves to the next face in faceIndices, even when this one gave no triangle.
            first += count;
        }
        return corners;
    }

    // The vertex of each triangle corner, in the order of Corners. The importer functions take
    // this as their triangle list, so their input and the expected values come from the same fan.
    std::vector<uint32_t> TriangleIndices(const Mesh& mesh)
    {
        std::vector<uint32_t> indices;
        for (const Corner& corner : Corners(mesh)) {
            indices.push_back(corner.vertex);
        }
        return indices;
    }

    // True as soon as one face is not a triangle. For kTetrahedron it is false, and triangle
    // corners and face corners are then the same sequence.
    bool NeedsFan(const Mesh& mesh)
    {
        return std::any_of(mesh.faceCounts.begin(), mesh.faceCounts.end(), [](uint32_t k) { return k != 3; });
    }

    struct FlatCase {
        const char* name;
        const Mesh* mesh;
        uint32_t floatCount;
        Layout layout;
        uint32_t width; // floats per element of the layout
    };

    TEST(FlatFloatUVs, LayoutChosenBySize)
    {
        // The sizes follow from the element counts of each mesh. The 72 floats also equal 36
        // triangle corners with 2 components, and the row expects face corners to win without a
        // warning. The 18 floats on the quad and triangle fit only its 9 triangle corners, since 7
        // face corners would need 14 or 21.
        const FlatCase cases[] = {
            { "face corners x 2", &kCube, 48, Layout::FaceCorners, 2 },
            { "face corners x 3", &kCube, 72, Layout::FaceCorners, 3 },
            { "vertices x 3", &kCube, 24, Layout::Vertices, 3 },
            { "vertices x 2", &kCube, 16, Layout::Vertices, 2 },
            { "faces x 3", &kCube, 18, Layout::Faces, 3 },
            { "faces x 2", &kCube, 12, Layout::Faces, 2 },
            { "triangle corners x 2", &kQuadAndTriangle, 18, Layout::TriangleCorners, 2 },
            { "face corners of triangles", &kTetrahedron, 24, Layout::FaceCorners, 2 },
            { "nothing fits", &kCube, 7, Layout::None, 0 },
        };
        for (const FlatCase& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<float> floats(c.floatCount);
            // Each float differs from the others, so pairs taken from the wrong element or with
            // the wrong width can't match by chance.
            for (uint32_t i = 0; i < c.floatCount; ++i) {
                floats[i] = 0.5f + float(i);
            }
            WarningCapture capture;
            std::vector<Imath::V2f> target;
            ParamWarnings warnings;
            bool used = false;
            const std::vector<uint32_t> triangles = TriangleIndices(*c.mesh);
            ExpandFlatFloatUVs(floats, "uv1", target, triangles, NeedsFan(*c.mesh), c.mesh->faceCounts,
                c.mesh->vertexCount, false, false, used, warnings);
            // Holds for the unmatched size too: that message goes out as a warning line, which the
            // capture sees, and not into the ParamWarnings.
            EXPECT_TRUE(warnings.empty());
            if (c.layout == Layout::None) {
                EXPECT_FALSE(used);
                EXPECT_TRUE(target.empty());
                EXPECT_EQ(capture.Lines(),
                    (std::vector<std::string> {
                        "[AlembicImporter] WARNING: flat-float UV 'uv1' has unrecognized size (7 floats); skipping" }));
                continue;
            }
            EXPECT_TRUE(used);
            EXPECT_TRUE(capture.Lines().empty());
            const std::vector<Corner> corners = Corners(*c.mesh);
            // Has to stop the test on a mismatch, because the loop below indexes target by the
            // expected corner count.
            ASSERT_EQ(target.size(), corners.size());
            for (size_t t = 0; t < corners.size(); ++t) {
                // Picks the array element that triangle corner t should read. For "faces x 3" on
                // the cube, corner 6 is the first of face 1, so the element is 1 and the pair
                // starts at float 3: (3.5, 4.5). With a width of 3 the third float is dropped.
                const uint32_t element = c.layout == Layout::FaceCorners ? corners[t].faceCorner
                    : c.layout == Layout::Vertices                       ? corners[t].vertex
                    : c.layout == Layout::Faces                          ? corners[t].face
                                                                         : static_cast<uint32_t>(t);
                EXPECT_EQ(target[t], Imath::V2f(floats[element * c.width], floats[element * c.width + 1]))
                    << "corner " << t;
            }
        }
    }

    TEST(FlatFloatUVs, AmbiguousSizes)
    {
        const std::vector<uint32_t> triangles = TriangleIndices(kTetrahedron);
        // 8 floats fit the 4 vertices and the 4 faces with 2 components each.
        {
            // All four pairs are equal, so reading them by vertex or by face gives the same 12
            // corners. Two layouts fit, but the choice makes no difference and no warning is due.
            const std::vector<float> same = { 0.25f, 0.75f, 0.25f, 0.75f, 0.25f, 0.75f, 0.25f, 0.75f };
            std::vector<Imath::V2f> target;
            ParamWarnings warnings;
            bool used = false;
            ExpandFlatFloatUVs(
                same, "uv2", target, triangles, false, kTetrahedron.faceCounts, 4, false, false, used, warnings);
            EXPECT_TRUE(used);
            EXPECT_TRUE(warnings.empty());
            EXPECT_EQ(target, std::vector<Imath::V2f>(12, Imath::V2f(0.25f, 0.75f)));
        }
        {
            // Here the two readings part at the second triangle corner: it is vertex 1, which
            // gives (2, 3), but lies in face 0, which gives (0, 1).
            const std::vector<float> different = { 0, 1, 2, 3, 4, 5, 6, 7 };
            std::vector<Imath::V2f> target;
            ParamWarnings warnings;
            bool used = false;
            ExpandFlatFloatUVs(
                different, "uv2", target, triangles, false, kTetrahedron.faceCounts, 4, false, false, used, warnings);
            EXPECT_TRUE(used); // the set keeps its slot
            EXPECT_TRUE(target.empty());
            // One entry must exist before warnings[0] is read.
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].label, "param \"uv2\"");
            EXPECT_EQ(warnings[0].text,
                "has 8 floats that match the 4 vertices with 2 components and the 4 faces with 2 components, which "
                "give different values");
        }
        // A single float is ignored without a word.
        {
            WarningCapture capture;
            std::vector<Imath::V2f> target;
            ParamWarnings warnings;
            // Starts as true so that the check below proves the call itself sets it to false.
            bool used = true;
            ExpandFlatFloatUVs(std::vector<float> { 1.0f }, "uv1", target, triangles, false, kTetrahedron.faceCounts, 4,
                false, false, used, warnings);
            EXPECT_FALSE(used);
            EXPECT_TRUE(target.empty());
            EXPECT_TRUE(warnings.empty());
            EXPECT_TRUE(capture.Lines().empty());
        }
    }

    TEST(FlatFloatUVs, LayoutDescriptions)
    {
        const std::vector<float> floats(72, 1.0f);
        std::vector<FlatUvCandidate> candidates;
        // 24 elements with 2 components need 48 floats, not 72. A failed match must add no
        // candidate, which the count of two below confirms.
        EXPECT_FALSE(TryFlatFloatLayout(floats.data(), 72, 24, 2, "face corners", candidates));
        EXPECT_TRUE(TryFlatFloatLayout(floats.data(), 72, 24, 3, "face corners", candidates));
        EXPECT_TRUE(TryFlatFloatLayout(floats.data(), 72, 36, 2, "triangle corners", candidates));
        // An element count from counts near the top of u64 never wraps into a match.
        EXPECT_FALSE(TryFlatFloatLayout(floats.data(), 72, 0x8000000000000018ull, 2, "face corners", candidates));
        ASSERT_EQ(candidates.size(), 2u);
        EXPECT_EQ(candidates[0].description, "the 24 face corners with 3 components");
        EXPECT_EQ(candidates[1].description, "the 36 triangle corners with 2 components");
        // One pair per element: the third component of each face corner is not kept, otherwise
        // there would be more than 24.
        EXPECT_EQ(candidates[0].pairs.size(), 24u);
    }

    TEST(FlipUVs, SignsToggleAndZeroBecomesNegativeZero)
    {
        std::vector<Imath::V2f> pairs = { { 0.0f, 0.25f }, { 0.5f, 0.0f } };
        // With both flags off even the sign of a zero must stay as it was.
        FlipUVs(pairs, false, false);
        EXPECT_FALSE(std::signbit(pairs[0].x));
        FlipUVs(pairs, true, false);
        // Negative zero compares equal to zero, so the equality check below can't tell whether the
        // flip happened; only the sign bit shows it.
        EXPECT_TRUE(std::signbit(pairs[0].x));
        EXPECT_EQ(pairs[0].x, 0.0f);
        EXPECT_EQ(pairs[0].y, 0.25f);
        EXPECT_EQ(pairs[1].x, -0.5f);
        // Works on the pairs the previous call already changed. Only v is negated now, and u keeps
        // its earlier flip.
        FlipUVs(pairs, false, true);
        EXPECT_EQ(pairs[0].y, -0.25f); // not 0.75: the sign changes, nothing is mirrored
        EXPECT_TRUE(std::signbit(pairs[1].y));

        // Flat sets flip the chosen layout the same way.
        const std::vector<float> floats(16, 0.0f);
        // Sixteen zeros fit the cube's 8 vertices with 2 components. As every value is zero, the
        // sign bits are the only trace that both flips reached the expanded pairs.
        std::vector<Imath::V2f> target;
        ParamWarnings warnings;
        bool used = false;
        ExpandFlatFloatUVs(
            floats, "uv1", target, TriangleIndices(kCube), true, kCube.faceCounts, 8, true, true, used, warnings);
        ASSERT_EQ(target.size(), 36u);
        EXPECT_TRUE(std::signbit(target[0].x) && std::signbit(target[0].y));
    }

    // The pairs (k + 1, (k + 1) / 4) for k below the count.
    std::vector<float> PairValues(size_t count)
    {
        std::vector<float> floats;
        // Counting starts at 1 so that no pair is (0, 0), which keeps real pairs distinct from the
        // zero padding checked later. Quarters are exact in a float, so the tests can compare for
        // equality.
        for (size_t k = 1; k <= count; ++k) {
            floats.push_back(static_cast<float>(k));
            floats.push_back(0.25f * static_cast<float>(k));
        }
        return floats;
    }

    // Without indices in a frame, an indexed param's pairs are taken as read, fitted to the
    // triangle corners and flipped; its vertex scope, which 5 or 40 pairs on 8 vertices would
    // break, is not applied. With indices the scope applies again.
    TEST(UVParam, AnEmptyIndexSampleFitsThePairsAsReadToTheCorners)
    {
        TestProperty uv = MakeTestProperty(TestProperty::kCompound, "uv",
            "geoScope=vtx;interpretation=vector;isGeomParam=true;podExtent=2;podName=float32_t");
        // Samples 0 and 1 hold fewer and more pairs than the cube's 36 triangle corners, to
        // exercise padding and cutting. Sample 2 returns to 5 pairs, which its indices address.
        uv.properties.push_back(TestArray(".vals", "interpretation=vector", Alembic::Util::kFloat32POD, 2,
            { FloatBytes(PairValues(5)), FloatBytes(PairValues(40)), FloatBytes(PairValues(5)) }));
        // The first two samples are empty. The third has one index per vertex, as vertex scope
        // needs, and its largest index, 4, is the last of the 5 pairs.
        uv.properties.push_back(TestArray(
            ".indices", "", Alembic::Util::kUint32POD, 1, { {}, {}, Int32Bytes({ 0, 1, 2, 3, 4, 4, 3, 2 }) }));
        // Positions for 8 vertices with 3 components, all zero. Their values don't matter here,
        // but three samples are written so that the mesh has as many as the param.
        std::vector<float> cube(24);
        TestObject top;
        top.children = { TestMesh("cube", { cube, cube, cube }, { 4, 4, 4, 4, 4, 4 },
            { kCube.faceIndices.begin(), kCube.faceIndices.end() }, { uv }) };
        const Alembic::Abc::IArchive archive = OpenArchive(WriteTestFile("uv_indices.abc", WriteTestArchive(top, {})));
        const GeomParamReader<Alembic::AbcGeom::IV2fGeomParam> reader(
            FindMesh(archive, "/cube").getSchema().getUVsParam());
        // The param must be recognised as indexed even though its first index samples are empty;
        // otherwise the reads below would not exercise this case.
        ASSERT_TRUE(reader.indices.valid());
        const std::vector<uint32_t> triangles = TriangleIndices(kCube);

        // Reads one sample into fresh outputs, so nothing carries over between frames. Only v is
        // flipped, which is why the expected v values below are negative while u keeps its sign.
        const auto read = [&](Alembic::Util::index_t sample) {
            std::vector<Imath::V2f> target;
            ParamWarnings warnings;
            std::string error;
            EXPECT_TRUE(
                ReadUVParam(reader, sample, target, triangles, true, kCube.faceCounts, 8, false, true, warnings, error))
                << error;
            EXPECT_TRUE(warnings.empty());
            return target;
        };
        const std::vector<Imath::V2f> padded = read(0);
        ASSERT_EQ(padded.size(), 36u);
        for (size_t t = 0; t < 36; ++t) {
            // The 5 stored pairs fill the first five triangle corners in order, and the other 31
            // are zero.
            const float k = t < 5 ? static_cast<float>(t + 1) : 0.0f;
            EXPECT_EQ(padded[t], Imath::V2f(k, -0.25f * k)) << t;
            EXPECT_TRUE(std::signbit(padded[t].y)) << t; // the padding is flipped too
        }
        // The 40 pairs are cut to the first 36. Vertices play no part: corner t simply gets pair
        // t.
        const std::vector<Imath::V2f> cut = read(1);
        ASSERT_EQ(cut.size(), 36u);
        for (size_t t = 0; t < 36; ++t) {
            const auto k = static_cast<float>(t + 1);
            EXPECT_EQ(cut[t], Imath::V2f(k, -0.25f * k)) << t;
        }
        const std::vector<Imath::V2f> indexed = read(2);
        // Repeats the index sample written above. The path is triangle corner to vertex to pair:
        // corner 1 is vertex 2, which uses pair 2, so the result is (3, -0.75). Vertex 7 shares
        // that pair.
        const std::vector<uint32_t> pairOfVertex = { 0, 1, 2, 3, 4, 4, 3, 2 };
        ASSERT_EQ(indexed.size(), 36u);
        for (size_t t = 0; t < 36; ++t) {
            const auto k = static_cast<float>(pairOfVertex[triangles[t]] + 1);
            EXPECT_EQ(indexed[t], Imath::V2f(k, -0.25f * k)) << t;
        }
    }

} // namespace
} // namespace OrvaloAlembicTest
