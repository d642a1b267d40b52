// The weld's vertex remap over up to 24 streams of any size and stride, indices that may
// point past the vertices, and values with both zeros and several NaN patterns. A remap
// must be refused exactly when an index is out of range, and otherwise equal a plain
// quadratic remap (and meshoptimizer's wherever meshoptimizer takes the streams).
//
// Input (bytes past the end read as 0):
//   byte 0   vertex count, 1 + value mod 48
//   byte 1   stream count, 1 + value mod 24
//   byte 2   triangle count, value mod 40
//   per stream one byte: bits 0-3 size in bytes, 1 + value (1 to 16); bits 4-5 padding
//   bytes after it (0 to 3)
//   then three index bytes per triangle; an index byte of 255 stands for the vertex count
//   (one past the last vertex), others are taken modulo the vertex count
//   then every stream's bytes, vertex by vertex: each 4-byte word (or shorter tail) of the
//   compared size is one byte picking a pattern; padding bytes are copied raw.
#include "../support/FuzzTarget.h"

#include "compression/preparation/VertexStreamRemap.h"

#include <meshoptimizer.h>

#include <algorithm>
#include <optional>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr uint32_t kPatterns[]
    = { 0x00000000, 0x80000000, 0x7FC00000, 0x7FC00001, 0xFFC00000, 0x3F800000, 0x00000001, 0x7F800000 };

struct Input {
    size_t vertexCount = 0;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<VertexStream> streams;
    std::vector<uint32_t> indices;
};

Input Read(const uint8_t* data, size_t size)
{
    size_t position = 0;
    auto next = [&]() -> uint8_t { return position < size ? data[position++] : uint8_t(0); };
    Input input;
    input.vertexCount = 1 + next() % 48;
    const size_t streamCount = 1 + next() % 24;
    const size_t triangleCount = next() % 40;
    for (size_t s = 0; s < streamCount; ++s) {
        const uint8_t layout = next();
        const size_t streamSize = 1 + (layout & 15);
        input.streams.push_back({ nullptr, streamSize, streamSize + ((layout >> 4) & 3) });
    }
    for (size_t i = 0; i < triangleCount * 3; ++i) {
        const uint8_t index = next();
        input.indices.push_back(index == 255 ? uint32_t(input.vertexCount) : uint32_t(index % input.vertexCount));
    }
    for (VertexStream& stream : input.streams) {
        std::vector<uint8_t> buffer(stream.stride * input.vertexCount);
        for (size_t v = 0; v < input.vertexCount; ++v) {
            uint8_t* row = buffer.data() + v * stream.stride;
            for (size_t offset = 0; offset < stream.size; offset += 4) {
                const uint32_t pattern = kPatterns[next() % std::size(kPatterns)];
                std::memcpy(row + offset, &pattern, std::min<size_t>(4, stream.size - offset));
            }
            for (size_t offset = stream.size; offset < stream.stride; ++offset) {
                row[offset] = next();
            }
        }
        input.buffers.push_back(std::move(buffer));
        stream.data = input.buffers.back().data();
    }
    return input;
}

bool Equal(const Input& input, size_t a, size_t b)
{
    for (const VertexStream& stream : input.streams) {
        const uint8_t* data = static_cast<const uint8_t*>(stream.data);
        if (std::memcmp(data + a * stream.stride, data + b * stream.stride, stream.size) != 0)
            return false;
    }
    return true;
}

// Walks the indices in order; a vertex not seen yet takes the number of an earlier equal
// vertex or the next new one.
std::vector<uint32_t> PlainRemap(const Input& input, size_t& unique)
{
    std::vector<uint32_t> remap(input.vertexCount, kUnreachedVertex);
    std::vector<uint32_t> firsts;
    for (uint32_t vertex : input.indices) {
        if (remap[vertex] != kUnreachedVertex)
            continue;
        remap[vertex] = uint32_t(firsts.size());
        for (uint32_t first : firsts) {
            if (Equal(input, first, vertex)) {
                remap[vertex] = remap[first];
                break;
            }
        }
        if (remap[vertex] == firsts.size())
            firsts.push_back(vertex);
    }
    unique = firsts.size();
    return remap;
}

std::vector<uint8_t> GridSeed(size_t streams, uint8_t layout)
{
    // Four vertices, two of them equal in every stream, two triangles.
    std::vector<uint8_t> bytes { 3, uint8_t(streams - 1), 2 };
    bytes.insert(bytes.end(), streams, layout);
    bytes.insert(bytes.end(), { 0, 1, 2, 2, 3, 0 });
    const size_t words = ((layout & 15) + 4) / 4;
    const size_t padding = (layout >> 4) & 3;
    for (size_t s = 0; s < streams; ++s) {
        for (uint8_t pattern : { 5, 1, 5, 0 }) {
            bytes.insert(bytes.end(), words, pattern);
            bytes.insert(bytes.end(), padding, 0xAB);
        }
    }
    return bytes;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    return {
        { "three_float3_streams", GridSeed(3, 11) },
        { "twenty_one_float_streams", GridSeed(21, 3) },
        { "padded_odd_sizes", GridSeed(5, 0x26) },
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Input input = Read(data, size);
    std::vector<uint32_t> remap(input.vertexCount);
    const std::optional<size_t> unique = GenerateVertexStreamRemap(remap, input.indices, input.streams);
    const bool inRange = std::all_of(
        input.indices.begin(), input.indices.end(), [&](uint32_t index) { return index < input.vertexCount; });
    ORVALO_QRV_FUZZ_CHECK(unique.has_value() == inRange);
    if (!inRange)
        return 0;

    size_t plainUnique = 0;
    ORVALO_QRV_FUZZ_CHECK(remap == PlainRemap(input, plainUnique));
    ORVALO_QRV_FUZZ_CHECK(*unique == plainUnique);
    if (input.streams.size() <= 16 && input.indices.size() > 0) {
        std::vector<meshopt_Stream> theirs;
        for (const VertexStream& stream : input.streams)
            theirs.push_back({ stream.data, stream.size, stream.stride });
        std::vector<uint32_t> expected(input.vertexCount);
        const size_t expectedUnique = meshopt_generateVertexRemapMulti(expected.data(), input.indices.data(),
            input.indices.size(), input.vertexCount, theirs.data(), theirs.size());
        ORVALO_QRV_FUZZ_CHECK(remap == expected);
        ORVALO_QRV_FUZZ_CHECK(*unique == expectedUnique);
    }
    return 0;
}
