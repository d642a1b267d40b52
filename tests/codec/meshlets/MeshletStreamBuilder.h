// Test helpers that assemble stream sets and OrvaloMesh objects straight from
// symbols, without the mesh encoder: each table's code lengths are given (or
// computed from the symbols), the codes are canonical, and the bitstream is
// written bit by bit. The decoder is then checked against the stream format
// itself rather than against our own encoder.
#pragma once

#include "codec/entropy/BitPacking.h"
#include "codec/entropy/HuffmanCodes.h"
#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/meshlets/OrvaloMesh.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace Orvalo::QRV::Testing {

struct TableSymbol {
    uint32_t table;
    uint32_t symbol;
};

// Symbols of several meshlets, in stream order; every meshlet begins with
// BeginMeshlet, which records where its start bit will be.
struct SymbolScript {
    std::vector<TableSymbol> symbols;
    std::vector<size_t> meshletBegins;

    void BeginMeshlet() { meshletBegins.push_back(symbols.size()); }
    void Add(uint32_t table, uint32_t symbol) { symbols.push_back({ table, symbol }); }
    void AddBytes(uint32_t table, const std::vector<uint8_t>& bytes)
    {
        for (uint8_t byte : bytes)
            Add(table, byte);
    }
};

inline void AppendCode(std::vector<uint32_t>& words, uint64_t& position, uint32_t code, uint32_t length)
{
    for (uint32_t i = length; i-- > 0;) {
        if (position / 32 >= words.size())
            words.push_back(0);
        if ((code >> i) & 1u)
            words[position / 32] |= 1u << (31 - position % 32);
        ++position;
    }
}

// Codes the script into `set` (bitstream, decode tree, lookup tables) with the
// given code-length lists, or with lengths computed from the symbol counts for
// tables that have no list given. Returns the start bit of every meshlet.
inline std::vector<uint32_t> CodeByHand(Encoding::HuffmanStreamSet& set, const SymbolScript& script,
    std::map<uint32_t, Encoding::CodeLengthList> lists = {})
{
    const uint32_t tableCount = set.TableCount();
    std::vector<Encoding::CodeLengthList> tables(tableCount);
    for (uint32_t t = 0; t < tableCount; ++t) {
        if (lists.count(t) != 0) {
            tables[t] = lists[t];
            continue;
        }
        std::vector<uint32_t> counts(Encoding::kHuffmanSymbolCount, 0);
        for (const TableSymbol& s : script.symbols) {
            if (s.table == t)
                ++counts[s.symbol];
        }
        std::vector<Encoding::SymbolCount> pairs;
        for (uint32_t symbol = 0; symbol < counts.size(); ++symbol) {
            if (counts[symbol] > 0)
                pairs.push_back({ symbol, counts[symbol] });
        }
        tables[t] = Encoding::HuffmanCodeLengths(pairs);
    }
    std::vector<std::map<uint32_t, Encoding::HuffmanCode>> codes(tableCount);
    for (uint32_t t = 0; t < tableCount; ++t) {
        const std::vector<Encoding::HuffmanCode> canonical = Encoding::CanonicalCodes(tables[t]);
        for (size_t i = 0; i < canonical.size(); ++i)
            codes[t][tables[t][i].symbol] = canonical[i];
    }

    std::vector<uint32_t> startBits;
    std::vector<uint32_t> words;
    uint64_t position = 0;
    size_t nextMeshlet = 0;
    for (size_t i = 0; i <= script.symbols.size(); ++i) {
        while (nextMeshlet < script.meshletBegins.size() && script.meshletBegins[nextMeshlet] == i) {
            startBits.push_back(uint32_t(position));
            ++nextMeshlet;
        }
        if (i == script.symbols.size())
            break;
        const TableSymbol& s = script.symbols[i];
        const Encoding::HuffmanCode& code = codes.at(s.table).at(s.symbol);
        AppendCode(words, position, code.code, code.length);
    }
    words.push_back(0);
    set.bitstream = std::move(words);
    set.decodeTree = Encoding::BuildDecodeTree(tables, set.nodeCounts);
    set.lookupTables = Encoding::BuildLookupTables(set.decodeTree, set.nodeCounts, tableCount);
    set.codeLengths = tables;
    return startBits;
}

// Topology symbols of one meshlet in stream order.
struct MeshletTopologyScript {
    uint32_t newVertexBitCount = 0;
    uint32_t triangleCount = 0;
    uint32_t vertexCount = 0;
    std::vector<uint8_t> flipBytes;
    std::vector<uint8_t> restartBytes;
    std::vector<uint8_t> newVertexBytes;
    std::vector<uint32_t> referenceDeltas; // zigzag-coded
};

inline void AddTopology(SymbolScript& script, const MeshletTopologyScript& meshlet)
{
    script.BeginMeshlet();
    script.Add(0, meshlet.newVertexBitCount);
    script.Add(0, uint32_t(meshlet.referenceDeltas.size()));
    script.Add(0, meshlet.triangleCount);
    script.Add(0, meshlet.vertexCount);
    script.AddBytes(2, meshlet.flipBytes);
    script.AddBytes(3, meshlet.restartBytes);
    script.AddBytes(4, meshlet.newVertexBytes);
    for (uint32_t delta : meshlet.referenceDeltas)
        script.Add(5, delta);
}

inline uint32_t FloatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

inline float BitsFloat(uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// A descriptor with only the counts set (the bounds do not matter to the decoder).
inline void AppendCountsDescriptor(std::vector<uint32_t>& descriptors, uint32_t triangles, uint32_t vertices)
{
    descriptors.push_back(0);
    descriptors.push_back(triangles << 14 | vertices << 23);
    descriptors.push_back(0);
}

// One component of a hand-made mesh: its statistics, data type and, per
// meshlet, its symbols (tables 0 and 1) in stream order.
struct HandComponent {
    ComponentStats stats;
    uint32_t dataType = 0;
    std::vector<std::vector<TableSymbol>> meshlets;
    std::map<uint32_t, Encoding::CodeLengthList> lists; // fixed code lengths, by table
};

// A mesh whose counts and descriptors follow the topology headers.
inline OrvaloMesh BuildHandMesh(const std::vector<MeshletTopologyScript>& topology,
    const std::vector<HandComponent>& components, bool predictFromPreviousVertex = false,
    std::map<uint32_t, Encoding::CodeLengthList> topologyLists = {})
{
    OrvaloMesh mesh;
    SymbolScript topologyScript;
    for (const MeshletTopologyScript& meshlet : topology) {
        AddTopology(topologyScript, meshlet);
        AppendCountsDescriptor(mesh.meshletDescriptors, meshlet.triangleCount, meshlet.vertexCount);
        mesh.triangleCount += meshlet.triangleCount;
        mesh.vertexCount += meshlet.vertexCount;
    }
    mesh.topologyStartBits = CodeByHand(mesh.topology, topologyScript, topologyLists);
    for (const HandComponent& component : components) {
        SymbolScript script;
        for (const std::vector<TableSymbol>& symbols : component.meshlets) {
            script.BeginMeshlet();
            for (const TableSymbol& s : symbols)
                script.Add(s.table, s.symbol);
        }
        mesh.componentStreams.emplace_back();
        mesh.componentStartBits.push_back(CodeByHand(mesh.componentStreams.back(), script, component.lists));
        mesh.componentStats.push_back(component.stats);
        mesh.componentTypes.push_back(0);
        mesh.componentDataTypes.push_back(component.dataType);
    }
    mesh.meshletCount = uint32_t(topology.size());
    mesh.componentCount = uint32_t(components.size());
    mesh.predictFromPreviousVertex = predictFromPreviousVertex;
    return mesh;
}

// Narrow symbols of one meshlet: the first value in two value-table symbols,
// then one single-value run code per residual (each below 2047).
inline std::vector<TableSymbol> NarrowSingles(uint32_t first, const std::vector<uint32_t>& residuals)
{
    std::vector<TableSymbol> symbols = { { 1, first & 0xFFFu }, { 1, (first >> 12) & 0xFFFu } };
    for (uint32_t residual : residuals)
        symbols.push_back({ 0, residual * 2 });
    return symbols;
}

inline ComponentStats IntStats(int32_t min, float bits)
{
    ComponentStats stats;
    std::memcpy(&stats.min, &min, sizeof(min));
    stats.max = stats.min;
    stats.bits = bits;
    return stats;
}

} // namespace Orvalo::QRV::Testing
