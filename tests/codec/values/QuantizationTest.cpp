// Quantisation: hand-computed grids and rounding, masks, int32 bit patterns,
// round trips within half a step, overflowing ranges, grid builders.
#include "codec/values/Quantization.h"
#include "codec/entropy/BitPacking.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <string>

using namespace Orvalo::QRV;

namespace {

// Wraps a flat array in which the components of one vertex lie side by side. The descriptor
// borrows the pointers, so the vector must outlive it and must not reallocate; later writes to its
// elements are seen through the descriptor.
AttributeDesc FloatAttribute(uint32_t type, const std::vector<float>& values, uint32_t components)
{
    AttributeDesc desc {};
    desc.type = type;
    desc.dataBegin = values.data();
    desc.dataEnd = values.data() + values.size();
    desc.components = components;
    desc.dataType = 0;
    return desc;
}

// int32 values travel through the float span bit for bit.
struct IntAttribute {
    // Owns the storage that desc points into. Copying an IntAttribute would copy those pointers
    // and not redirect them, so the original has to stay alive as long as the descriptor is used.
    std::vector<float> words;
    AttributeDesc desc {};

    IntAttribute(uint32_t type, const std::vector<int32_t>& values, uint32_t components)
        : words(values.size())
    {
        // Copying bytes keeps the integer bits, where assigning would convert -9 to -9.0f. The
        // descriptor then says int32 but uses the float pointers, the form these quantisation
        // functions read; ValidateAttributeData refuses that same combination.
        std::memcpy(words.data(), values.data(), values.size() * sizeof(int32_t));
        desc.type = type;
        desc.dataBegin = words.data();
        desc.dataEnd = words.data() + words.size();
        desc.components = components;
        desc.dataType = 1;
    }
};

// Converts a quantised component into the form the dequantise functions take. The bit count
// becomes a float, which is exact for counts up to 32. For int32 components min and max hold
// integer bit patterns, not numbers, and are passed on as they are.
ComponentStats StatsOf(const QuantizedComponent& component)
{
    return ComponentStats { component.min, component.max, float(component.bits) };
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

} // namespace

TEST(Quantization, RoundingOnATwoBitGrid)
{
    // Fixed grid 0..3 with 2 bits: top 3, so s equals the value itself.
    std::vector<float> values = { 1.5f, 0.5f, 0.4f, 0.0f, 3.0f, 2.49f, -7.0f, 9.0f };
    AttributeDesc desc = FloatAttribute(7, values, 1);
    // The fields are bit count, fixed flag, minimum and maximum. With the flag set, the given ends
    // are used and the data does not determine the range.
    ComponentGrid grid { 2, true, 0.0f, 3.0f };
    auto result = ComputeFloatComponents(desc, { &grid, 1 }, nullptr);
    ASSERT_EQ(result.size(), 1u);
    // Halves go up: 0.5 becomes 1, where rounding to even would give 0. The values -7 and 9 lie
    // outside the grid and are clamped to its end codes 0 and 3.
    EXPECT_EQ(result[0].values, (std::vector<uint32_t> { 2, 1, 0, 0, 3, 2, 0, 3 }));
    // The reported range is that of the grid, not the -7 to 9 of the data, because decoding has to
    // use the same ends as encoding.
    EXPECT_EQ(result[0].min, 0.0f);
    EXPECT_EQ(result[0].max, 3.0f);
    EXPECT_EQ(result[0].bits, 2u);
    EXPECT_FALSE(result[0].rangeOverflow);
}

TEST(Quantization, RangesFromDataAndSpecialComponents)
{
    // Components: spread, constant, all non-finite.
    std::vector<float> values = {
        -1.0f, 4.0f, kInf, //
        kNaN, 4.0f, kNaN, //
        3.0f, 4.0f, -kInf, //
    };
    AttributeDesc desc = FloatAttribute(3, values, 3);
    // With the fixed flag off, the two zeros are placeholders and the range comes from the finite
    // values of each component.
    std::vector<ComponentGrid> grids(3, ComponentGrid { 12, false, 0, 0 });
    auto result = ComputeFloatComponents(desc, grids, nullptr);
    ASSERT_EQ(result.size(), 3u);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(result[c].type, 3u);
        EXPECT_EQ(result[c].componentIndex, c);
        EXPECT_EQ(result[c].bits, 12u);
        EXPECT_FALSE(result[c].rangeOverflow);
    }
    EXPECT_EQ(result[0].min, -1.0f);
    EXPECT_EQ(result[0].max, 3.0f);
    // The NaN is left out of the range, so -1 and 3 map to the end codes 0 and 4095, the largest
    // 12-bit code.
    EXPECT_EQ(result[0].values, (std::vector<uint32_t> { 0, 0, 4095 })); // NaN quantises to 0
    EXPECT_EQ(result[1].min, 4.0f);
    EXPECT_EQ(result[1].max, 4.0f);
    // A constant component has range 0, which cannot be divided by, so each value gets code 0 and
    // decodes to the minimum.
    EXPECT_EQ(result[1].values, (std::vector<uint32_t> { 0, 0, 0 }));
    // A component without a finite value reports the range 0 to 0 and not the empty-range marks
    // checked below.
    EXPECT_EQ(result[2].min, 0.0f);
    EXPECT_EQ(result[2].max, 0.0f);
    EXPECT_EQ(result[2].values, (std::vector<uint32_t> { 0, 0, 0 }));

    // The range function itself keeps its starting values when no finite value was found. The
    // minimum is then above the maximum, so a caller can tell an empty range from a real one at 0.
    auto ranges = ComputeComponentRanges(desc, nullptr);
    EXPECT_EQ(ranges[2].min, FLT_MAX);
    EXPECT_EQ(ranges[2].max, -FLT_MAX);
}

TEST(Quantization, ColourClampsAndFixedGridWins)
{
    std::vector<float> values = { -0.5f, 2.0f, 0.25f };
    AttributeDesc color = FloatAttribute(5, values, 1);
    ComponentGrid unfixed { 8, false, 0, 0 };
    // Without a fixed grid, colours are clamped to 0..1 before the range is taken: -0.5 becomes 0
    // and 2 becomes 1, and 0.25 * 255 = 63.75 gives code 64.
    auto result = ComputeFloatComponents(color, { &unfixed, 1 }, nullptr);
    EXPECT_EQ(result[0].min, 0.0f);
    EXPECT_EQ(result[0].max, 1.0f);
    EXPECT_EQ(result[0].values, (std::vector<uint32_t> { 0, 255, 64 })); // 63.75 rounds up

    // A fixed grid replaces the clamped colour range.
    ComponentGrid fixed { 8, true, -1.0f, 3.0f };
    result = ComputeFloatComponents(color, { &fixed, 1 }, nullptr);
    EXPECT_EQ(result[0].min, -1.0f);
    EXPECT_EQ(result[0].max, 3.0f);
    // With the fixed grid the colours are no longer clamped to 0..1. The value -0.5 gives 0.5 / 4
    // * 255 = 31.875, so 32, whereas a value clamped to 0 would give 64. Likewise 2 gives 191.25,
    // so 191.
    EXPECT_EQ(result[0].values, (std::vector<uint32_t> { 32, 191, 80 }));
}

TEST(Quantization, VertexMasks)
{
    // Vertex 1 lacks the type-10 bit, vertex 3 has no mask entry: both give 0
    // and stay out of the range.
    std::vector<float> values = { 1.0f, 100.0f, 3.0f, -50.0f };
    AttributeDesc desc = FloatAttribute(10, values, 1);
    // Masks are indexed by vertex, and the bit tested is the attribute type, here 10. The list has
    // three entries for four vertices on purpose.
    VertexMasks masks = { 1ull << 10, 1ull << 3, ~0ull };
    ComponentGrid grid { 1, false, 0, 0 };
    auto result = ComputeFloatComponents(desc, { &grid, 1 }, &masks);
    EXPECT_EQ(result[0].min, 1.0f);
    EXPECT_EQ(result[0].max, 3.0f);
    // With 1 bit over the range 1 to 3, the two present vertices get the codes 0 and 1. If 100 or
    // -50 had entered the range, both would have changed.
    EXPECT_EQ(result[0].values, (std::vector<uint32_t> { 0, 0, 1, 0 }));

    // When no vertex carries the type, the range is empty and is reported as 0 to 0, as for a
    // component with no finite value.
    VertexMasks none = { 0, 0, 0, 0 };
    result = ComputeFloatComponents(desc, { &grid, 1 }, &none);
    EXPECT_EQ(result[0].min, 0.0f);
    EXPECT_EQ(result[0].max, 0.0f);
    EXPECT_EQ(result[0].values, (std::vector<uint32_t> { 0, 0, 0, 0 }));

    // The same masks drop -9 and 1000, which leaves 5 and 7 with the offsets 0 and 2. The minimum
    // is an integer stored in a float field, hence the bit_cast.
    IntAttribute ints(10, { 5, -9, 7, 1000 }, 1);
    auto intResult = ComputeIntComponents(ints.desc, &masks);
    EXPECT_EQ(std::bit_cast<int32_t>(intResult[0].min), 5);
    EXPECT_EQ(std::bit_cast<int32_t>(intResult[0].max), 7);
    EXPECT_EQ(intResult[0].values, (std::vector<uint32_t> { 0, 0, 2, 0 }));
    intResult = ComputeIntComponents(ints.desc, &none);
    EXPECT_EQ(std::bit_cast<int32_t>(intResult[0].min), 0);
    // An int32 component without values still gets one bit, the same lower bound as for a constant
    // component.
    EXPECT_EQ(intResult[0].bits, 1u);
}

TEST(Quantization, IntComponentsAreOffsetsFromTheirMinimum)
{
    struct Case {
        std::vector<int32_t> values;
        int32_t min;
        int32_t max;
        uint32_t bits;
        std::vector<uint32_t> offsets;
    };
    // Bits are those needed for the largest offset: -5 to 7 spans 12, which fits in 4 bits. The
    // full int32 range spans 2^32 - 1, more than a signed difference can hold, so offsets are
    // unsigned: 0 - INT32_MIN gives 0x80000000. In the last row the pattern 0xFF800001 is a
    // negative integer and therefore the minimum.
    const Case cases[] = {
        { { -5, 7 }, -5, 7, 4, { 0, 12 } },
        { { 42, 42 }, 42, 42, 1, { 0, 0 } },
        { { INT32_MIN, INT32_MAX, 0 }, INT32_MIN, INT32_MAX, 32, { 0, 0xFFFFFFFFu, 0x80000000u } },
        // Bit patterns of a signalling NaN and a negative NaN must survive untouched.
        { { 0x7F800001, int32_t(0xFF800001u) }, int32_t(0xFF800001u), 0x7F800001, 32, { 0x80000000u, 0 } },
    };
    for (const Case& c : cases) {
        IntAttribute ints(7, c.values, 1);
        auto result = ComputeIntComponents(ints.desc, nullptr);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(std::bit_cast<int32_t>(result[0].min), c.min);
        EXPECT_EQ(std::bit_cast<int32_t>(result[0].max), c.max);
        EXPECT_EQ(result[0].bits, c.bits);
        EXPECT_EQ(result[0].values, c.offsets);
        ComponentStats stats = StatsOf(result[0]);
        // Integer decoding must be exact, without the half-step tolerance of floats, also when the
        // offset does not fit in a signed int32.
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(DequantizeInt(result[0].values[i], stats), c.values[i]);
    }
}

TEST(Quantization, RandomFloatRoundTripsWithinHalfAStep)
{
    std::mt19937 random(11);
    for (uint32_t bits = 1; bits <= 24; ++bits) {
        // The scale runs from 2^-20 to 2^28 as the bit count changes, so the error bound is tried
        // on tiny and on large values.
        float scale = std::ldexp(1.0f, int(bits % 7) * 8 - 20);
        std::uniform_real_distribution<float> offsetDistribution(-1000.0f, 1000.0f);
        float offset = offsetDistribution(random) * scale;
        // The values span four scales but may lie up to about a thousand scales from zero. That
        // makes the range small compared with the values, the case in which float rounding shows
        // most.
        std::uniform_real_distribution<float> distribution(offset - scale, offset + 3 * scale);
        std::vector<float> values(3 * 200);
        for (float& v : values)
            v = distribution(random);
        AttributeDesc desc = FloatAttribute(0, values, 3);
        std::vector<ComponentGrid> grids(3, ComponentGrid { bits, false, 0, 0 });
        auto result = ComputeFloatComponents(desc, grids, nullptr);
        for (uint32_t c = 0; c < 3; ++c) {
            ComponentStats stats = StatsOf(result[c]);
            float range = stats.max - stats.min;
            // QuantizationStep gives the step as a fraction of the range. Rounding to the nearest
            // code can be off by at most half a step.
            float halfStep = 0.5f * range * QuantizationStep(stats.bits);
            // Rounding in the grid arithmetic adds a few ulps of the values.
            float slack = 8.0f * std::max(std::abs(stats.min), std::abs(stats.max)) * FLT_EPSILON;
            for (size_t v = 0; v < 200; ++v) {
                uint32_t q = result[c].values[v];
                // The largest code is 2^bits - 1. A larger one would not fit in the bits reserved
                // for it.
                ASSERT_LE(q, (1u << bits) - 1);
                float back = DequantizeFloat(q, stats);
                ASSERT_LE(std::abs(back - values[v * 3 + c]), halfStep + slack)
                    << "bits " << bits << " component " << c << " vertex " << v;
            }
        }
    }
}

TEST(Quantization, RealMeshPositionsRoundTrip)
{
    // The directory is a string literal macro that the build has to define.
    std::ifstream file(std::string(ORVALO_QRV_SHARED_DIR) + "/data/meshes/cgal-ChineseDragon-10kv.off");
    ASSERT_TRUE(file) << "missing shared mesh";
    std::string magic;
    uint64_t vertexCount = 0, faceCount = 0, edgeCount = 0;
    // The header holds a magic word and three counts. Only the vertex count is used afterwards,
    // since the faces are not read.
    file >> magic >> vertexCount >> faceCount >> edgeCount;
    ASSERT_EQ(magic, "OFF");
    std::vector<float> positions(vertexCount * 3);
    for (float& p : positions)
        file >> p;
    // One check after the loop is enough: a stream that fails to read a number stays failed, so a
    // short or malformed file is caught here.
    ASSERT_TRUE(file);

    AttributeDesc desc = FloatAttribute(0, positions, 3);
    std::vector<ComponentGrid> grids(3, ComponentGrid { 14, false, 0, 0 });
    auto result = ComputeFloatComponents(desc, grids, nullptr);
    for (uint32_t c = 0; c < 3; ++c) {
        ComponentStats stats = StatsOf(result[c]);
        float slack = 8.0f * std::max(std::abs(stats.min), std::abs(stats.max)) * FLT_EPSILON;
        // The same half-step bound as in the random test, now with 14 bits, that is 16383 steps
        // across the range.
        float tolerance = 0.5f * (stats.max - stats.min) * QuantizationStep(14.0f) + slack;
        for (uint64_t v = 0; v < vertexCount; ++v)
            ASSERT_LE(std::abs(DequantizeFloat(result[c].values[v], stats) - positions[v * 3 + c]), tolerance);
    }
}

TEST(Quantization, OverflowingRangeIsReportedPerComponent)
{
    // max - min of component 0 overflows to infinity; component 1 is ordinary.
    std::vector<float> values = { -3e38f, 1.0f, 0.0f, 2.0f, 3e38f, 3.0f };
    AttributeDesc desc = FloatAttribute(0, values, 2);
    std::vector<ComponentGrid> grids(2, ComponentGrid { 16, false, 0, 0 });
    auto result = ComputeFloatComponents(desc, grids, nullptr);
    // The extent 6e38 exceeds the largest float, about 3.4e38, so no step can be computed. The
    // component still reports its true ends, and its codes are 0, so callers must check the flag
    // before using the values.
    EXPECT_TRUE(result[0].rangeOverflow);
    EXPECT_EQ(result[0].min, -3e38f);
    EXPECT_EQ(result[0].max, 3e38f);
    EXPECT_EQ(result[0].values, (std::vector<uint32_t> { 0, 0, 0 }));
    EXPECT_FALSE(result[1].rangeOverflow);
    // The middle value 2 lies at 0.5 * 65535 = 32767.5, which rounds up to 32768.
    EXPECT_EQ(result[1].values, (std::vector<uint32_t> { 0, 32768, 65535 }));

    // Fixed grids whose ends are not finite cannot hold values either.
    for (ComponentGrid grid : { ComponentGrid { 8, true, 0.0f, kInf }, ComponentGrid { 8, true, kNaN, 1.0f },
             ComponentGrid { 8, true, -kInf, kInf } }) {
        // The descriptor points into a temporary vector, which lives until the end of this full
        // expression, just long enough for the call. The descriptor must not be stored in a
        // variable here.
        auto fixed = ComputeFloatComponents(
            FloatAttribute(0, { values.begin(), values.begin() + 1 }, 1), { &grid, 1 }, nullptr);
        EXPECT_TRUE(fixed[0].rangeOverflow);
        EXPECT_EQ(fixed[0].values, (std::vector<uint32_t> { 0 }));
    }
}

TEST(Quantization, PrepareComponentsOfAMesh)
{
    // Position (3), 2-component normal, colour and an int32 custom attribute,
    // two vertices each.
    std::vector<float> position = { 0, 0, 0, 1, 2, 4 };
    std::vector<float> normal = { -1, 0.5f, 1, -0.5f };
    std::vector<float> color = { 0.25f, 0.75f };
    // The extent from -3 to 0x7F800001 is 0x7F800004, just below 2^31, which is why 31 bits are
    // expected for this component.
    IntAttribute ids(10, { 0x7F800001, -3 }, 1);
    std::vector<AttributeDesc> attributes
        = { FloatAttribute(0, position, 3), FloatAttribute(1, normal, 2), FloatAttribute(5, color, 1), ids.desc };
    CompressionSettings settings; // qualities 0.4 (12 bits), 0.6 (6 + 1 bits), 0.4 (5 bits)

    // The result is one flat list in attribute order: position takes entries 0 to 2, the normal 3
    // and 4, the colour 5 and the int32 values 6. An empty grid list leaves the bits to the
    // settings, and a null mask pointer counts every vertex as present.
    auto components = PrepareComponents(attributes, settings, {}, nullptr);
    ASSERT_EQ(components.size(), 7u);
    const uint32_t types[] = { 0, 0, 0, 1, 1, 5, 10 };
    // The normal has two components and so gets 7 bits, one more than its quality alone would
    // give. The int32 count does not come from a quality but from the extent of the values.
    const float bits[] = { 12, 12, 12, 7, 7, 5, 31 };
    for (size_t c = 0; c < 7; ++c) {
        EXPECT_EQ(components[c].type, types[c]) << c;
        EXPECT_EQ(components[c].dataType, c == 6 ? 1u : 0u) << c;
        EXPECT_EQ(components[c].stats.bits, bits[c]) << c;
        EXPECT_FALSE(components[c].rangeOverflow);
        EXPECT_EQ(components[c].values.size(), 2u);
    }
    EXPECT_EQ(components[2].stats.max, 4.0f);
    EXPECT_EQ(components[2].values, (std::vector<uint32_t> { 0, 4095 }));
    EXPECT_EQ(components[5].stats.min, 0.25f);
    EXPECT_EQ(components[5].values, (std::vector<uint32_t> { 0, 31 }));
    // The int32 minimum and maximum keep their exact bits, a signalling-NaN pattern included.
    EXPECT_EQ(std::bit_cast<uint32_t>(components[6].stats.min), uint32_t(-3));
    EXPECT_EQ(std::bit_cast<uint32_t>(components[6].stats.max), 0x7F800001u);
    EXPECT_EQ(DequantizeInt(components[6].values[0], components[6].stats), 0x7F800001);
    EXPECT_EQ(components[6].values[1], 0u);

    // Grids are indexed over the whole mesh: entry 5 fixes the colour, the
    // int32 entry is ignored, and a list that ends early leaves the rest to
    // the settings.
    std::vector<ComponentGrid> grids(7, ComponentGrid { 3, false, 0, 0 });
    // This grid has unit steps over 0 to 3, so 0.25 goes to code 0 and 0.75 to code 1, and the
    // reported range is that of the grid and not 0.25 to 0.75.
    grids[5] = ComponentGrid { 2, true, 0.0f, 3.0f };
    grids[6] = ComponentGrid { 2, true, 100.0f, 200.0f };
    components = PrepareComponents(attributes, settings, grids, nullptr);
    EXPECT_EQ(components[0].stats.bits, 3.0f);
    EXPECT_EQ(components[5].stats.min, 0.0f);
    EXPECT_EQ(components[5].stats.max, 3.0f);
    EXPECT_EQ(components[5].values, (std::vector<uint32_t> { 0, 1 })); // 0.75 on a grid of unit steps
    EXPECT_EQ(components[6].stats.bits, 31.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(components[6].stats.min), uint32_t(-3));
    // Four entries end in the middle of the normal: its first component still takes 3 bits from
    // the grid, and its second returns to the 7 bits from the settings.
    grids.resize(4);
    components = PrepareComponents(attributes, settings, grids, nullptr);
    EXPECT_EQ(components[3].stats.bits, 3.0f);
    EXPECT_EQ(components[4].stats.bits, 7.0f);

    // Vertex masks: vertex 1 carries only the position.
    VertexMasks masks = { ~0ull, 1ull };
    components = PrepareComponents(attributes, settings, {}, &masks);
    EXPECT_EQ(components[2].values, (std::vector<uint32_t> { 0, 4095 }));
    EXPECT_EQ(components[3].values[1], 0u);
    // Vertex 1 has no normal, so its code is 0 and the range shrinks to the single value -1 of
    // vertex 0.
    EXPECT_EQ(components[3].stats.min, -1.0f);
    EXPECT_EQ(components[3].stats.max, -1.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(components[6].stats.min), 0x7F800001u);

    // An overflowing position range is flagged on its own component only.
    position[0] = -3e38f;
    position[3] = 3e38f;
    components = PrepareComponents(attributes, settings, {}, nullptr);
    EXPECT_TRUE(components[0].rangeOverflow);
    EXPECT_FALSE(components[1].rangeOverflow);
    EXPECT_EQ(components[0].values, (std::vector<uint32_t> { 0, 0 }));

    EXPECT_TRUE(PrepareComponents({}, settings, {}, nullptr).empty());
}

TEST(Quantization, GridFromStep)
{
    struct Case {
        float step, min, max;
        uint32_t fallback;
        ComponentGrid expected;
    };
    // The first row has an extent of 2 steps, which needs the codes 0 to 2 and so 2 bits. Those
    // offer 3 steps, and the maximum moves to 1 + 3 * 0.5 = 2.5 to keep the step. An unusable step
    // or range gives an unfixed grid with the fallback bits. The count is capped at 21 bits, or
    // 2097151 steps; beyond that the given ends are kept and the step becomes coarser.
    const Case cases[] = {
        { 0.5f, 1.0f, 2.0f, 12, { 2, true, 1.0f, 2.5f } }, { 0.0f, 1.0f, 2.0f, 12, { 12, false, 0.0f, 0.0f } },
        { -1.0f, 1.0f, 2.0f, 12, { 12, false, 0.0f, 0.0f } }, { kNaN, 1.0f, 2.0f, 12, { 12, false, 0.0f, 0.0f } },
        { 0.5f, 2.0f, 1.0f, 12, { 12, false, 0.0f, 0.0f } }, { 0.5f, kNaN, 1.0f, 12, { 12, false, 0.0f, 0.0f } },
        { 0.5f, 1.0f, 1.0f, 12, { 1, true, 1.0f, 1.5f } }, // zero range still gets one bit
        { 1.0f, 0.0f, 2097151.0f, 9, { 21, true, 0.0f, 2097151.0f } },
        { 1.0f, 0.0f, 2097152.0f, 9, { 21, true, 0.0f, 2097152.0f } }, // step dropped
        { 1.0f, -3e38f, 3e38f, 9, { 21, true, -3e38f, 3e38f } }, // infinite extent
    };
    for (const Case& c : cases) {
        ComponentGrid grid = QuantizationGridFromStep(c.step, c.min, c.max, c.fallback);
        EXPECT_EQ(grid.bits, c.expected.bits) << c.step << " " << c.min << " " << c.max;
        EXPECT_EQ(grid.fixed, c.expected.fixed);
        EXPECT_EQ(grid.min, c.expected.min);
        EXPECT_EQ(grid.max, c.expected.max);
    }
}

TEST(Quantization, FitGridToReference)
{
    // Two bits give 3 steps over 0 to 3, hence a step of 1.
    const ComponentStats reference { 0.0f, 3.0f, 2.0f }; // step 1
    struct Case {
        ComponentStats reference;
        float a, b;
        bool fits;
        ComponentGrid expected; // checked only when it fits
    };
    // A range inside the reference returns the reference grid. Otherwise the minimum moves down by
    // whole steps and the bits grow: -2 to 3 needs 5 steps, so 3 bits with 7 steps, ending at -2 +
    // 7 = 5. Widening stops at 21 bits, and here a larger range is refused instead of getting a
    // coarser step. A 24-bit reference can therefore be kept but not widened.
    const Case cases[] = {
        { reference, 0.5f, 2.5f, true, { 2, true, 0.0f, 3.0f } },
        { reference, -2.0f, 3.0f, true, { 3, true, -2.0f, 5.0f } },
        { reference, 1.0f, 4.0f, true, { 3, true, 0.0f, 7.0f } },
        { reference, 1.0f, 2097151.0f, true, { 21, true, 0.0f, 2097151.0f } },
        { reference, 1.0f, 2097152.0f, false, {} },
        { reference, 1.0f, kNaN, false, {} },
        { reference, -kInf, 1.0f, false, {} },
        { reference, 1.0f, kInf, false, {} },
        { { 0.0f, 3.0f, 24.0f }, -1.0f, 1.0f, false, {} },
        { { 0.0f, 3.0f, 24.0f }, 0.0f, 3.0f, true, { 24, true, 0.0f, 3.0f } }, // inside: unchanged bits
        // A reference without a step fits only from its minimum up.
        { { 1.0f, 1.0f, 0.0f }, 1.0f, 5.0f, true, { 9, true, 1.0f, 5.0f } },
        { { 1.0f, 1.0f, 4.0f }, 1.0f, 5.0f, true, { 9, true, 1.0f, 5.0f } },
        { { 1.0f, 1.0f, 4.0f }, 0.5f, 5.0f, false, {} },
        // Bits that are no number of bits at all do not crash the builder.
        { { 0.0f, 3.0f, kNaN }, 0.0f, 5.0f, true, { 9, true, 0.0f, 5.0f } },
        { { 0.0f, 3.0f, 1e30f }, 0.0f, 5.0f, false, {} },
    };
    for (const Case& c : cases) {
        ComponentGrid grid;
        // The 9 is the fallback bit count, which shows up in the rows whose reference has no
        // usable step.
        bool fits = FitQuantizationGrid(c.reference, c.a, c.b, 9, grid);
        EXPECT_EQ(fits, c.fits) << c.a << " " << c.b << " bits " << c.reference.bits;
        // After a refusal the contents of the grid are not checked, so callers should not rely on
        // them.
        if (!fits || !c.fits)
            continue;
        EXPECT_EQ(grid.bits, c.expected.bits) << c.a << " " << c.b;
        EXPECT_TRUE(grid.fixed);
        EXPECT_EQ(grid.min, c.expected.min);
        EXPECT_EQ(grid.max, c.expected.max);
    }
}

TEST(Quantization, FittedGridKeepsTheReferencePoints)
{
    // Values quantised on the anchor's grid and on a widened grid land on the same points.
    const ComponentStats reference { -1.0f, 2.0f, 4.0f }; // step 0.2
    ComponentGrid grid;
    // The reference step is 3 / 15 = 0.2. The new lower end is 0.9 below the old minimum, 4.5
    // steps, so the grid has to start 5 whole steps lower, near -2.0.
    ASSERT_TRUE(FitQuantizationGrid(reference, -1.9f, 2.3f, 9, grid));
    ComponentStats widened { grid.min, grid.max, float(grid.bits) };
    float step = (reference.max - reference.min) * QuantizationStep(reference.bits);
    float widenedStep = (widened.max - widened.min) * QuantizationStep(widened.bits);
    EXPECT_NEAR(widenedStep, step, 1e-6f);
    // An equal step is not enough for shared points: the distance between the two minimums must
    // also be a whole number of steps, or the points of one grid would fall between those of the
    // other.
    float offset = (reference.min - widened.min) / step;
    EXPECT_NEAR(offset, std::round(offset), 1e-4f);
    // Moving the ends to whole steps may only widen the range, so both requested ends must still
    // be covered.
    EXPECT_LE(widened.min, -1.9f);
    EXPECT_GE(widened.max, 2.3f);
}
