// Octahedral normals: fixed points of the mapping, non-finite input, and
// round trips of random unit vectors.
#include "codec/values/Octahedral.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace Orvalo::QRV;

TEST(Octahedral, KnownValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using E = std::array<float, 2>;
    using V = std::array<float, 3>;
    // Encoding divides by the sum of absolute components: (-2, 0, 2) has sum 4 and gives x = -0.5.
    // For negative z the point is folded outwards: (-1, -1, -2) first gives -0.25 twice, then -(1
    // - 0.25) = -0.75.
    EXPECT_EQ(OctahedralEncode(V { 0, 0, 1 }), (E { 0, 0 }));
    EXPECT_EQ(OctahedralEncode(V { 0, 0, -1 }), (E { 1, 1 })); // sign of zero is +1
    EXPECT_EQ(OctahedralEncode(V { 1, 0, 0 }), (E { 1, 0 }));
    EXPECT_EQ(OctahedralEncode(V { -2, 0, 2 }), (E { -0.5f, 0 }));
    EXPECT_EQ(OctahedralEncode(V { -1, -1, -2 }), (E { -0.75f, -0.75f }));
    // Zero and non-finite input gives (0, 0), which decodes to +z.
    for (V bad : { V { 0, 0, 0 }, V { inf, 0, 0 }, V { 0, -inf, 1 }, V { nan, 0, 1 }, V { 0, 0, nan } })
        EXPECT_EQ(OctahedralEncode(bad), (E { 0, 0 })) << bad[0] << " " << bad[1] << " " << bad[2];

    EXPECT_EQ(OctahedralDecode(E { 0, 0 }), (V { 0, 0, 1 }));
    EXPECT_EQ(OctahedralDecode(E { 1, 1 }), (V { 0, 0, -1 }));
    // The third component is 1 - 0.5 - 0.25 = 0.25; being positive, it needs no unfolding.
    V expected = { 0.5f, 0.25f, 0.25f };
    float length = std::sqrt((0.25f * 0.25f + 0.5f * 0.5f) + 0.25f * 0.25f);
    EXPECT_EQ(
        OctahedralDecode(E { 0.5f, 0.25f }), (V { expected[0] / length, expected[1] / length, expected[2] / length }));
    // Decoding passes NaN on, unlike encoding.
    V decoded = OctahedralDecode(E { nan, 0 });
    EXPECT_TRUE(std::isnan(decoded[0]) && std::isnan(decoded[2]));
}

TEST(Octahedral, RandomUnitVectorsRoundTrip)
{
    std::mt19937 random(3);
    std::normal_distribution<float> gaussian;
    for (int i = 0; i < 20000; ++i) {
        std::array<float, 3> v = { gaussian(random), gaussian(random), gaussian(random) };
        float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // Near-zero vectors have no reliable direction after division.
        if (length < 1e-3f)
            continue;
        for (float& c : v)
            c /= length;
        std::array<float, 2> e = OctahedralEncode(v);
        ASSERT_LE(std::abs(e[0]), 1.0f);
        ASSERT_LE(std::abs(e[1]), 1.0f);
        std::array<float, 3> back = OctahedralDecode(e);
        // The tolerance is about 17 float epsilons, room for rounding but not for a wrong fold or
        // sign.
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(back[k], v[k], 2e-6f) << i;
    }
}
