// Meshlet bounds and descriptors: hand-computed words, cone and radius
// rounding, non-finite inputs, sphere containment over random boxes.
#include "codec/meshlets/MeshletDescriptor.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

using namespace Orvalo::QRV;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

const std::vector<ComponentStats> kCube = { { 0.0f, 10.0f, 16.0f }, { 0.0f, 10.0f, 16.0f }, { 0.0f, 10.0f, 16.0f } };

std::vector<uint32_t> Pack(const std::vector<ComponentStats>& stats, std::array<float, 3> boxMin,
    std::array<float, 3> boxMax, std::array<float, 4> sphere, uint32_t triangles = 256, uint32_t vertices = 256,
    uint32_t positionComponents = 3)
{
    std::vector<uint32_t> words;
    PackMeshletDescriptor(stats, words, boxMin, boxMax, sphere, triangles, vertices, positionComponents);
    EXPECT_EQ(words.size(), 3u);
    return words;
}

uint32_t Centre(const std::vector<uint32_t>& w, int axis)
{
    return axis == 0 ? w[0] & 0x7FF : axis == 1 ? (w[0] >> 11) & 0x7FF : w[0] >> 22;
}

uint32_t Radius(const std::vector<uint32_t>& w) { return w[1] & 0x3FFF; }

} // namespace

TEST(MeshletDescriptor, HandComputedWords)
{
    // Centre 5 of 10: 0.5 * 2047 and 0.5 * 1023 are halves, rounded away from
    // zero to 1024 and 512; radius 8198; counts 256 need their ninth bit.
    auto words = Pack(kCube, { 0, 0, 0 }, { 10, 10, 10 }, { 0, 0, 1, 0 });
    EXPECT_EQ(words[0], 0x80200400u); // 1024 | 1024 << 11 | 512 << 22
    EXPECT_EQ(words[1], 0x80402006u); // 8198 | 256 << 14 | 256 << 23
    EXPECT_EQ(words[2], 0x007F0000u); // axis (0, 0, 127), cutoff 0
    EXPECT_EQ(MeshletDescriptorTriangleCount(words.data()), 256u);
    EXPECT_EQ(MeshletDescriptorVertexCount(words.data()), 256u);

    // Zero-area triangles only: no cone.
    EXPECT_EQ(Pack(kCube, { 0, 0, 0 }, { 10, 10, 10 }, { 0, 0, 0, 0 })[2], 0x7F000000u);

    // A single point: the radius covers only the centre's quantisation error.
    words = Pack(kCube, { 2, 3, 4 }, { 2, 3, 4 }, { 0, 0, 1, 0 }, 1, 3);
    EXPECT_EQ(Centre(words, 0), 409u);
    EXPECT_EQ(Centre(words, 1), 614u);
    EXPECT_EQ(Centre(words, 2), 409u);
    EXPECT_EQ(Radius(words), 3u);
    EXPECT_EQ(MeshletDescriptorTriangleCount(words.data()), 1u);
    EXPECT_EQ(MeshletDescriptorVertexCount(words.data()), 3u);
}

TEST(MeshletDescriptor, NormalCone)
{
    struct Case {
        std::array<float, 4> sphere;
        uint32_t word2;
    };
    const Case cases[] = {
        { { 0.5f, 0.5f, 0.0f, 0.2f }, 0x25005A5Au }, // axis (90, 90, 0), cutoff 37
        { { 0.0f, -1.0f, 0.0f, 0.0f }, 0x00008100u }, // axis y = -127 as a signed byte
        { { 0.5f, 0.5f, 0.0f, 0.8f }, 0x7F000000u }, // radius not below the centre's length
        { { 0.0f, 0.0f, 1.0f, 1.0f }, 0x7F000000u },
        { { 0.0f, 0.0f, 1e-7f, 0.0f }, 0x7F000000u }, // centre too short to give an axis
        { { 0.5f, 0.5f, 0.0f, 0.706f }, 0x7F005A5Au }, // axis error pushes the cutoff past 127: capped
        { { kNaN, 0.0f, 1.0f, 0.0f }, 0x7F000000u }, { { 0.0f, 0.0f, 1.0f, kNaN }, 0x7F000000u },
        { { kInf, 0.0f, 0.0f, 0.0f }, 0x7F000000u }, // not finite: no cone
        { { 1e30f, 1e30f, 0.0f, 0.0f }, 0x7F000000u }, // length overflows
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pack(kCube, { 0, 0, 0 }, { 10, 10, 10 }, c.sphere)[2], c.word2)
            << c.sphere[0] << " " << c.sphere[1] << " " << c.sphere[2] << " " << c.sphere[3];
    }
}

TEST(MeshletDescriptor, DegenerateBoxesAndAxes)
{
    // Every position shares z = 5: the z field is 0 and adds no error, so the
    // point (2, 3, 5) quantises exactly as in two dimensions.
    std::vector<ComponentStats> flat = { { 0, 10, 16 }, { 0, 10, 16 }, { 5, 5, 16 } };
    auto words = Pack(flat, { 2, 3, 5 }, { 2, 3, 5 }, { 0, 0, 1, 0 });
    EXPECT_EQ(Centre(words, 0), 409u);
    EXPECT_EQ(Centre(words, 1), 614u);
    EXPECT_EQ(Centre(words, 2), 0u);

    // All positions equal: diagonal 0 gives radius field 0.
    std::vector<ComponentStats> point = { { 1, 1, 16 }, { 2, 2, 16 }, { 3, 3, 16 } };
    words = Pack(point, { 1, 2, 3 }, { 1, 2, 3 }, { 0, 0, 1, 0 });
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(Radius(words), 0u);

    // Max below min on one axis: centre at the position box's minimum, radius
    // 0 before quantisation, so every field is 0.
    words = Pack(kCube, { 0, 0, 6 }, { 10, 10, 4 }, { 0, 0, 1, 0 });
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(Radius(words), 0u);

    // Two position components: z is absent and counts as 0.
    words = Pack(kCube, { 0, 0, 0 }, { 10, 10, 0 }, { 0, 0, 1, 0 }, 1, 3, 2);
    EXPECT_EQ(Centre(words, 0), 1024u);
    EXPECT_EQ(Centre(words, 2), 0u);
}

TEST(MeshletDescriptor, NonFiniteBoxesAreDefined)
{
    // An infinite box puts a NaN centre into the quantiser: it lands on 0, and
    // the NaN radius it needs gives field 0 too.
    auto words = Pack(kCube, { -kInf, -kInf, -kInf }, { kInf, kInf, kInf }, { 0, 0, 1, 0 });
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(Radius(words), 0u);

    // A box far larger than the position box needs an infinite radius: the
    // field saturates.
    words = Pack(kCube, { -3e38f, -3e38f, -3e38f }, { 3e38f, 3e38f, 3e38f }, { 0, 0, 1, 0 });
    EXPECT_EQ(Radius(words), 16383u);

    // A position range that overflowed to infinity.
    std::vector<ComponentStats> huge = { { -3e38f, 3e38f, 16 }, { 0, 10, 16 }, { 0, 10, 16 } };
    words = Pack(huge, { 3e38f, 0, 0 }, { 3e38f, 10, 10 }, { 0, 0, 1, 0 });
    EXPECT_EQ(Centre(words, 0), 0u);
    EXPECT_EQ(Radius(words), 0u);

    // NaN statistics.
    std::vector<ComponentStats> nan = { { kNaN, 10, 16 }, { 0, kNaN, 16 }, { 0, 10, 16 } };
    words = Pack(nan, { 1, 1, 1 }, { 2, 2, 2 }, { 0, 0, 1, 0 });
    EXPECT_EQ(Centre(words, 0), 0u);
    EXPECT_EQ(Centre(words, 1), 0u);
}

TEST(MeshletDescriptor, DequantisedSphereContainsTheBox)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<ComponentStats> stats(3);
        for (ComponentStats& s : stats) {
            s.min = (unit(random) - 0.5f) * 200.0f;
            s.max = s.min + (trial % 10 == 0 ? 0.0f : unit(random) * 50.0f);
            s.bits = 12;
        }
        std::array<float, 3> boxMin, boxMax;
        for (size_t k = 0; k < 3; ++k) {
            float a = stats[k].min + unit(random) * (stats[k].max - stats[k].min);
            float b = stats[k].min + unit(random) * (stats[k].max - stats[k].min);
            boxMin[k] = std::min(a, b);
            boxMax[k] = std::max(a, b);
        }
        auto words = Pack(stats, boxMin, boxMax, { 0, 0, 1, 0 });
        PositionQuantizationBox bounds(stats, 3);
        const float levels[3] = { 2047.0f, 2047.0f, 1023.0f };
        float distance2 = 0.0f, d2 = 0.0f;
        for (int k = 0; k < 3; ++k) {
            float centre = (float(Centre(words, k)) / levels[k]) * bounds.extent[k] + bounds.min[k];
            float offset = centre - (boxMax[k] + boxMin[k]) * 0.5f;
            distance2 += offset * offset;
            d2 += (boxMax[k] - boxMin[k]) * (boxMax[k] - boxMin[k]);
        }
        uint32_t radius = Radius(words);
        ASSERT_LT(radius, 16383u);
        float required = std::sqrt(distance2) + std::sqrt(d2) * 0.5f;
        float stored = (float(radius) / 16383.0f) * bounds.diagonal;
        EXPECT_GE(stored, required) << "trial " << trial;
        // No slack beyond rounding: one step less falls short.
        if (radius > 0) {
            float smaller = (float(radius - 1) / 16383.0f) * bounds.diagonal;
            EXPECT_LT(smaller, required * (1.0f + 1e-5f) + 1e-6f) << "trial " << trial;
        }
    }
}

TEST(MeshletBounds, PositionQuantizationBox)
{
    std::vector<ComponentStats> stats = { { 1, 4, 8 }, { -2, 2, 8 }, { 0, 12, 8 }, { 100, 200, 8 } };
    PositionQuantizationBox box(stats, 3);
    EXPECT_EQ(box.min, (std::array<float, 3> { 1, -2, 0 }));
    EXPECT_EQ(box.extent, (std::array<float, 3> { 3, 4, 12 }));
    EXPECT_EQ(box.diagonal, 13.0f);
    PositionQuantizationBox twoAxes(stats, 2);
    EXPECT_EQ(twoAxes.min[2], 0.0f);
    EXPECT_EQ(twoAxes.extent[2], 0.0f);
    EXPECT_EQ(twoAxes.diagonal, 5.0f);
    PositionQuantizationBox none(stats, 0);
    EXPECT_EQ(none.diagonal, 0.0f);
}

TEST(MeshletBounds, FaceNormalsBoxAndSphere)
{
    // One bit per axis over [0, 1]: q is the coordinate itself.
    std::vector<ComponentStats> stats = { { 0, 1, 1 }, { 0, 1, 1 }, { 0, 1, 1 } };
    std::vector<uint32_t> x = { 0, 1, 0, 1 }, y = { 0, 0, 1, 0 }, z = { 0, 0, 0, 0 };
    QuantizedPositions positions;
    positions.axis[0] = x.data();
    positions.axis[1] = y.data();
    positions.axis[2] = z.data();
    // Second triangle has two equal corners and gives no normal; the third is reversed.
    std::vector<uint32_t> triangles = { 0, 1, 2, 0, 1, 3, 0, 2, 1 };
    auto normals = ComputeFaceNormals(positions, stats, triangles, 4);
    ASSERT_EQ(normals.size(), 2u);
    EXPECT_EQ(normals[0], (std::array<float, 3> { 0, 0, 1 }));
    EXPECT_EQ(normals[1], (std::array<float, 3> { 0, 0, -1 }));

    auto box = ComputeMeshletBox(positions, triangles);
    EXPECT_EQ(box, (std::array<float, 6> { 0, 0, 0, 1, 1, 0 }));

    // Without a z axis the normals come from x and y alone.
    positions.axis[2] = nullptr;
    EXPECT_EQ(ComputeFaceNormals(positions, stats, { triangles.data(), 3 }, 4)[0], (std::array<float, 3> { 0, 0, 1 }));

    // Quantised values are signed: 0xFFFFFFFF is -1.
    std::vector<uint32_t> negative = { 0xFFFFFFFFu, 2, 0 };
    QuantizedPositions signedPositions;
    signedPositions.axis[0] = negative.data();
    EXPECT_EQ(ComputeMeshletBox(signedPositions, std::vector<uint32_t> { 0, 1, 2 }),
        (std::array<float, 6> { -1, 0, 0, 2, 0, 0 }));
    EXPECT_EQ(ComputeMeshletBox(signedPositions, {}),
        (std::array<float, 6> { FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX }));

    using Points = std::vector<std::array<float, 3>>;
    EXPECT_EQ(ComputeBoundingSphere(Points {}), (std::array<float, 4> { 0, 0, 0, 0 }));
    EXPECT_EQ(ComputeBoundingSphere(Points { { 3, 4, 5 } }), (std::array<float, 4> { 3, 4, 5, 0 }));
    EXPECT_EQ(ComputeBoundingSphere(Points { { 0, 0, 0 }, { 2, 0, 0 } }), (std::array<float, 4> { 1, 0, 0, 1 }));
    EXPECT_EQ(
        ComputeBoundingSphere(Points { { 0, 0, 1 }, { 0, 0, 1 }, { 0, 0, 1 } }), (std::array<float, 4> { 0, 0, 1, 0 }));
    // A NaN distance leaves the radius unchanged.
    auto sphere = ComputeBoundingSphere(Points { { 0, 0, 0 }, { 2, 0, 0 }, { kNaN, 0, 0 } });
    EXPECT_EQ(sphere[3], 0.0f);
}

TEST(MeshletBounds, BoxInPositionUnits)
{
    std::vector<ComponentStats> stats = { { -1, 1, 2 }, { 0, 30, 2 }, { 5, 5, 8 } };
    // 2 bits: q 0..3 spans the range in thirds.
    auto box = MeshletBoxInPositionUnits(stats, { 0, 1, 2, 3, 3, 2 }, 3);
    EXPECT_EQ(box[0], -1.0f);
    EXPECT_EQ(box[3], 1.0f);
    EXPECT_EQ(box[1], 10.0f);
    EXPECT_EQ(box[4], 30.0f);
    EXPECT_EQ(box[2], 5.0f);
    box = MeshletBoxInPositionUnits(stats, { 0, 1, 2, 3, 3, 2 }, 1);
    EXPECT_EQ(box, (std::array<float, 6> { -1, 0, 0, 1, 0, 0 }));
    // The empty box of a meshlet without triangles saturates rather than
    // converting out of range.
    box = MeshletBoxInPositionUnits(stats, { FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX }, 3);
    EXPECT_TRUE(std::isfinite(box[0]));
    EXPECT_GT(box[0], box[3]);
}
