// Face topology: the fan of quads and pentagons, faces of fewer than 3 corners, and the texts of
// counts and indices that do not fit.
#include "../ImporterTestSupport.h"

#include "importer/mesh/TriangulateFaces.h"

#include <gtest/gtest.h>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;

    // Gathers what one call reports. The flags start as false and the containers empty, so an
    // output that TriangulateFaces leaves alone shows up as such in a test.
    struct Triangulated {
        bool ok = false;
        std::vector<uint32_t> faceCounts;
        std::vector<uint32_t> triangles;
        bool needsFan = false;
        std::string error;
    };

    Triangulated Triangulate(std::vector<int32_t> counts, std::vector<int32_t> indices, uint64_t vertexCount)
    {
        Triangulated result;
        // The call fills the other fields through references and its return value lands in ok, so
        // error and the lists can be read whichever way it ends.
        result.ok = TriangulateFaces(
            counts, indices, vertexCount, result.faceCounts, result.triangles, result.needsFan, result.error);
        return result;
    }

    TEST(TriangulateFaces, FanOfQuadsAndPentagonsKeepsWinding)
    {
        WarningCapture capture;
        // The face starts at vertex 4, so the result must hold face index values and not corner
        // positions: corners 0 1 2 and 0 2 3 become 4 5 6 and 4 6 7.
        const Triangulated quad = Triangulate({ 4 }, { 4, 5, 6, 7 }, 8);
        ASSERT_TRUE(quad.ok);
        EXPECT_TRUE(quad.needsFan);
        EXPECT_EQ(quad.triangles, (std::vector<uint32_t> { 4, 5, 6, 4, 6, 7 }));

        const Triangulated pentagon = Triangulate({ 5 }, { 0, 1, 2, 3, 4 }, 5);
        ASSERT_TRUE(pentagon.ok);
        EXPECT_EQ(pentagon.triangles, (std::vector<uint32_t> { 0, 1, 2, 0, 2, 3, 0, 3, 4 }));

        // The faces start at corners 0, 3 and 8. Their fans give 1 + 3 + 2 = 6 triangles, or 18
        // indices, and each fan turns on its own first corner: 9, then 0, then 6.
        const Triangulated mixed = Triangulate({ 3, 5, 4 }, { 9, 8, 7, 0, 1, 2, 3, 4, 6, 5, 1, 0 }, 10);
        ASSERT_TRUE(mixed.ok);
        EXPECT_EQ(mixed.triangles, (std::vector<uint32_t> { 9, 8, 7, 0, 1, 2, 0, 2, 3, 0, 3, 4, 6, 5, 1, 6, 1, 0 }));
        EXPECT_EQ(mixed.faceCounts, (std::vector<uint32_t> { 3, 5, 4 }));

        // All triangles: the face indices are the triangle list as they are.
        const Triangulated triangles = Triangulate({ 3, 3 }, { 0, 1, 2, 2, 1, 3 }, 4);
        ASSERT_TRUE(triangles.ok);
        EXPECT_FALSE(triangles.needsFan);
        EXPECT_EQ(triangles.triangles, (std::vector<uint32_t> { 0, 1, 2, 2, 1, 3 }));
        EXPECT_TRUE(capture.Lines().empty());
    }

    TEST(TriangulateFaces, FacesOfFewerThanThreeCornersAreSkippedWithAWarning)
    {
        WarningCapture capture;
        // The 2-corner face still uses up its entries 3 and 4, so the last triangle is read from
        // corner 5 on, as 2 1 3.
        const Triangulated result = Triangulate({ 3, 2, 3 }, { 0, 1, 2, 3, 4, 2, 1, 3 }, 5);
        ASSERT_TRUE(result.ok);
        EXPECT_EQ(result.triangles, (std::vector<uint32_t> { 0, 1, 2, 2, 1, 3 }));
        EXPECT_EQ(capture.Lines(),
            (std::vector<std::string> { "Warning: Skipping 1 of 3 face(s) with fewer than 3 vertices." }));

        // A mesh without counts and indices has no triangles and no warning.
        const Triangulated empty = Triangulate({}, {}, 0);
        EXPECT_TRUE(empty.ok);
        EXPECT_TRUE(empty.triangles.empty());
        // The one line left over from the first call is still the only one.
        EXPECT_EQ(capture.Lines().size(), 1u);
    }

    TEST(TriangulateFaces, CountsAndIndicesThatDoNotFitGiveTheirTexts)
    {
        // Row two has counts that sum to 10 against 3 indices, yet the text names face 4: a
        // negative count is reported ahead of a wrong sum. In the last row 2147483647 + 2147483647
        // + 6 is 4294967300, which is 2^32 + 4 and would pass for the 4 indices in 32 bits.
        const struct {
            std::vector<int32_t> counts;
            std::vector<int32_t> indices;
            uint64_t vertexCount;
            const char* error;
        } cases[] = {
            { { 3, 3 }, { 0, 1, 2, 0, 2 }, 3, "face counts sum to 6, but there are 5 face indices" },
            { { 3, 3, 3, 3, -2 }, { 0, 1, 2 }, 3, "face 4 has the negative vertex count -2" },
            { { 3, 3, 3, 3 }, { 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 8 }, 8,
                "face index 8 at 11 is out of range, there are 8 positions" },
            { { 3 }, { 0, -1, 2 }, 8, "face index -1 at 1 is out of range, there are 8 positions" },
            { { 3 }, { 0, 1, 2 }, 0, "face index 0 at 0 is out of range, there are 0 positions" },
            // The sum is taken in 64 bits: counts that wrap to the index count in 32 bits are refused.
            { { 2147483647, 2147483647, 6 }, { 0, 1, 2, 3 }, 8,
                "face counts sum to 4294967300, but there are 4 face indices" },
        };
        for (const auto& c : cases) {
            const Triangulated result = Triangulate(c.counts, c.indices, c.vertexCount);
            EXPECT_FALSE(result.ok) << c.error;
            EXPECT_EQ(result.error, c.error);
        }
    }

} // namespace
} // namespace OrvaloAlembicTest
