// The numbering of a sequence's geometry names and parts.
#include "compression/engine/PartRegistry.h"

#include <mutex>

namespace Orvalo::QRV::Compression {
namespace {

    // Numbers geometry names and (geometry, material) pairs in the order they are first
    // registered, for callers on several threads. Each kind is held twice, in a list whose
    // position is the number and in a hash map from the value to that position, and both change
    // under one exclusive lock so that they agree. Copies are returned by value, so they stay
    // usable while later registrations let the lists grow. A pair's geometry number has to come
    // from registering the name first.
    constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
    constexpr uint64_t kFnvPrime = 0x100000001b3ull;

    // Geometry 2 with material 5 gives 0x0000000200000005. Widening before the shift keeps the
    // geometry's bits, so distinct pairs never share a key.
    uint64_t PartKey(uint32_t geometry, uint32_t material) { return (uint64_t(geometry) << 32) | material; }

} // namespace

size_t PartRegistry::NameHash::operator()(std::string_view name) const noexcept
{
    uint64_t hash = kFnvOffsetBasis;
    for (const char c : name) {
        // Without the cast a byte above 0x7F could be sign-extended and flip the upper bits of the
        // hash as well.
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnvPrime;
    }
    return static_cast<size_t>(hash);
}

size_t PartRegistry::KeyHash::operator()(uint64_t key) const noexcept
{
    uint64_t hash = kFnvOffsetBasis;
    for (int byte = 0; byte < 8; ++byte) {
        hash ^= (key >> (8 * byte)) & 0xFFu;
        hash *= kFnvPrime;
    }
    return static_cast<size_t>(hash);
}

bool PartRegistry::FindGeometryName(std::string_view name, uint32_t& index) const
{
    std::shared_lock shared(lock);
    const auto found = geometryNameIndex.find(name);
    if (found == geometryNameIndex.end())
        return false;
    index = found->second;
    return true;
}

uint64_t PartRegistry::GeometryNameCount() const
{
    std::shared_lock shared(lock);
    return geometryNames.size();
}

std::vector<std::string> PartRegistry::CopyGeometryNames() const
{
    std::shared_lock shared(lock);
    return geometryNames;
}

uint32_t PartRegistry::InternGeometryName(std::string_view name)
{
    std::unique_lock exclusive(lock);
    if (const auto found = geometryNameIndex.find(name); found != geometryNameIndex.end())
        return found->second;
    const auto index = static_cast<uint32_t>(geometryNames.size());
    // The list grows first: should the map's insertion throw, the two still agree once the
    // name is dropped again.
    geometryNames.emplace_back(name);
    try {
        // The map holds its own copy of the name, so the list is free to move its strings when it
        // grows.
        geometryNameIndex.emplace(geometryNames.back(), index);
    } catch (...) {
        geometryNames.pop_back();
        throw;
    }
    return index;
}

std::vector<uint32_t> PartRegistry::CopyPartGeometries() const
{
    std::shared_lock shared(lock);
    std::vector<uint32_t> geometries;
    geometries.reserve(parts.size());
    for (const Part& part : parts)
        geometries.push_back(part.first);
    return geometries;
}

uint32_t PartRegistry::InternPart(uint32_t geometry, uint32_t material)
{
    const uint64_t key = PartKey(geometry, material);
    {
        std::shared_lock shared(lock);
        if (const auto found = partIndex.find(key); found != partIndex.end())
            return found->second;
    }
    // Another thread may register the same pair between the two locks: look again.
    std::unique_lock exclusive(lock);
    if (const auto found = partIndex.find(key); found != partIndex.end())
        return found->second;
    // The id is the position the pair is about to take, so the size is read before the append.
    const auto id = static_cast<uint32_t>(parts.size());
    parts.emplace_back(geometry, material);
    try {
        // When this throws, the pair leaves the list again, so the next id still equals the list's
        // size.
        partIndex.emplace(key, id);
    } catch (...) {
        parts.pop_back();
        throw;
    }
    return id;
}

std::vector<PartRegistry::Part> PartRegistry::CopyParts() const
{
    std::shared_lock shared(lock);
    return parts;
}

} // namespace Orvalo::QRV::Compression
