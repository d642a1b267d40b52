// One frame of about 200,000 triangles through AddFrame and Finish, in memory: a grid of quads
// beside shapes that crowd many triangles around one vertex, on one edge or in one place, as
// a host or an archive can send them: a fan around one vertex (a disc, as a polygon of many
// corners becomes when it is split into triangles), an edge shared by triangles of both
// windings, coincident triangles that do not weld, one triangle repeated (duplicates kept), a
// star of triangles around one vertex that share no edge, quads stacked in one spot and a
// chain of edges each shared by 40 triangles. Prints one markdown table: seconds,
// microseconds per triangle and the time per triangle over the grid's, with default settings
// and with tangents baked, on one worker and on all.
//
//   bench_frame_shapes [triangles per shape (default 200000)]
#include "OrvaloQRVSDK.h"
#include "support/AttributeRecord.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;
using Orvalo::TestSupport::AttributeRecord;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;

struct Shape {
    const char* name;
    std::vector<uint32_t> indices;
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texcoords;
    // Compressed with removeDuplicateTriangles off, which would keep only one of them.
    bool keepDuplicates = false;

    size_t TriangleCount() const { return indices.size() / 3; }
};

uint32_t AddVertex(Shape& shape, float x, float y, float z)
{
    shape.positions.insert(shape.positions.end(), { x, y, z });
    shape.normals.insert(shape.normals.end(), { 0.0f, 0.0f, 1.0f });
    shape.texcoords.insert(shape.texcoords.end(), { 0.5f + 0.5f * x, 0.5f + 0.5f * y });
    return uint32_t(shape.positions.size() / 3 - 1);
}

// A vertex at (x, y, z) with its own texture coordinate u.
uint32_t AddVertex(Shape& shape, float x, float y, float z, float u)
{
    const uint32_t v = AddVertex(shape, x, y, z);
    shape.texcoords[2 * size_t(v)] = u;
    return v;
}

float Turn(uint32_t i, uint32_t count) { return 2.0f * std::numbers::pi_v<float> * float(i) / float(count); }

// Quads of a square grid, about `triangles` triangles (316 x 316 quads for 200,000).
Shape Grid(uint32_t triangles)
{
    Shape shape { "grid", {}, {}, {}, {} };
    const uint32_t cells = std::max(1u, uint32_t(std::sqrt(double(triangles) / 2.0)));
    const uint32_t side = cells + 1;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            const float fx = float(x) / float(cells);
            const float fy = float(y) / float(cells);
            AddVertex(shape, fx, fy, 0.05f * std::sin(8.0f * fx) * std::cos(8.0f * fy));
        }
    }
    for (uint32_t y = 0; y < cells; ++y) {
        for (uint32_t x = 0; x < cells; ++x) {
            const uint32_t v = y * side + x;
            shape.indices.insert(shape.indices.end(), { v, v + 1, v + side + 1, v, v + side + 1, v + side });
        }
    }
    return shape;
}

// Triangles around vertex 0, each over two neighbouring rim vertices of a wavy disc.
Shape Fan(uint32_t triangles)
{
    Shape shape { "fan", {}, {}, {}, {} };
    AddVertex(shape, 0.0f, 0.0f, 0.0f);
    for (uint32_t i = 0; i < triangles; ++i) {
        const float angle = Turn(i, triangles);
        AddVertex(shape, std::cos(angle), std::sin(angle), 0.05f * std::sin(16.0f * angle));
    }
    for (uint32_t i = 0; i < triangles; ++i)
        shape.indices.insert(shape.indices.end(), { 0u, 1 + i, 1 + (i + 1) % triangles });
    return shape;
}

// Pages on the edge from vertex 0 to vertex 1, every other one wound back.
Shape CrowdedEdge(uint32_t triangles)
{
    Shape shape { "edge of both windings", {}, {}, {}, {} };
    AddVertex(shape, 0.0f, 0.0f, 0.0f);
    AddVertex(shape, 1.0f, 0.0f, 0.0f);
    for (uint32_t i = 0; i < triangles; ++i) {
        const uint32_t apex = AddVertex(shape, 0.5f, std::cos(Turn(i, triangles)), std::sin(Turn(i, triangles)));
        shape.indices.insert(shape.indices.end(), { i % 2 == 0 ? 0u : 1u, i % 2 == 0 ? 1u : 0u, apex });
    }
    return shape;
}

// The same three positions, each triangle with vertices of its own texture coordinate.
Shape Coincident(uint32_t triangles)
{
    Shape shape { "coincident triangles", {}, {}, {}, {} };
    for (uint32_t i = 0; i < triangles; ++i) {
        const float u = float(i) / float(triangles);
        shape.indices.insert(shape.indices.end(),
            { AddVertex(shape, 0.0f, 0.0f, 0.0f, u), AddVertex(shape, 1.0f, 0.0f, 0.0f, u),
                AddVertex(shape, 0.0f, 1.0f, 0.0f, u) });
    }
    return shape;
}

Shape Repeated(uint32_t triangles)
{
    Shape shape { "one triangle repeated", {}, {}, {}, {} };
    shape.keepDuplicates = true;
    AddVertex(shape, 0.0f, 0.0f, 0.0f);
    AddVertex(shape, 1.0f, 0.0f, 0.0f);
    AddVertex(shape, 0.0f, 1.0f, 0.0f);
    for (uint32_t i = 0; i < triangles; ++i)
        shape.indices.insert(shape.indices.end(), { 0u, 1u, 2u });
    return shape;
}

// Triangles around vertex 0, each over two rim vertices of its own.
Shape Star(uint32_t triangles)
{
    Shape shape { "star", {}, {}, {}, {} };
    AddVertex(shape, 0.0f, 0.0f, 0.0f);
    for (uint32_t i = 0; i < triangles; ++i) {
        const float a = Turn(i, triangles);
        const float b = a + 3.0f / float(triangles);
        shape.indices.insert(shape.indices.end(),
            { 0u, AddVertex(shape, std::cos(a), std::sin(a), 0.0f), AddVertex(shape, std::cos(b), std::sin(b), 0.1f) });
    }
    return shape;
}

// Unit quads of two triangles, each a little off the one before, all in one spot.
Shape StackedQuads(uint32_t triangles)
{
    Shape shape { "stacked quads", {}, {}, {}, {} };
    for (uint32_t q = 0; q < triangles / 2; ++q) {
        const float d = 0.01f * float(q % 97) / 97.0f;
        const float u = float(q) / float(triangles / 2);
        const uint32_t v = AddVertex(shape, d, d, 0.0f, u);
        AddVertex(shape, 1.0f + d, d, 0.0f, u);
        AddVertex(shape, 1.0f + d, 1.0f + d, 0.0f, u);
        AddVertex(shape, d, 1.0f + d, 0.0f, u);
        shape.indices.insert(shape.indices.end(), { v, v + 1, v + 2, v, v + 2, v + 3 });
    }
    return shape;
}

// Edges 0-1, 1-2, ... each shared by 40 pages of both windings.
Shape EdgeChain(uint32_t triangles)
{
    Shape shape { "chain of crowded edges", {}, {}, {}, {} };
    const uint32_t links = std::max(1u, triangles / 40);
    for (uint32_t c = 0; c <= links; ++c)
        AddVertex(shape, float(c) / float(links), 0.0f, 0.0f);
    for (uint32_t c = 0; c < links; ++c) {
        for (uint32_t p = 0; p < 40; ++p) {
            const uint32_t apex = AddVertex(
                shape, (float(c) + 0.5f) / float(links), 0.01f * std::cos(Turn(p, 40)), 0.01f * std::sin(Turn(p, 40)));
            shape.indices.insert(shape.indices.end(), { p % 2 == 0 ? c : c + 1, p % 2 == 0 ? c + 1 : c, apex });
        }
    }
    return shape;
}

// Seconds of the fastest of kRuns compressions of the shape as the only frame.
double Compress(const Shape& shape, const CompressionSettings& settings, uint32_t threads)
{
    const std::vector<uint32_t> materials(shape.TriangleCount(), 0u);
    const AttributeDesc attributes[] = { AttributeRecord(ORVALO_QRV_ATTRIBUTE_POSITION, 3, shape.positions),
        AttributeRecord(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, shape.normals),
        AttributeRecord(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, shape.texcoords) };
    FrameData frame {};
    frame.frameNumber = 0;
    frame.indicesBegin = shape.indices.data();
    frame.indicesEnd = shape.indices.data() + shape.indices.size();
    frame.materialIdsBegin = materials.data();
    frame.materialIdsEnd = materials.data() + materials.size();
    frame.attributesBegin = std::begin(attributes);
    frame.attributesEnd = std::end(attributes);
    double best = HUGE_VAL;
    for (int run = 0; run < kRuns; ++run) {
        SequenceCompressorOptions options;
        options.threadCount = threads;
        CompressionSettings own = settings;
        own.removeDuplicateTriangles = !shape.keepDuplicates;
        SequenceCompressor* compressor = nullptr;
        if (Orvalo_QRV_Compression_CreateSequenceCompressor(&own, &options, &compressor, nullptr)
            != ResultCode::Success) {
            std::fprintf(stderr, "cannot create a compressor\n");
            std::exit(1);
        }
        const Clock::time_point start = Clock::now();
        Error* error = nullptr;
        if (compressor->AddFrame(&frame, &error) != ResultCode::Success
            || compressor->Finish(&error) != ResultCode::Success) {
            std::fprintf(stderr, "%s: %s\n", shape.name, error != nullptr ? error->GetMessage() : "failed");
            std::exit(1);
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        compressor->Release();
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const uint32_t triangles = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 200000u;
    if (triangles < 2) {
        std::fprintf(stderr, "usage: bench_frame_shapes [triangles per shape, at least 2]\n");
        return 2;
    }
    const std::vector<Shape> shapes = { Grid(triangles), Fan(triangles), CrowdedEdge(triangles), Coincident(triangles),
        Repeated(triangles), Star(triangles), StackedQuads(triangles), EdgeChain(triangles) };
    std::printf("| shape | triangles | settings | workers | s | us/triangle | per triangle / grid's |\n"
                "|---|---:|---|---:|---:|---:|---:|\n");
    for (const bool tangents : { false, true }) {
        CompressionSettings settings;
        settings.bakeTangents = tangents;
        for (const uint32_t threads : { 1u, 0u }) {
            double gridPer = 0.0;
            for (const Shape& shape : shapes) {
                const double seconds = Compress(shape, settings, threads);
                const double per = 1e6 * seconds / double(shape.TriangleCount());
                if (gridPer == 0.0)
                    gridPer = per;
                std::printf("| %s | %zu | %s | %s | %.3f | %.2f | %.2f |\n", shape.name, shape.TriangleCount(),
                    tangents ? "tangents baked" : "default", threads == 1 ? "1" : "all", seconds, per, per / gridPer);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
