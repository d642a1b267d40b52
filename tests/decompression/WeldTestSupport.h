// Weld inputs for the welder tests: a mesh of raw 32-bit attribute values, a
// random generator rich in duplicates, signed zeros and NaN patterns, and a
// naive reference weld.
#pragma once

#include "decompression/VertexWelder.h"

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace WeldTestSupport {

using Orvalo::QRV::AttributeDesc;
using Orvalo::QRV::Decompression::WeldRemap;

struct WeldMeshInput {
    std::vector<uint32_t> indices;
    // Per attribute its components and its values as bit patterns, vertex after vertex.
    std::vector<uint32_t> components;
    std::vector<std::vector<uint32_t>> values;
    std::vector<uint32_t> geometries;
    std::vector<uint64_t> masks;

    size_t VertexCount() const { return geometries.size(); }

    std::vector<AttributeDesc> Attributes() const
    {
        std::vector<AttributeDesc> attributes(values.size());
        for (size_t j = 0; j < values.size(); ++j) {
            attributes[j].components = components[j];
            // The welder reads bit patterns; the floats are never used as numbers.
            attributes[j].dataBegin = reinterpret_cast<const float*>(values[j].data());
            attributes[j].dataEnd = attributes[j].dataBegin + values[j].size();
        }
        return attributes;
    }
};

inline WeldRemap Weld(const WeldMeshInput& mesh)
{
    const std::vector<AttributeDesc> attributes = mesh.Attributes();
    return Orvalo::QRV::Decompression::WeldVertices(mesh.indices, attributes, mesh.geometries, mesh.masks);
}

struct KeyHash {
    size_t operator()(const std::vector<uint32_t>& key) const
    {
        uint64_t h = 0xcbf29ce484222325ull;
        for (uint32_t value : key)
            h = (h ^ value) * 0x100000001b3ull;
        return size_t(h);
    }
};

// A map from (geometry, masked values) to welded number, numbered by first use.
inline WeldRemap ReferenceWeld(const WeldMeshInput& mesh)
{
    WeldRemap result;
    std::unordered_map<std::vector<uint32_t>, uint32_t, KeyHash> numbers;
    for (uint32_t vertex : mesh.indices) {
        const uint32_t geometry = mesh.geometries[vertex];
        std::vector<uint32_t> key = { geometry };
        for (size_t j = 0; j < mesh.values.size() && j < 64; ++j) {
            if ((mesh.masks[geometry] >> j & 1) == 0)
                continue;
            const uint32_t* row = mesh.values[j].data() + size_t(vertex) * mesh.components[j];
            key.insert(key.end(), row, row + mesh.components[j]);
        }
        auto [entry, added] = numbers.emplace(std::move(key), uint32_t(result.sourceVertices.size()));
        if (added)
            result.sourceVertices.push_back(vertex);
        result.indices.push_back(entry->second);
    }
    return result;
}

struct RandomWeldMeshSpec {
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    // Geometry indices 0 to geometryCount - 1 get random masks, geometryCount
    // (the "no geometry" slot) all 64 bits.
    uint32_t geometryCount = 1;
    std::vector<uint32_t> components;
    uint32_t seed = 1;
};

// Few distinct values so that vertices repeat: +0 and -0, quiet, signalling
// and payload NaNs of both signs, infinity, ordinary numbers.
inline const std::vector<uint32_t>& WeldValuePool()
{
    static const std::vector<uint32_t> pool = { 0x00000000u, 0x80000000u, 0x3F800000u, 0xBF800000u, 0x7FC00000u,
        0xFFC00000u, 0x7FC00001u, 0x7F800001u, 0x7F800000u, 0x40490FDBu };
    return pool;
}

// Vertices copy one of V / 6 prototypes (half their values from the pool, half
// random), a quarter with one component changed, and land in random
// geometries: duplicates within and across geometries. A fifth of the vertices
// is never indexed.
inline WeldMeshInput RandomWeldMesh(const RandomWeldMeshSpec& spec)
{
    std::mt19937 random(spec.seed);
    const std::vector<uint32_t>& pool = WeldValuePool();
    WeldMeshInput mesh;
    mesh.components = spec.components;
    mesh.values.resize(spec.components.size());
    uint32_t rowLength = 0;
    for (uint32_t c : spec.components)
        rowLength += c;
    const uint32_t prototypeCount = std::max<uint32_t>(1, spec.vertexCount / 6);
    std::vector<uint32_t> prototypes(size_t(prototypeCount) * rowLength);
    for (uint32_t& value : prototypes)
        value = random() % 2 ? pool[random() % pool.size()] : uint32_t(random());
    for (size_t j = 0; j < spec.components.size(); ++j)
        mesh.values[j].reserve(size_t(spec.vertexCount) * spec.components[j]);
    for (uint32_t v = 0; v < spec.vertexCount; ++v) {
        const auto prototype = prototypes.begin() + ptrdiff_t(random() % prototypeCount) * rowLength;
        std::vector<uint32_t> row(prototype, prototype + rowLength);
        if (rowLength > 0 && random() % 4 == 0)
            row[random() % rowLength] = pool[random() % pool.size()];
        size_t offset = 0;
        for (size_t j = 0; j < spec.components.size(); ++j) {
            mesh.values[j].insert(
                mesh.values[j].end(), row.begin() + offset, row.begin() + offset + spec.components[j]);
            offset += spec.components[j];
        }
        mesh.geometries.push_back(random() % (spec.geometryCount + 1));
    }
    for (uint32_t g = 0; g < spec.geometryCount; ++g)
        mesh.masks.push_back((uint64_t(random()) << 32) | random());
    mesh.masks.push_back(~uint64_t(0));
    if (spec.vertexCount > 0) {
        const uint32_t usedCount = std::max<uint32_t>(1, spec.vertexCount - spec.vertexCount / 5);
        for (uint32_t p = 0; p < spec.indexCount; ++p)
            mesh.indices.push_back(random() % usedCount);
    }
    return mesh;
}

} // namespace WeldTestSupport
