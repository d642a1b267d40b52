// Vertex remap over any number of attribute streams, by hashing and comparing
// the raw bytes of each vertex.
#include "compression/preparation/VertexStreamRemap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace Orvalo::QRV {
namespace {

    constexpr uint64_t kHashMultiplier = 0x9E3779B97F4A7C15ull;

    uint64_t MixWord(uint64_t hash, uint64_t word)
    {
        hash ^= word;
        hash *= kHashMultiplier;
        return hash ^ (hash >> 32);
    }

    // The bytes of one vertex across all streams, in words of eight and four
    // bytes where they fit (fixed-size copies compile to plain loads). All
    // vertices share one layout, so the word boundaries need no length mark.
    uint64_t HashVertex(std::span<const VertexStream> streams, size_t vertex)
    {
        uint64_t hash = 0;
        for (const VertexStream& stream : streams) {
            const unsigned char* bytes = static_cast<const unsigned char*>(stream.data) + vertex * stream.stride;
            size_t offset = 0;
            for (; offset + 8 <= stream.size; offset += 8) {
                uint64_t word;
                std::memcpy(&word, bytes + offset, 8);
                hash = MixWord(hash, word);
            }
            if (offset + 4 <= stream.size) {
                uint32_t word;
                std::memcpy(&word, bytes + offset, 4);
                hash = MixWord(hash, word);
                offset += 4;
            }
            for (; offset < stream.size; ++offset) {
                hash = MixWord(hash, bytes[offset]);
            }
        }
        // Spread the high bits into the low ones, which pick the bucket.
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9ull;
        return hash ^ (hash >> 32);
    }

    bool BytesEqual(const unsigned char* a, const unsigned char* b, size_t size)
    {
        size_t offset = 0;
        for (; offset + 8 <= size; offset += 8) {
            uint64_t wordA;
            uint64_t wordB;
            std::memcpy(&wordA, a + offset, 8);
            std::memcpy(&wordB, b + offset, 8);
            if (wordA != wordB) {
                return false;
            }
        }
        if (offset + 4 <= size) {
            uint32_t wordA;
            uint32_t wordB;
            std::memcpy(&wordA, a + offset, 4);
            std::memcpy(&wordB, b + offset, 4);
            if (wordA != wordB) {
                return false;
            }
            offset += 4;
        }
        for (; offset < size; ++offset) {
            if (a[offset] != b[offset]) {
                return false;
            }
        }
        return true;
    }

    bool VerticesEqual(std::span<const VertexStream> streams, size_t first, size_t second)
    {
        for (const VertexStream& stream : streams) {
            const unsigned char* data = static_cast<const unsigned char*>(stream.data);
            if (!BytesEqual(data + first * stream.stride, data + second * stream.stride, stream.size)) {
                return false;
            }
        }
        return true;
    }

    // One slot of the open-addressing table: a vertex standing for its class and
    // the high half of its hash, compared before the bytes are.
    struct RemapSlot {
        uint32_t vertex;
        uint32_t tag;
    };

    bool StreamsReadable(std::span<const VertexStream> streams, size_t vertexCount)
    {
        for (const VertexStream& stream : streams) {
            if (stream.size > stream.stride) {
                return false;
            }
            if (vertexCount > 0 && stream.size > 0 && stream.data == nullptr) {
                return false;
            }
            // The last vertex's bytes must be addressable without wrapping.
            if (vertexCount > 1 && stream.stride > 0
                && vertexCount - 1 > (std::numeric_limits<size_t>::max() - stream.size) / stream.stride) {
                return false;
            }
        }
        return true;
    }

} // namespace

std::optional<size_t> GenerateVertexStreamRemap(
    std::span<uint32_t> remap, std::span<const uint32_t> indices, std::span<const VertexStream> streams)
{
    const size_t vertexCount = remap.size();
    if (uint64_t(vertexCount) > kMaxRemapVertices || !StreamsReadable(streams, vertexCount)) {
        return std::nullopt;
    }
    std::fill(remap.begin(), remap.end(), kUnreachedVertex);

    // At most min(vertices, indices) classes; a load of at most 0.8 keeps probes short.
    const size_t classBound = std::min(vertexCount, indices.size());
    size_t bucketCount = 16;
    while (bucketCount < classBound + classBound / 4) {
        bucketCount *= 2;
    }
    std::vector<RemapSlot> table(bucketCount, RemapSlot { kUnreachedVertex, 0 });
    const size_t mask = bucketCount - 1;

    uint32_t nextIndex = 0;
    for (const uint32_t vertex : indices) {
        if (vertex >= vertexCount) {
            return std::nullopt;
        }
        if (remap[vertex] != kUnreachedVertex) {
            continue;
        }
        const uint64_t hash = HashVertex(streams, vertex);
        const uint32_t tag = uint32_t(hash >> 32);
        size_t bucket = size_t(hash) & mask;
        // Triangular probing visits every bucket of a power-of-two table.
        for (size_t probe = 1;; ++probe) {
            RemapSlot& slot = table[bucket];
            if (slot.vertex == kUnreachedVertex) {
                slot = RemapSlot { vertex, tag };
                remap[vertex] = nextIndex++;
                break;
            }
            if (slot.tag == tag && VerticesEqual(streams, slot.vertex, vertex)) {
                remap[vertex] = remap[slot.vertex];
                break;
            }
            bucket = (bucket + probe) & mask;
        }
    }
    return size_t(nextIndex);
}

} // namespace Orvalo::QRV
