// Vertex remap over many streams: the same result as meshoptimizer where
// meshoptimizer accepts the streams, exact byte equality, numbering by first
// reach, and refusal of input it cannot address.
#include "compression/preparation/VertexStreamRemap.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <cstring>
#include <random>

using namespace Orvalo::QRV;

namespace {

constexpr uint32_t kQuietNaN = 0x7FC00000;
constexpr uint32_t kOtherNaN = 0x7FC00001;
constexpr uint32_t kNegativeZero = 0x80000000;

// Float bit patterns drawn from a small pool, so that vertices repeat, with
// both zeros and two NaN patterns among them.
uint32_t PoolValue(std::mt19937& rng)
{
    static const uint32_t kPool[] = { 0x00000000, kNegativeZero, kQuietNaN, kOtherNaN, 0x3F800000, 0xBF800000 };
    return kPool[rng() % std::size(kPool)];
}

struct StreamSet {
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<VertexStream> streams;
};

// streamCount streams of 1 to 4 components each, some with padding bytes of
// noise between vertices (outside the compared size). Vertex v copies the
// values of an earlier vertex most of the time and changes one value of one
// stream now and then.
StreamSet MakeStreams(std::mt19937& rng, size_t streamCount, size_t vertexCount)
{
    StreamSet set;
    for (size_t s = 0; s < streamCount; ++s) {
        const size_t size = 4 * (1 + rng() % 4);
        const size_t stride = size + 4 * (rng() % 2);
        std::vector<unsigned char> buffer(stride * vertexCount);
        for (unsigned char& byte : buffer) {
            byte = (unsigned char)rng();
        }
        set.buffers.push_back(std::move(buffer));
        set.streams.push_back({ nullptr, size, stride });
    }
    for (size_t v = 0; v < vertexCount; ++v) {
        const bool copy = v > 0 && rng() % 4 != 0;
        const size_t from = copy ? rng() % v : v;
        for (size_t s = 0; s < streamCount; ++s) {
            const VertexStream& stream = set.streams[s];
            unsigned char* row = set.buffers[s].data() + v * stream.stride;
            for (size_t offset = 0; offset < stream.size; offset += 4) {
                const uint32_t value = copy ? 0 : PoolValue(rng);
                std::memcpy(row + offset,
                    copy ? set.buffers[s].data() + from * stream.stride + offset : (const unsigned char*)&value, 4);
            }
        }
        if (copy && rng() % 8 == 0) {
            const size_t s = rng() % streamCount;
            const uint32_t value = PoolValue(rng);
            std::memcpy(set.buffers[s].data() + v * set.streams[s].stride, &value, 4);
        }
    }
    for (size_t s = 0; s < streamCount; ++s) {
        set.streams[s].data = set.buffers[s].data();
    }
    return set;
}

// Triangles over the first 90 % of the vertices: the rest stay unreached.
std::vector<uint32_t> MakeIndices(std::mt19937& rng, size_t vertexCount, size_t triangleCount)
{
    std::vector<uint32_t> indices(triangleCount * 3);
    for (uint32_t& index : indices) {
        index = uint32_t(rng() % (vertexCount * 9 / 10));
    }
    return indices;
}

std::pair<std::vector<uint32_t>, size_t> MeshoptimizerRemap(
    const std::vector<uint32_t>& indices, size_t vertexCount, const std::vector<VertexStream>& streams)
{
    std::vector<meshopt_Stream> theirs;
    for (const VertexStream& stream : streams) {
        theirs.push_back({ stream.data, stream.size, stream.stride });
    }
    std::vector<uint32_t> remap(vertexCount);
    const size_t unique = meshopt_generateVertexRemapMulti(
        remap.data(), indices.data(), indices.size(), vertexCount, theirs.data(), theirs.size());
    return { remap, unique };
}

TEST(VertexStreamRemap, EqualsMeshoptimizerUpToSixteenStreams)
{
    std::mt19937 rng(7);
    for (size_t streamCount = 1; streamCount <= 16; ++streamCount) {
        const size_t vertexCount = 1500;
        const StreamSet set = MakeStreams(rng, streamCount, vertexCount);
        const std::vector<uint32_t> indices = MakeIndices(rng, vertexCount, 1000);
        const auto [expected, expectedUnique] = MeshoptimizerRemap(indices, vertexCount, set.streams);

        std::vector<uint32_t> remap(vertexCount);
        const std::optional<size_t> unique = GenerateVertexStreamRemap(remap, indices, set.streams);
        ASSERT_TRUE(unique.has_value()) << streamCount;
        EXPECT_EQ(*unique, expectedUnique) << streamCount;
        EXPECT_EQ(remap, expected) << streamCount;
        // The input had repeats and unreached vertices to get right.
        EXPECT_LT(expectedUnique, vertexCount * 9 / 10) << streamCount;
    }
}

// Bit patterns decide: -0.0 is not 0.0, a NaN equals the same NaN only.
// Numbers follow the first reach: vertex 1 comes first.
TEST(VertexStreamRemap, ComparesBytesAndNumbersByFirstReach)
{
    const uint32_t values[] = { 0x00000000, kNegativeZero, kQuietNaN, kQuietNaN, kOtherNaN, 0x00000000, 0x3F800000 };
    const VertexStream stream { values, 4, 4 };
    const std::vector<uint32_t> indices { 1, 0, 2, 3, 4, 5 };
    std::vector<uint32_t> remap(std::size(values));
    EXPECT_EQ(GenerateVertexStreamRemap(remap, indices, { &stream, 1 }), 4u);
    EXPECT_EQ(remap, (std::vector<uint32_t> { 1, 0, 2, 2, 3, 1, kUnreachedVertex }));
}

// Twenty one-component attributes and a source id stream: more streams than
// meshoptimizer takes. The same bytes laid side by side in one stream give
// meshoptimizer's answer to compare with.
TEST(VertexStreamRemap, WeldsTwentyOneStreamsLikeOneInterleavedStream)
{
    std::mt19937 rng(11);
    const size_t vertexCount = 3000;
    StreamSet set = MakeStreams(rng, 20, vertexCount);
    for (VertexStream& stream : set.streams) {
        stream.size = 4;
    }
    // Source ids: mostly equal for equal vertices, now and then not.
    std::vector<uint32_t> sourceIds(vertexCount);
    for (size_t v = 0; v < vertexCount; ++v) {
        sourceIds[v] = rng() % 16 == 0 ? uint32_t(v) : 7;
    }
    set.streams.push_back({ sourceIds.data(), 4, 4 });
    const std::vector<uint32_t> indices = MakeIndices(rng, vertexCount, 2000);

    const size_t rowSize = 4 * set.streams.size();
    std::vector<unsigned char> rows(rowSize * vertexCount);
    for (size_t v = 0; v < vertexCount; ++v) {
        for (size_t s = 0; s < set.streams.size(); ++s) {
            const VertexStream& stream = set.streams[s];
            std::memcpy(rows.data() + v * rowSize + 4 * s,
                static_cast<const unsigned char*>(stream.data) + v * stream.stride, 4);
        }
    }
    const VertexStream interleaved { rows.data(), rowSize, rowSize };
    const auto [expected, expectedUnique] = MeshoptimizerRemap(indices, vertexCount, { interleaved });

    std::vector<uint32_t> remap(vertexCount);
    const std::optional<size_t> unique = GenerateVertexStreamRemap(remap, indices, set.streams);
    ASSERT_TRUE(unique.has_value());
    EXPECT_EQ(*unique, expectedUnique);
    EXPECT_EQ(remap, expected);
    EXPECT_LT(expectedUnique, vertexCount / 2);
}

TEST(VertexStreamRemap, RefusesInputItCannotAddress)
{
    const float values[] = { 1.0f, 2.0f, 3.0f };
    const VertexStream stream { values, 4, 4 };
    std::vector<uint32_t> remap(3);
    EXPECT_FALSE(GenerateVertexStreamRemap(remap, std::vector<uint32_t> { 0, 1, 3 }, { &stream, 1 }).has_value());
    const VertexStream overlapping { values, 8, 4 };
    EXPECT_FALSE(GenerateVertexStreamRemap(remap, std::vector<uint32_t> { 0, 1, 2 }, { &overlapping, 1 }).has_value());
    const VertexStream missing { nullptr, 4, 4 };
    EXPECT_FALSE(GenerateVertexStreamRemap(remap, std::vector<uint32_t> { 0, 1, 2 }, { &missing, 1 }).has_value());
    // No triangles: every vertex unreached.
    EXPECT_EQ(GenerateVertexStreamRemap(remap, {}, { &stream, 1 }), 0u);
    EXPECT_EQ(remap, std::vector<uint32_t>(3, kUnreachedVertex));
}

} // namespace
