// Mesh preparation of a frame: degenerate and duplicate triangles, grouping by part, the
// vertex cache, overdraw and fetch order (checked by their properties, not by the orders
// one meshoptimizer version gives), the run's remap, piece ids and attribute order.
#include "compression/preparation/FrameMeshPreparation.h"
#include "../RawFrameFixture.h"
#include "compression/preparation/AttributeSorting.h"
#include "compression/preparation/DegenerateTriangles.h"
#include "compression/preparation/DuplicateTriangles.h"
#include "compression/preparation/FrameVertexWeld.h"
#include "compression/preparation/PositionExpansion.h"
#include "compression/preparation/TriangleIndexBuffer.h"
#include "compression/preparation/TrianglePartGrouping.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <random>
#include <thread>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;
using namespace Orvalo::QRV::Compression::Testing;

namespace {

CompressionSettings Settings(bool optimizeMesh, bool removeDuplicates = false, bool bakeTangents = false)
{
    CompressionSettings settings;
    settings.optimizeMesh = optimizeMesh;
    settings.removeDuplicateTriangles = removeDuplicates;
    settings.bakeTangents = bakeTangents;
    return settings;
}

// Five distinct positions, enough for any triangle the tests below name.
RawFrame PointFrame(std::vector<Triangle> triangles, std::vector<uint32_t> parts = {})
{
    RawFrame frame;
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_POSITION, 3, { 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 2, 0 });
    SetTriangles(frame, std::move(triangles), std::move(parts));
    return frame;
}

TEST(FrameMeshPreparation, DegenerateTrianglesGoWithTheirPartAndPieceIds)
{
    RawFrame frame = PointFrame(
        { { 0, 1, 2 }, { 1, 1, 2 }, { 2, 3, 1 }, { 3, 4, 3 }, { 4, 4, 4 }, { 0, 2, 0 } }, { 5, 6, 7, 8, 9, 10 });
    std::vector<uint32_t> pieceIds { 50, 60, 70, 80, 90, 100 };
    RemoveDegenerateTriangles(frame, &pieceIds);
    EXPECT_EQ(frame.triangles, (std::vector<Triangle> { { 0, 1, 2 }, { 2, 3, 1 } }));
    EXPECT_EQ(frame.triangleParts, (std::vector<uint32_t> { 5, 7 }));
    EXPECT_EQ(pieceIds, (std::vector<uint32_t> { 50, 70 }));
    // Flat but with three different vertices: kept.
    RawFrame flat = PointFrame({ { 0, 1, 4 } });
    RemoveDegenerateTriangles(flat, nullptr);
    EXPECT_EQ(flat.triangles.size(), 1u);
}

TEST(FrameMeshPreparation, DuplicateTrianglesWithinAPart)
{
    struct Case {
        const char* name;
        Triangle second;
        uint32_t secondPart;
        bool kept;
    };
    for (const Case& c : {
             Case { "same corners", { 0, 1, 2 }, 3, false },
             Case { "rotated", { 1, 2, 0 }, 3, false },
             Case { "reversed", { 0, 2, 1 }, 3, false },
             Case { "reversed and rotated", { 2, 1, 0 }, 3, false },
             Case { "same triangle in another part", { 0, 1, 2 }, 4, true },
             Case { "reversed in another part", { 2, 1, 0 }, 4, true },
             Case { "one vertex differs", { 0, 1, 3 }, 3, true },
         }) {
        RawFrame frame = PointFrame({ { 0, 1, 2 }, c.second, { 3, 1, 2 } }, { 3, c.secondPart, 3 });
        std::vector<uint32_t> pieceIds { 7, 8, 9 };
        RemoveDuplicateTriangles(frame, &pieceIds);
        if (c.kept) {
            EXPECT_EQ(frame.triangles.size(), 3u) << c.name;
            EXPECT_EQ(pieceIds, (std::vector<uint32_t> { 7, 8, 9 })) << c.name;
        } else {
            // The first one stays as it was.
            EXPECT_EQ(frame.triangles, (std::vector<Triangle> { { 0, 1, 2 }, { 3, 1, 2 } })) << c.name;
            EXPECT_EQ(frame.triangleParts, (std::vector<uint32_t> { 3, 3 })) << c.name;
            EXPECT_EQ(pieceIds, (std::vector<uint32_t> { 7, 9 })) << c.name;
        }
    }
}

// Many copies in random corner orders and parts: exactly the first of every (part, vertex
// set) stays, in order.
TEST(FrameMeshPreparation, DuplicateTrianglesAgainstASimpleWalk)
{
    std::mt19937 rng(7);
    std::vector<Triangle> triangles;
    std::vector<uint32_t> parts;
    for (int t = 0; t < 5000; ++t) {
        Triangle triangle { uint32_t(rng() % 12), uint32_t(rng() % 12), uint32_t(rng() % 12) };
        triangles.push_back(triangle);
        parts.push_back(rng() % 3);
    }
    std::vector<Triangle> expectedTriangles;
    std::vector<uint32_t> expectedParts;
    std::vector<std::array<uint32_t, 4>> seen;
    for (size_t t = 0; t < triangles.size(); ++t) {
        std::array<uint32_t, 4> key { parts[t], triangles[t][0], triangles[t][1], triangles[t][2] };
        std::sort(key.begin() + 1, key.end());
        if (std::find(seen.begin(), seen.end(), key) == seen.end()) {
            seen.push_back(key);
            expectedTriangles.push_back(triangles[t]);
            expectedParts.push_back(parts[t]);
        }
    }
    RawFrame frame;
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_POSITION, 1, std::vector<float>(12, 0.0f));
    SetTriangles(frame, triangles, parts);
    RemoveDuplicateTriangles(frame, nullptr);
    EXPECT_EQ(frame.triangles, expectedTriangles);
    EXPECT_EQ(frame.triangleParts, expectedParts);
}

TEST(FrameMeshPreparation, TriangleKeyAndItsHash)
{
    const TriangleKey key = MakeTriangleKey(1, { 5, 2, 7 });
    EXPECT_EQ(key, (TriangleKey { 1, 7, 5, 2 }));
    EXPECT_EQ(MakeTriangleKey(1, { 7, 2, 5 }), key);
    EXPECT_EQ(TriangleKeyHash(key), 0xBB21152E59533823ull);
    EXPECT_EQ(TriangleKeyHash(TriangleKey { 0xFFFFFFFF, 0xFFFFFFFE, 3, 0 }), 0xBFFE7DE4D52770CEull);
}

TEST(FrameMeshPreparation, GroupTrianglesByPartIsStable)
{
    RawFrame frame = PointFrame({ { 0, 1, 2 }, { 1, 2, 3 }, { 2, 3, 4 }, { 0, 1, 3 }, { 0, 1, 4 }, { 0, 2, 4 } },
        { 7, 0xFFFFFFFF, 2, 7, 2, 2 });
    const std::vector<PartRange> ranges = GroupTrianglesByPart(frame);
    EXPECT_EQ(frame.triangles,
        (std::vector<Triangle> { { 2, 3, 4 }, { 0, 1, 4 }, { 0, 2, 4 }, { 0, 1, 2 }, { 0, 1, 3 }, { 1, 2, 3 } }));
    EXPECT_EQ(frame.triangleParts, (std::vector<uint32_t> { 2, 2, 2, 7, 7, 0xFFFFFFFF }));
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].firstTriangle, 0u);
    EXPECT_EQ(ranges[0].triangleCount, 3u);
    EXPECT_EQ(ranges[1].firstTriangle, 3u);
    EXPECT_EQ(ranges[1].triangleCount, 2u);
    EXPECT_EQ(ranges[2].firstTriangle, 5u);
    EXPECT_EQ(ranges[2].triangleCount, 1u);

    RawFrame empty;
    EXPECT_TRUE(GroupTrianglesByPart(empty).empty());
}

TEST(FrameMeshPreparation, ExpandPositionsFillsZeros)
{
    EXPECT_EQ(
        ExpandPositions(std::vector<float> { 1, 2, 3, 4 }.data(), 2, 2), (std::vector<float> { 1, 2, 0, 3, 4, 0 }));
    EXPECT_EQ(ExpandPositions(std::vector<float> { 5, 6 }.data(), 2, 1), (std::vector<float> { 5, 0, 0, 6, 0, 0 }));
}

// A grid of width × height quads as the importer hands it over: one vertex per triangle
// corner, position (of `positionComponents`), normal and texture coordinate, in shuffled
// triangle order, each triangle in a part of `partCount` by its column band.
RawFrame CornerGrid(std::mt19937& rng, int width, int height, uint32_t positionComponents, uint32_t partCount)
{
    struct Corner {
        int x;
        int y;
    };
    std::vector<std::array<Corner, 3>> triangles;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            triangles.push_back({ Corner { x, y }, Corner { x + 1, y }, Corner { x + 1, y + 1 } });
            triangles.push_back({ Corner { x, y }, Corner { x + 1, y + 1 }, Corner { x, y + 1 } });
        }
    }
    std::shuffle(triangles.begin(), triangles.end(), rng);
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<Triangle> indices;
    std::vector<uint32_t> parts;
    for (const auto& triangle : triangles) {
        Triangle corners {};
        for (int c = 0; c < 3; ++c) {
            corners[size_t(c)] = uint32_t(uvs.size() / 2);
            const float x = float(triangle[size_t(c)].x);
            const float y = float(triangle[size_t(c)].y);
            const float position[3] = { x, y, 0.25f * x * y };
            positions.insert(positions.end(), position, position + positionComponents);
            normals.insert(normals.end(), { 0.0f, 0.0f, 1.0f });
            uvs.insert(uvs.end(), { x / float(width), y / float(height) });
        }
        indices.push_back(corners);
        parts.push_back(uint32_t(triangle[0].x * int(partCount) / width));
    }
    RawFrame frame;
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_POSITION, positionComponents, positions);
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_NORMAL, 3, normals);
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, uvs);
    SetTriangles(frame, std::move(indices), std::move(parts));
    return frame;
}

float VertexCacheMissRatio(const RawFrame& frame)
{
    const std::span<const uint32_t> indices = IndexBuffer(frame.triangles);
    return meshopt_analyzeVertexCache(indices.data(), indices.size(), VertexCount(frame), 16, 0, 0).acmr;
}

// With optimizeMesh the weld keeps every triangle with its corner order, values and part,
// groups the parts in ascending order, orders triangles so that the vertex cache misses
// less than in the shuffled input, and numbers vertices by first use with none unused.
TEST(FrameMeshPreparation, OptimisedWeldIsAPermutationGroupedByPart)
{
    struct Case {
        const char* name;
        uint32_t positionComponents;
        uint32_t partCount;
    };
    std::mt19937 rng(3);
    for (const Case& c : { Case { "one part", 3, 1 }, Case { "three parts", 3, 3 },
             Case { "two-component positions", 2, 2 }, Case { "one-component positions", 1, 1 } }) {
        const int width = 24;
        const int height = 16;
        RawFrame frame = CornerGrid(rng, width, height, c.positionComponents, c.partCount);
        const auto before = TriangleRecords(frame);
        RawFrame unoptimised = frame;
        RepointAttributeData(unoptimised);
        WeldFrameVertices(unoptimised, Settings(false), nullptr);

        WeldFrameVertices(frame, Settings(true), nullptr);
        const uint64_t vertexCount = VertexCount(frame);
        EXPECT_EQ(TriangleRecords(frame), before) << c.name;
        EXPECT_TRUE(std::is_sorted(frame.triangleParts.begin(), frame.triangleParts.end())) << c.name;
        EXPECT_EQ(frame.triangleParts.back(), c.partCount - 1) << c.name;
        EXPECT_TRUE(NumberedByFirstUse(frame, vertexCount)) << c.name;
        for (size_t a = 0; a < frame.attributes.size(); ++a) {
            EXPECT_EQ(frame.attributeData[a].size(), vertexCount * frame.attributes[a].components) << c.name;
            EXPECT_EQ(frame.attributes[a].dataBegin, frame.attributeData[a].data()) << c.name;
        }
        // One vertex per grid point (with one-component positions the texture coordinates
        // keep the points of a column apart).
        EXPECT_EQ(vertexCount, uint64_t((width + 1) * (height + 1))) << c.name;
        EXPECT_EQ(VertexCount(unoptimised), vertexCount) << c.name;
        EXPECT_LT(VertexCacheMissRatio(frame), 0.8f * VertexCacheMissRatio(unoptimised)) << c.name;
    }
}

// With the weld of a run, frames are remapped but never reordered, even with optimizeMesh:
// every frame of the run keeps the anchor's numbering and triangle order. Triangles that
// the remap makes degenerate go, and the piece ids the run keeps go with them.
TEST(FrameMeshPreparation, RunFramesKeepTheirWeldOrder)
{
    std::mt19937 rng(5);
    RawFrame anchor = CornerGrid(rng, 6, 4, 3, 2);
    // Triangle 1 collapses onto one position: degenerate once welded.
    const Triangle collapsed = anchor.triangles[1];
    for (const uint32_t vertex : collapsed) {
        for (size_t a = 0; a < anchor.attributes.size(); ++a) {
            const uint32_t components = anchor.attributes[a].components;
            std::copy_n(&anchor.attributeData[a][collapsed[0] * components], components,
                &anchor.attributeData[a][vertex * components]);
        }
    }
    const VertexRemap remap = GenerateVertexRemap(anchor, nullptr);
    std::vector<uint32_t> pieceIds(anchor.triangles.size());
    for (size_t t = 0; t < pieceIds.size(); ++t)
        pieceIds[t] = uint32_t(100 + t);

    RawFrame expected = anchor;
    RepointAttributeData(expected);
    ApplyVertexRemap(expected, remap.remap, remap.vertexCount, remap.uniqueCount);

    std::string error;
    ASSERT_EQ(PrepareFrameMesh(anchor, Settings(true, true), &remap, nullptr, &pieceIds, error), ResultCode::Success);
    std::vector<Triangle> expectedTriangles = expected.triangles;
    expectedTriangles.erase(expectedTriangles.begin() + 1);
    EXPECT_EQ(anchor.triangles, expectedTriangles);
    EXPECT_EQ(anchor.attributeData, expected.attributeData);
    ASSERT_EQ(pieceIds.size(), anchor.triangles.size());
    EXPECT_EQ(pieceIds[0], 100u);
    EXPECT_EQ(pieceIds[1], 102u);
}

// Without a run's weld the triangles are reordered and the piece ids are dropped.
TEST(FrameMeshPreparation, PieceIdsEndEmptyWithoutARunRemap)
{
    std::mt19937 rng(6);
    for (const bool optimize : { false, true }) {
        RawFrame frame = CornerGrid(rng, 3, 3, 3, 1);
        std::vector<uint32_t> pieceIds(frame.triangles.size(), 4);
        std::string error;
        ASSERT_EQ(PrepareFrameMesh(frame, Settings(optimize), nullptr, nullptr, &pieceIds, error), ResultCode::Success);
        EXPECT_TRUE(pieceIds.empty());
    }
    RawFrame empty;
    std::vector<uint32_t> pieceIds { 1, 2 };
    std::string error;
    ASSERT_EQ(PrepareFrameMesh(empty, Settings(true), nullptr, nullptr, &pieceIds, error), ResultCode::Success);
    EXPECT_TRUE(pieceIds.empty());
}

// Every triangle uses one vertex twice once equal vertices merge: the frame ends with no
// triangles and no vertices.
TEST(FrameMeshPreparation, AllTrianglesDegenerateAfterTheWeld)
{
    for (const bool optimize : { false, true }) {
        RawFrame frame;
        AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_POSITION, 3, { 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1 });
        SetTriangles(frame, { { 0, 1, 2 }, { 2, 3, 0 } });
        std::string error;
        ASSERT_EQ(
            PrepareFrameMesh(frame, Settings(optimize, true), nullptr, nullptr, nullptr, error), ResultCode::Success);
        EXPECT_TRUE(frame.triangles.empty());
        EXPECT_TRUE(frame.triangleParts.empty());
        EXPECT_EQ(VertexCount(frame), optimize ? 0u : 2u);
    }
}

// Workers prepare frames at once with no lock: each keeps its state to itself, so every
// thread's frame comes out as the same frame prepared alone.
TEST(FrameMeshPreparation, ParallelPreparationMatchesSerial)
{
    std::mt19937 rng(8);
    const RawFrame input = CornerGrid(rng, 16, 12, 3, 3);
    const CompressionSettings settings = Settings(true, true, true);
    const auto prepare = [&](RawFrame& frame) {
        frame = input;
        RepointAttributeData(frame);
        std::string error;
        return PrepareFrameMesh(frame, settings, nullptr, nullptr, nullptr, error);
    };
    RawFrame serial;
    ASSERT_EQ(prepare(serial), ResultCode::Success);
    std::vector<RawFrame> frames(6);
    std::vector<ResultCode> results(frames.size(), ResultCode::GeneralFailure);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < frames.size(); ++i)
        threads.emplace_back([&, i] { results[i] = prepare(frames[i]); });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(results[i], ResultCode::Success) << i;
        EXPECT_EQ(frames[i].triangles, serial.triangles) << i;
        EXPECT_EQ(frames[i].triangleParts, serial.triangleParts) << i;
        EXPECT_EQ(frames[i].attributeData, serial.attributeData) << i;
    }
}

// Attributes leave in ascending type order, attributes of one type (custom ones included)
// in their input order, with their data.
TEST(FrameMeshPreparation, AttributesSortedByType)
{
    RawFrame frame;
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_POSITION, 1, { 0, 1, 2 });
    AddAttribute(frame, 12, 1, { 12, 12, 12 });
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, { 7, 7, 7 });
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_COLOR, 1, { 5, 5, 5 });
    AddAttribute(frame, 12, 2, { 120, 120, 120, 120, 120, 120 });
    AddAttribute(frame, ORVALO_QRV_ATTRIBUTE_NORMAL, 1, { 1, 1, 1 });
    SetTriangles(frame, { { 0, 1, 2 } });
    std::string error;
    ASSERT_EQ(PrepareFrameMesh(frame, Settings(false), nullptr, nullptr, nullptr, error), ResultCode::Success);
    std::vector<uint32_t> types;
    std::vector<float> firstValues;
    for (size_t a = 0; a < frame.attributes.size(); ++a) {
        types.push_back(frame.attributes[a].type);
        firstValues.push_back(frame.attributes[a].dataBegin[0]);
        EXPECT_EQ(frame.attributes[a].dataBegin, frame.attributeData[a].data());
    }
    EXPECT_EQ(types, (std::vector<uint32_t> { 0, 1, 5, 7, 12, 12 }));
    EXPECT_EQ(firstValues, (std::vector<float> { 0, 1, 5, 7, 12, 120 }));
    EXPECT_EQ(frame.attributes[5].components, 2u);
}

} // namespace
