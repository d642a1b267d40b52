// Decode trees and 12-bit lookup tables from canonical tables, in a few passes over the levels
// of each tree.
#include "codec/entropy/CanonicalDecodeTables.h"

#include "codec/entropy/EntryRuns.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <memory>

namespace Orvalo::QRV::Encoding {

namespace {

    constexpr uint32_t kLevelCount = kMaxHuffmanCodeLength + 1;

    // The tree of a complete code of two or more symbols as its canonical codes shape it. Level
    // d holds the nodes at depth d in code order: its leaves first (the codes of length d, their
    // symbols ascending), then its inner nodes; the j-th inner node of level d has nodes 2j and
    // 2j + 1 of level d + 1 as its children.
    struct CodeShape {
        uint32_t longest = 0;
        std::array<uint32_t, kLevelCount + 1> leaves {};
        std::array<uint32_t, kLevelCount + 1> inner {};
        std::array<uint32_t, kLevelCount + 1> innerStart {}; // a level's first inner node in the inner-node arrays
        std::array<uint32_t, kLevelCount + 1> firstSymbol {}; // a level's first leaf among the symbols
        std::array<uint32_t, kLevelCount + 1> firstCode {}; // the code of a level's first node
    };

    // Where a symbol's leaf is, and the least depth of a node below which it is the smallest.
    struct SymbolDepths {
        uint8_t depth;
        uint8_t top;
    };

    // Working arrays of one table, by node (level after level), by node of one level, or by
    // symbol. Every entry read was written for the same table before, so nothing is cleared
    // between tables.
    struct TreeScratch {
        std::array<uint16_t, kHuffmanSymbolCount> least; // the smallest symbol below an inner node
        std::array<uint16_t, kHuffmanSymbolCount> children; // where an inner node's two children lie in the tree
        std::array<SymbolDepths, kHuffmanSymbolCount> depths;
        // Where the children of the nodes a symbol is the smallest below begin, less twice
        // their depth.
        std::array<int32_t, kHuffmanSymbolCount> firstChildren;
    };

    CodeShape ShapeOf(const CanonicalTable& table)
    {
        CodeShape shape;
        uint32_t nodes = 1;
        [[maybe_unused]] uint32_t start = 0;
        uint32_t innerStart = 0;
        uint32_t symbol = 0;
        uint32_t code = 0;
        for (uint32_t d = 0; d < kLevelCount && nodes > 0; ++d) {
            const uint32_t leaves = table.lengthCounts[d];
            assert(leaves <= nodes);
            shape.longest = d;
            shape.leaves[d] = leaves;
            shape.inner[d] = nodes - leaves;
            shape.innerStart[d] = innerStart;
            shape.firstSymbol[d] = symbol;
            shape.firstCode[d] = code;
            start += nodes;
            innerStart += shape.inner[d];
            symbol += leaves;
            code = (code + leaves) * 2;
            nodes = 2 * shape.inner[d];
        }
        assert(nodes == 0 && start == 2 * table.size - 1);
        shape.innerStart[shape.longest + 1] = innerStart;
        return shape;
    }

    // The nodes of a complete code of two or more symbols, numbered as BuildDecodeTree numbers
    // them, and its lookup table. The loops keep their bounds and arrays in locals: their byte
    // stores could otherwise alias anything and reload them.
    void BuildTree(
        const CanonicalTable& table, const uint16_t* symbols, uint32_t* nodes, uint32_t* lookup, TreeScratch& scratch)
    {
        const CodeShape shape = ShapeOf(table);
        uint16_t* const least = scratch.least.data();
        uint16_t* const children = scratch.children.data();
        SymbolDepths* const depths = scratch.depths.data();
        int32_t* const firstChildren = scratch.firstChildren.data();

        // Bottom up: the smallest symbol below every inner node and, for every symbol, the least
        // depth of a node below which it is the smallest. A leaf's smallest symbol is its own.
        for (uint32_t d = shape.longest + 1; d-- > 0;) {
            const uint32_t leaves = shape.leaves[d];
            const uint32_t inner = shape.inner[d];
            const uint16_t* const leafSymbols = symbols + shape.firstSymbol[d];
            const uint8_t depth = uint8_t(d);
            for (uint32_t x = 0; x < leaves; ++x)
                depths[leafSymbols[x]] = { depth, depth };
            if (inner == 0)
                continue;
            // The children: the next level's leaves, then its inner nodes. Leaves come first and
            // in ascending symbol order, so a node whose children are both leaves has its first
            // child's symbol as the smallest.
            const uint32_t childLeaves = shape.leaves[d + 1];
            const uint16_t* const childSymbols = symbols + shape.firstSymbol[d + 1];
            const uint16_t* const childLeast = least + shape.innerStart[d + 1];
            uint16_t* const innerLeast = least + shape.innerStart[d];
            uint32_t j = 0;
            for (; j < childLeaves / 2; ++j) {
                const uint16_t smallest = childSymbols[2 * j];
                innerLeast[j] = smallest;
                depths[smallest].top = depth;
            }
            uint32_t child = 0; // the first inner child of the remaining pairs
            if (childLeaves % 2 != 0) {
                const uint16_t smallest = std::min(childSymbols[childLeaves - 1], childLeast[0]);
                innerLeast[j++] = smallest;
                depths[smallest].top = depth;
                child = 1;
            }
            for (; j < inner; ++j, child += 2) {
                const uint16_t smallest = std::min(childLeast[child], childLeast[child + 1]);
                innerLeast[j] = smallest;
                depths[smallest].top = depth;
            }
        }

        // BuildDecodeTree walks the codes in ascending symbol order and makes every node it
        // reaches unused an inner node with the next pair of slots for its children. So a symbol
        // is the first to reach exactly the nodes above it below which it is the smallest, from
        // depth `top` down to its parent, and they take the next pairs top down: the one at
        // depth d has its children at firstChildren + 2d.
        int32_t used = 1;
        for (uint32_t word = 0; word < kHuffmanSymbolCount / 64; ++word) {
            for (uint64_t bits = table.present[word]; bits != 0; bits &= bits - 1) {
                const uint32_t symbol = word * 64 + uint32_t(std::countr_zero(bits));
                const SymbolDepths at = depths[symbol];
                firstChildren[symbol] = used - 2 * int32_t(at.top);
                used += 2 * (int32_t(at.depth) - int32_t(at.top));
            }
        }

        // Top down, level by level: each pair of a level's nodes goes where its parent's
        // children begin; the leaves come first, so only one pair can hold a leaf and an inner
        // node.
        children[0] = uint16_t(firstChildren[least[0]]);
        nodes[0] = 2u * children[0];
        for (uint32_t d = 1; d <= shape.longest; ++d) {
            const uint32_t leaves = shape.leaves[d];
            const uint32_t end = leaves + shape.inner[d];
            const uint16_t* const leafSymbols = symbols + shape.firstSymbol[d];
            const uint16_t* const parentChildren = children + shape.innerStart[d - 1];
            const int32_t twiceDepth = int32_t(2 * d);
            const uint16_t* const levelLeast = least + shape.innerStart[d];
            uint16_t* const levelChildren = children + shape.innerStart[d];
            // Node `node` of the level, an inner one: inner nodes follow the leaves.
            auto innerWord = [&](uint32_t node) {
                const uint16_t first = uint16_t(firstChildren[levelLeast[node - leaves]] + twiceDepth);
                levelChildren[node - leaves] = first;
                return 2u * first;
            };
            for (uint32_t j = 0; j < leaves / 2; ++j) {
                uint32_t* const pair = nodes + parentChildren[j];
                pair[0] = 2u * leafSymbols[2 * j] + 1;
                pair[1] = 2u * leafSymbols[2 * j + 1] + 1;
            }
            uint32_t x = leaves & ~1u;
            if (x < leaves) {
                uint32_t* const pair = nodes + parentChildren[x / 2];
                pair[0] = 2u * leafSymbols[x] + 1;
                pair[1] = innerWord(x + 1);
                x += 2;
            }
            for (; x < end; x += 2) {
                uint32_t* const pair = nodes + parentChildren[x / 2];
                pair[0] = innerWord(x);
                pair[1] = innerWord(x + 1);
            }
            if (d == kHuffmanLookupBits) {
                // The 12-bit prefixes of longer codes lead to the inner nodes of level 12.
                for (uint32_t node = leaves; node < end; ++node)
                    lookup[shape.firstCode[d] + node] = 2u * (parentChildren[node / 2] + node % 2);
            }
        }

        // Codes of up to 12 bits, in code order, cover the lookup from its start.
        uint32_t* out = lookup;
        for (uint32_t d = 1; d <= std::min(shape.longest, kHuffmanLookupBits); ++d) {
            out = FillSymbolRuns(out, symbols + shape.firstSymbol[d], shape.leaves[d],
                size_t(1) << (kHuffmanLookupBits - d), [d](uint32_t symbol) { return symbol * 512u + d * 2 + 1; });
        }
    }

} // namespace

void BuildCanonicalDecodeTables(const CanonicalCodeTables& tables, std::vector<uint32_t>& decodeTree,
    std::vector<uint32_t>& nodeCounts, std::vector<uint32_t>& lookupTables)
{
    const uint32_t tableCount = static_cast<uint32_t>(tables.tables.size());
    nodeCounts.assign(tableCount, 0);
    size_t treeSize = tableCount;
    bool needsScratch = false;
    for (uint32_t t = 0; t < tableCount; ++t) {
        const uint32_t size = tables.tables[t].size;
        nodeCounts[t] = size == 0 ? 0 : 2 * size - 1;
        treeSize += nodeCounts[t];
        needsScratch = needsScratch || size > 1;
    }
    decodeTree.resize(treeSize);
    // Grown one table at a time, so that the zeros a resize writes are still in the first-level
    // cache when the table overwrites them.
    lookupTables.clear();
    lookupTables.reserve(size_t(tableCount) * kHuffmanLookupSize);
    // Kept per thread: a frame read builds the tables of several sets, and a fresh block of
    // this size costs more to allocate and touch than most tables cost to build.
    thread_local std::unique_ptr<TreeScratch> scratch;
    if (needsScratch && !scratch)
        scratch = std::make_unique_for_overwrite<TreeScratch>();

    uint32_t start = tableCount;
    for (uint32_t t = 0; t < tableCount; ++t) {
        const CanonicalTable& table = tables.tables[t];
        const uint16_t* symbols = tables.symbols.data() + table.first;
        lookupTables.resize(lookupTables.size() + kHuffmanLookupSize);
        uint32_t* lookup = lookupTables.data() + size_t(t) * kHuffmanLookupSize;
        decodeTree[t] = start;
        if (table.size == 0) {
            FillEntryRun(lookup, kHuffmanLookupSize, 1u); // symbol 0, no bits
        } else if (table.size == 1) {
            // A lone symbol costs no bits: its root is its leaf.
            decodeTree[start] = 2u * symbols[0] + 1;
            FillEntryRun(lookup, kHuffmanLookupSize, symbols[0] * 512u + 1);
        } else {
            BuildTree(table, symbols, decodeTree.data() + start, lookup, *scratch);
        }
        start += nodeCounts[t];
    }
}

} // namespace Orvalo::QRV::Encoding
