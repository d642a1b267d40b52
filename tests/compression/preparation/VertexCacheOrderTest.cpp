// The vertex cache order where one vertex is used by very many triangles: meshoptimizer's own
// order up to the bound, and beyond it the same triangles with their corners, in an order that
// still serves the cache, for a whole frame and for each of its parts.
#include "compression/preparation/VertexCacheOrder.h"
#include "../RawFrameFixture.h"
#include "compression/preparation/TriangleIndexBuffer.h"
#include "compression/preparation/TrianglePartGrouping.h"
#include "compression/preparation/VertexOrderOptimization.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;
using namespace Orvalo::QRV::Compression::Testing;

namespace {

// A closed fan of `triangles` triangles around vertex `centre`, over the rim vertices
// firstRim, firstRim + 1, ...
void AddFan(std::vector<uint32_t>& indices, uint32_t centre, uint32_t firstRim, uint32_t triangles)
{
    for (uint32_t i = 0; i < triangles; ++i)
        indices.insert(indices.end(), { centre, firstRim + i, firstRim + (i + 1) % triangles });
}

// A grid of w x h quads over the vertices first, first + 1, ...
void AddGrid(std::vector<uint32_t>& indices, uint32_t first, uint32_t w, uint32_t h)
{
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = first + y * (w + 1) + x;
            indices.insert(indices.end(), { v, v + 1, v + w + 2, v, v + w + 2, v + w + 1 });
        }
    }
}

uint32_t VertexCountOf(const std::vector<uint32_t>& indices)
{
    return indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end()) + 1;
}

std::vector<std::array<uint32_t, 3>> SortedTriangles(const std::vector<uint32_t>& indices)
{
    std::vector<std::array<uint32_t, 3>> triangles;
    for (size_t i = 0; i + 2 < indices.size(); i += 3)
        triangles.push_back({ indices[i], indices[i + 1], indices[i + 2] });
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

float MissRatio(const std::vector<uint32_t>& indices)
{
    return meshopt_analyzeVertexCache(indices.data(), indices.size(), VertexCountOf(indices), 16, 0, 0).acmr;
}

// Shuffled triangles (corners kept) of a grid and of a fan whose centre has exactly the most
// triangles the optimiser sees at once.
std::vector<uint32_t> ShuffledFanAndGrid(uint32_t fanTriangles)
{
    std::vector<uint32_t> indices;
    AddFan(indices, 0, 1, fanTriangles);
    AddGrid(indices, fanTriangles + 1, 20, 12);
    std::vector<std::array<uint32_t, 3>> triangles;
    for (size_t i = 0; i < indices.size(); i += 3)
        triangles.push_back({ indices[i], indices[i + 1], indices[i + 2] });
    std::mt19937 rng(36);
    std::shuffle(triangles.begin(), triangles.end(), rng);
    indices.clear();
    for (const auto& triangle : triangles)
        indices.insert(indices.end(), triangle.begin(), triangle.end());
    return indices;
}

TEST(VertexCacheOrder, UpToTheBoundTheOrderIsMeshoptimizers)
{
    std::vector<uint32_t> indices = ShuffledFanAndGrid(kMaxCacheValence);
    std::vector<uint32_t> expected = indices;
    meshopt_optimizeVertexCache(expected.data(), expected.data(), expected.size(), VertexCountOf(indices));
    OptimizeVertexCache(indices, VertexCountOf(indices));
    EXPECT_EQ(indices, expected);
}

// Past the bound the optimiser sees the crowded vertex as copies: the triangles and their corner
// order stay, and the order still serves the cache (a fan triangle in order brings one new
// vertex, one in the shuffled input two). The largest fan would take meshoptimizer a minute on
// its own.
TEST(VertexCacheOrder, BeyondTheBoundTrianglesKeepTheirCornersAndTheCacheIsServed)
{
    for (const uint32_t fanTriangles : { kMaxCacheValence + 1, 5 * kMaxCacheValence + 17, 300000u }) {
        const std::vector<uint32_t> input = ShuffledFanAndGrid(fanTriangles);
        std::vector<uint32_t> indices = input;
        OptimizeVertexCache(indices, VertexCountOf(input));
        EXPECT_EQ(SortedTriangles(indices), SortedTriangles(input)) << fanTriangles;
        EXPECT_LT(MissRatio(indices), 1.3f) << fanTriangles;
        EXPECT_LT(MissRatio(indices), 0.6f * MissRatio(input)) << fanTriangles;
    }
}

// Through the frame's vertex order: a polygon of many corners split into a fan beside a grid,
// as one part and as two (the second path orders each part over its own vertices).
TEST(VertexCacheOrder, FanFramesKeepTheirTrianglesInTheirParts)
{
    constexpr uint32_t kFan = 3 * kMaxCacheValence;
    std::vector<uint32_t> indices;
    AddFan(indices, 0, 1, kFan);
    AddGrid(indices, kFan + 1, 30, 20);
    const uint32_t vertexCount = VertexCountOf(indices);
    std::vector<float> positions;
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const float angle = 0.001f * float(v);
        positions.insert(positions.end(), { std::cos(angle), std::sin(angle), 0.01f * float(v % 7) });
    }
    for (const uint32_t partCount : { 1u, 2u }) {
        RawFrame frame;
        AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions);
        std::vector<Triangle> triangles;
        std::vector<uint32_t> parts;
        // Two parts: the first half of the fan, and the rest of it with the grid.
        for (size_t i = 0; i < indices.size(); i += 3) {
            triangles.push_back({ indices[i], indices[i + 1], indices[i + 2] });
            parts.push_back(partCount == 2 && i < 3 * size_t { kFan / 2 } ? 1u : 0u);
        }
        SetTriangles(frame, std::move(triangles), std::move(parts));
        const auto before = TriangleRecords(frame);
        const std::vector<PartRange> ranges = GroupTrianglesByPart(frame);
        OptimizeVertexOrder(frame, vertexCount, frame.attributeData[0].data(), 12, ranges);
        EXPECT_EQ(TriangleRecords(frame), before) << partCount;
        EXPECT_TRUE(std::is_sorted(frame.triangleParts.begin(), frame.triangleParts.end())) << partCount;
        const std::span<const uint32_t> ordered = IndexBuffer(std::as_const(frame.triangles));
        EXPECT_LT(meshopt_analyzeVertexCache(ordered.data(), ordered.size(), vertexCount, 16, 0, 0).acmr, 1.5f)
            << partCount;
    }
}

} // namespace
