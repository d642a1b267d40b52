// One frame of about 200,000 triangles through AddFrame and Finish, in memory: a grid of quads
// beside a fan of triangles around one vertex (a disc, as a polygon of many corners becomes
// when it is split into triangles). Prints one markdown table: seconds, microseconds per
// triangle and the fan's time per triangle over the grid's, with default settings and with
// tangents baked, on one worker and on all.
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
};

void AddVertex(Shape& shape, float x, float y, float z)
{
    shape.positions.insert(shape.positions.end(), { x, y, z });
    shape.normals.insert(shape.normals.end(), { 0.0f, 0.0f, 1.0f });
    shape.texcoords.insert(shape.texcoords.end(), { 0.5f + 0.5f * x, 0.5f + 0.5f * y });
}

// 316 x 316 quads: 199,712 triangles.
Shape Grid()
{
    Shape shape { "grid", {}, {}, {}, {} };
    constexpr uint32_t kCells = 316;
    constexpr uint32_t kSide = kCells + 1;
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const float fx = float(x) / kCells;
            const float fy = float(y) / kCells;
            AddVertex(shape, fx, fy, 0.05f * std::sin(8.0f * fx) * std::cos(8.0f * fy));
        }
    }
    for (uint32_t y = 0; y < kCells; ++y) {
        for (uint32_t x = 0; x < kCells; ++x) {
            const uint32_t v = y * kSide + x;
            shape.indices.insert(shape.indices.end(), { v, v + 1, v + kSide + 1, v, v + kSide + 1, v + kSide });
        }
    }
    return shape;
}

// 200,000 triangles around vertex 0, each over two neighbouring rim vertices of a wavy disc.
Shape Fan()
{
    Shape shape { "fan", {}, {}, {}, {} };
    constexpr uint32_t kTriangles = 200000;
    AddVertex(shape, 0.0f, 0.0f, 0.0f);
    for (uint32_t i = 0; i < kTriangles; ++i) {
        const float angle = 2.0f * std::numbers::pi_v<float> * float(i) / float(kTriangles);
        AddVertex(shape, std::cos(angle), std::sin(angle), 0.05f * std::sin(16.0f * angle));
    }
    for (uint32_t i = 0; i < kTriangles; ++i)
        shape.indices.insert(shape.indices.end(), { 0u, 1 + i, 1 + (i + 1) % kTriangles });
    return shape;
}

// Seconds of the fastest of kRuns compressions of the shape as the only frame.
double Compress(const Shape& shape, const CompressionSettings& settings, uint32_t threads)
{
    const std::vector<uint32_t> materials(shape.indices.size() / 3, 0u);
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
        SequenceCompressor* compressor = nullptr;
        if (Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, nullptr)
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

int main()
{
    const Shape grid = Grid();
    const Shape fan = Fan();
    std::printf("| settings | workers | grid s | grid us/triangle | fan s | fan us/triangle | fan / grid per triangle "
                "|\n|---|---:|---:|---:|---:|---:|---:|\n");
    for (const bool tangents : { false, true }) {
        CompressionSettings settings;
        settings.bakeTangents = tangents;
        for (const uint32_t threads : { 1u, 0u }) {
            const double gridSeconds = Compress(grid, settings, threads);
            const double fanSeconds = Compress(fan, settings, threads);
            const double gridPer = 1e6 * gridSeconds / double(grid.indices.size() / 3);
            const double fanPer = 1e6 * fanSeconds / double(fan.indices.size() / 3);
            std::printf("| %s | %s | %.3f | %.2f | %.3f | %.2f | %.2f |\n", tangents ? "tangents baked" : "default",
                threads == 1 ? "1" : "all", gridSeconds, gridPer, fanSeconds, fanPer, fanPer / gridPer);
            std::fflush(stdout);
        }
    }
    return 0;
}
