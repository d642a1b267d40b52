// meshoptimizer's vertex and index codecs on the data our codec quantises:
// every component on a grid over its own range (14 bits for positions, 12 for
// normals and texture coordinates), stored as 16-bit integers. Encoding
// includes the quantisation and the vertex-cache and vertex-fetch
// optimisation the codecs rely on for their ratio; decoding stops at the
// quantised integers, which is how such data is usually consumed.
#include "CodecRuns.h"
#include "HeapPeak.h"

#include <meshoptimizer.h>

#include <cfloat>
#include <cmath>

namespace Orvalo::Bench {
namespace {

    // A value is stored as round((value - min) * scale) and read back as code * step + min, so
    // scale and step are reciprocals. For a range of 0 to 2 at 14 bits, scale is 8191.5 and step
    // is 2 / 16383.
    struct Grid {
        float min = 0.0f, scale = 0.0f, step = 0.0f;
    };

    // The grids follow the order positions, normals, texture coordinates, leaving out absent
    // attributes. Quantize and the reconstruction after decoding walk the components in this same
    // order, so all three must change together.
    struct Layout {
        std::vector<Grid> grids; // one per stored component
        size_t stride = 0; // in 16-bit values, a multiple of 2
    };

    // Steps above 0 put the position axes on those steps from their minimum.
    Layout MakeLayout(const BenchMesh& mesh, const std::array<double, 3>& positionSteps)
    {
        Layout layout;
        auto addAttribute = [&](const std::vector<float>& values, size_t width, int bits, const double* steps) {
            if (values.empty())
                return;
            for (size_t k = 0; k < width; ++k) {
                float lo = FLT_MAX, hi = -FLT_MAX;
                for (size_t i = k; i < values.size(); i += width) {
                    lo = std::min(lo, values[i]);
                    hi = std::max(hi, values[i]);
                }
                // Given steps replace the bit count, so codes may exceed 14 bits; RunMeshoptimizer
                // checks that they still fit 16.
                if (steps != nullptr) {
                    layout.grids.push_back({ lo, float(1.0 / steps[k]), float(steps[k]) });
                    continue;
                }
                const float top = float(std::exp2(bits) - 1.0);
                // A constant component has no range to divide by. With a range of 1 all its codes
                // are 0 and it decodes to exactly min.
                const float range = hi > lo ? hi - lo : 1.0f;
                layout.grids.push_back({ lo, top / range, range / top });
            }
        };
        addAttribute(mesh.positions, 3, kPositionBits, positionSteps[0] > 0.0 ? positionSteps.data() : nullptr);
        addAttribute(mesh.normals, 3, kNormalBits, nullptr);
        addAttribute(mesh.texcoords, 2, kTexcoordBits, nullptr);
        // The vertex codec needs a vertex size that is a multiple of 4 bytes. Positions alone have
        // 3 components and are padded to 4 values, or 8 bytes; all three attributes give 8 values,
        // or 16 bytes.
        layout.stride = (layout.grids.size() + 1) / 2 * 2;
        return layout;
    }

    // The index c runs on across the attributes of a vertex to pick the matching grid. Padding
    // values keep the 0 from assign. With the range 0 to 2 at 14 bits, 0.5 scales to 4095.75, is
    // stored as 4096 and reads back as about 0.50003.
    void Quantize(const BenchMesh& mesh, const Layout& layout, std::vector<uint16_t>& vertices)
    {
        const size_t vertexCount = mesh.VertexCount();
        vertices.assign(vertexCount * layout.stride, 0);
        for (size_t v = 0; v < vertexCount; ++v) {
            uint16_t* out = &vertices[v * layout.stride];
            size_t c = 0;
            auto put = [&](const float* values, size_t width) {
                for (size_t k = 0; k < width; ++k, ++c)
                    out[c] = uint16_t(std::lround((values[k] - layout.grids[c].min) * layout.grids[c].scale));
            };
            put(&mesh.positions[v * 3], 3);
            if (!mesh.normals.empty())
                put(&mesh.normals[v * 3], 3);
            if (!mesh.texcoords.empty())
                put(&mesh.texcoords[v * 2], 2);
        }
    }

} // namespace

CodecRun RunMeshoptimizer(const BenchMesh& input, int runs, const std::array<double, 3>& positionSteps)
{
    CodecRun run;
    run.codec = "meshoptimizer";
    // The encoding versions are settings of the whole library, not of one call, so they are set
    // before the first encode.
    meshopt_encodeIndexVersion(1);
    meshopt_encodeVertexVersion(0);
    const bool givenSteps = positionSteps[0] > 0.0;
    const Layout layout = MakeLayout(input, positionSteps);
    if (givenSteps) {
        for (size_t c = 0; c < 3; ++c) {
            float hi = -FLT_MAX;
            for (size_t i = c; i < input.positions.size(); i += 3)
                hi = std::max(hi, input.positions[i]);
            // An extent of 100 at a step of 0.001 would need codes up to 100000, which would wrap
            // in uint16_t and decode to wrong positions. Such a mesh is reported as an error
            // before anything is encoded.
            if (double(hi - layout.grids[c].min) / positionSteps[c] > 65535.0) {
                run.error = "the position step needs more than 16 bits";
                return run;
            }
        }
    }
    const size_t vertexCount = input.VertexCount(), indexCount = input.triangles.size() * 3;
    const size_t vertexSize = layout.stride * 2;

    std::vector<unsigned char> vertexBytes, indexBytes;
    std::vector<double> encodeTimes;
    size_t keptVertices = 0;
    for (int r = 0; r < runs; ++r) {
        // Clearing alone would keep the capacity of the last run. Giving the memory back before
        // the reset makes this run's output buffers count towards its own peak.
        vertexBytes.clear();
        indexBytes.clear();
        vertexBytes.shrink_to_fit();
        indexBytes.shrink_to_fit();
        ResetHeapPeak();
        encodeTimes.push_back(Milliseconds([&] {
            std::vector<uint16_t> vertices;
            Quantize(input, layout, vertices);
            std::vector<uint32_t> indices(indexCount);
            meshopt_optimizeVertexCache(indices.data(), &input.triangles[0][0], indexCount, vertexCount);
            std::vector<uint16_t> ordered(vertices.size());
            // Stores the vertices in order of first use and rewrites the indices to match, so it
            // has to follow the triangle reordering. Vertices that no triangle uses are dropped,
            // and from here on keptVertices, not vertexCount, is the number of vertices.
            keptVertices = meshopt_optimizeVertexFetch(
                ordered.data(), indices.data(), indexCount, vertices.data(), vertexCount, vertexSize);
            // The encoder needs room for its worst case and returns the bytes it wrote; the second
            // resize cuts the vector to that size, which compressedBytes adds up later. The vertex
            // data is handled the same way.
            indexBytes.resize(meshopt_encodeIndexBufferBound(indexCount, keptVertices));
            indexBytes.resize(
                meshopt_encodeIndexBuffer(indexBytes.data(), indexBytes.size(), indices.data(), indexCount));
            vertexBytes.resize(meshopt_encodeVertexBufferBound(keptVertices, vertexSize));
            vertexBytes.resize(meshopt_encodeVertexBuffer(
                vertexBytes.data(), vertexBytes.size(), ordered.data(), keptVertices, vertexSize));
        }));
        run.encodePeakBytes = std::max(run.encodePeakBytes, PeakSinceReset());
    }
    run.encodeMs = Median(encodeTimes);
    // The grids (min and step per component) travel with the data.
    run.compressedBytes = vertexBytes.size() + indexBytes.size() + layout.grids.size() * 8;

    // The output arrays are allocated once, ahead of the timing, so the decode times contain no
    // allocation of results.
    std::vector<uint16_t> vertices(keptVertices * layout.stride);
    std::vector<uint32_t> indices(indexCount);
    int vertexResult = 0, indexResult = 0;
    std::vector<double> decodeTimes;
    for (int r = 0; r < runs; ++r) {
        decodeTimes.push_back(Milliseconds([&] {
            indexResult
                = meshopt_decodeIndexBuffer(indices.data(), indexCount, 4, indexBytes.data(), indexBytes.size());
            vertexResult = meshopt_decodeVertexBuffer(
                vertices.data(), keptVertices, vertexSize, vertexBytes.data(), vertexBytes.size());
        }));
        // Both decoders return 0 on success.
        if (vertexResult != 0 || indexResult != 0) {
            run.error = "meshopt decode failed";
            return run;
        }
    }
    run.decodeMsOneThread = Median(decodeTimes);

    BenchMesh decoded;
    decoded.triangles.resize(input.triangles.size());
    std::copy(indices.begin(), indices.end(), &decoded.triangles[0][0]);
    for (size_t v = 0; v < keptVertices; ++v) {
        const uint16_t* in = &vertices[v * layout.stride];
        size_t c = 0;
        auto take = [&](std::vector<float>& out, size_t width) {
            // Turns the codes back into floats with the same running component index as Quantize.
            // This happens after the timing and only serves the check.
            for (size_t k = 0; k < width; ++k, ++c)
                out.push_back(float(in[c]) * layout.grids[c].step + layout.grids[c].min);
        };
        take(decoded.positions, 3);
        if (!input.normals.empty())
            take(decoded.normals, 3);
        if (!input.texcoords.empty())
            take(decoded.texcoords, 2);
    }
    run.match = CheckDecodedRun(input, decoded, positionSteps, kPositionBits, kNormalBits, kTexcoordBits);
    return run;
}

} // namespace Orvalo::Bench
