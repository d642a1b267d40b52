// Removal of repeated triangles through a hash set of triangle keys.
#include "compression/preparation/DuplicateTriangles.h"

#include "compression/preparation/TriangleCompaction.h"

#include <algorithm>

namespace Orvalo::QRV::Compression {
namespace {

    constexpr uint64_t kKeyMultiplier = 0x9E3779B97F4A7C15ull;

    // No real key has its smallest index above its largest, so this one marks a free slot.
    constexpr TriangleKey kFreeSlot { 0, 0, 0, 1 };

    // Open addressing over a power-of-two table filled to at most four fifths, so probe
    // sequences stay short.
    class TriangleKeySet {
    public:
        explicit TriangleKeySet(size_t capacity)
        {
            size_t slotCount = 8;
            while (slotCount < capacity + capacity / 4)
                slotCount *= 2;
            slots_.assign(slotCount, kFreeSlot);
        }

        // True when the key was not in the set before.
        bool Insert(const TriangleKey& key)
        {
            const size_t mask = slots_.size() - 1;
            size_t slot = size_t(TriangleKeyHash(key)) & mask;
            // Triangular probing visits every slot of a power-of-two table.
            for (size_t probe = 1;; ++probe) {
                TriangleKey& entry = slots_[slot];
                if (entry == kFreeSlot) {
                    entry = key;
                    return true;
                }
                if (entry == key)
                    return false;
                slot = (slot + probe) & mask;
            }
        }

    private:
        std::vector<TriangleKey> slots_;
    };

} // namespace

TriangleKey MakeTriangleKey(uint32_t part, const Triangle& triangle)
{
    uint32_t a = triangle[0];
    uint32_t b = triangle[1];
    uint32_t c = triangle[2];
    if (a < b)
        std::swap(a, b);
    if (b < c)
        std::swap(b, c);
    if (a < b)
        std::swap(a, b);
    return TriangleKey { part, a, b, c };
}

uint64_t TriangleKeyHash(const TriangleKey& key)
{
    uint64_t hash = uint64_t(key.smallest) * kKeyMultiplier;
    hash ^= key.middle;
    hash *= kKeyMultiplier;
    hash ^= key.largest;
    hash *= kKeyMultiplier;
    hash ^= key.part;
    hash ^= hash >> 32;
    return hash;
}

void RemoveDuplicateTriangles(RawFrame& frame, std::vector<uint32_t>* pieceIds)
{
    const size_t triangleCount = frame.triangles.size();
    if (triangleCount < 2)
        return;
    TriangleKeySet seen(triangleCount);
    std::vector<uint8_t> keep(triangleCount);
    bool dropped = false;
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t part = t < frame.triangleParts.size() ? frame.triangleParts[t] : 0;
        keep[t] = seen.Insert(MakeTriangleKey(part, frame.triangles[t])) ? 1 : 0;
        dropped = dropped || keep[t] == 0;
    }
    if (dropped)
        CompactTriangles(frame, keep, pieceIds);
}

} // namespace Orvalo::QRV::Compression
