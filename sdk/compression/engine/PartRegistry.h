// The numbering of a sequence's geometry names and parts (geometry, material pairs), safe to
// use from several threads at once. The Alembic library compiles the same source, so it
// depends on nothing but the standard library.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Orvalo::QRV::Compression {

// Every distinct name and every distinct pair gets the next number the first time it is
// registered and keeps it; the lists only grow. A lookup that finds its entry takes the lock
// shared only; registering takes it exclusively. No operation calls out while holding it.
class PartRegistry {
public:
    using Part = std::pair<uint32_t, uint32_t>; // geometry index, material slot

    // False, with index untouched, for a name never registered.
    bool FindGeometryName(std::string_view name, uint32_t& index) const;
    uint64_t GeometryNameCount() const;
    std::vector<std::string> CopyGeometryNames() const;
    uint32_t InternGeometryName(std::string_view name);

    // The geometry index of every part, in part order.
    std::vector<uint32_t> CopyPartGeometries() const;
    // The caller passes a geometry index that InternGeometryName gave; it is not checked.
    uint32_t InternPart(uint32_t geometry, uint32_t material);
    std::vector<Part> CopyParts() const;

private:
    // 64-bit FNV-1a; transparent, so a string_view finds a stored string without a copy.
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const noexcept;
    };
    struct KeyHash {
        size_t operator()(uint64_t key) const noexcept;
    };

    // Guards every member below.
    mutable std::shared_mutex lock;
    std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> geometryNameIndex;
    std::vector<std::string> geometryNames;
    // Key: geometry * 2^32 + material.
    std::unordered_map<uint64_t, uint32_t, KeyHash> partIndex;
    std::vector<Part> parts;
};

} // namespace Orvalo::QRV::Compression
