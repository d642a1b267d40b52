// Canonical Huffman codes: tree, length limit, canonical assignment (RFC 1951, 3.2.2), decode
// tree and lookup tables.
#include "codec/entropy/HuffmanCodes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <numeric>
#include <utility>

namespace Orvalo::QRV::Encoding {
namespace {

    // The tree in one array: the leaves first, in the order of their pairs,
    // then the inner nodes in the order they are made, so the root comes last.
    struct TreeNode {
        uint64_t count;
        uint32_t first; // kLeafNode for a leaf
        uint32_t second; // the symbol of a leaf
    };

    constexpr uint32_t kLeafNode = 0xFFFFFFFFu;

    // A binary min-heap of node indices keyed by count. Its steps are fixed:
    // when counts tie, which node ends up first child decides the code lengths,
    // and those reach the file. Do not replace them with another heap.
    class NodeHeap {
    public:
        explicit NodeHeap(const std::vector<TreeNode>& nodes)
            : m_nodes(nodes)
        {
        }

        size_t Size() const { return m_heap.size(); }
        void Reserve(size_t count) { m_heap.reserve(count); }

        void Push(uint32_t node)
        {
            m_heap.emplace_back();
            SiftUp(m_heap.size() - 1, node);
        }

        uint32_t Pop()
        {
            const uint32_t result = m_heap.front();
            if (m_heap.size() == 1) {
                m_heap.clear();
                return result;
            }
            const uint32_t last = m_heap.back();
            m_heap.pop_back();
            const size_t n = m_heap.size();
            size_t hole = 0;
            while (hole < (n - 1) / 2) {
                size_t child = 2 * hole + 2;
                if (Count(child - 1) < Count(child)) {
                    --child;
                }
                m_heap[hole] = m_heap[child];
                hole = child;
            }
            if (hole == (n - 1) / 2 && n % 2 == 0) {
                m_heap[hole] = m_heap[n - 1];
                hole = n - 1;
            }
            SiftUp(hole, last);
            return result;
        }

    private:
        uint64_t Count(size_t slot) const { return m_nodes[m_heap[slot]].count; }

        void SiftUp(size_t hole, uint32_t node)
        {
            const uint64_t count = m_nodes[node].count;
            while (hole > 0) {
                const size_t parent = (hole - 1) / 2;
                if (!(Count(parent) > count)) {
                    break;
                }
                m_heap[hole] = m_heap[parent];
                hole = parent;
            }
            m_heap[hole] = node;
        }

        const std::vector<TreeNode>& m_nodes;
        std::vector<uint32_t> m_heap;
    };

    // The Huffman tree of the pairs with a count above 0; empty without one.
    std::vector<TreeNode> BuildTreeNodes(std::span<const SymbolCount> counts)
    {
        std::vector<TreeNode> nodes;
        nodes.reserve(2 * counts.size());
        NodeHeap heap(nodes);
        heap.Reserve(counts.size());
        for (const SymbolCount& pair : counts) {
            if (pair.count == 0) {
                continue;
            }
            nodes.push_back({ pair.count, kLeafNode, pair.symbol });
            heap.Push(uint32_t(nodes.size() - 1));
        }
        while (heap.Size() > 1) {
            const uint32_t first = heap.Pop();
            const uint32_t second = heap.Pop();
            nodes.push_back({ nodes[first].count + nodes[second].count, first, second });
            heap.Push(uint32_t(nodes.size() - 1));
        }
        return nodes;
    }

    std::unique_ptr<HuffmanNode> LinkedNode(const std::vector<TreeNode>& nodes, uint32_t index)
    {
        const TreeNode& node = nodes[index];
        auto linked = std::make_unique<HuffmanNode>();
        linked->count = node.count;
        if (node.first == kLeafNode) {
            linked->leaf = true;
            linked->symbol = node.second;
            return linked;
        }
        // Depth stays small: a path of d inner nodes needs a total count of about phi^d.
        linked->first = LinkedNode(nodes, node.first);
        linked->second = LinkedNode(nodes, node.second);
        return linked;
    }

    void AssignCodes(const HuffmanNode& node, uint32_t path, uint32_t depth, std::span<HuffmanCode> codes)
    {
        if (node.leaf) {
            if (node.symbol < codes.size()) {
                codes[node.symbol] = { path, depth };
            }
            return;
        }
        // Depth stays small: a path of d inner nodes needs a total count of about phi^d.
        AssignCodes(*node.first, path << 1, depth + 1, codes);
        AssignCodes(*node.second, (path << 1) | 1u, depth + 1, codes);
    }

    constexpr uint32_t kUnusedNode = 0xFFFFFFFFu;

    bool IsLeaf(uint32_t nodeWord) { return (nodeWord & 1u) != 0; }

    // Fills the lookup entries below a node reached at `depth` with bit prefix `prefix`.
    void FillLookup(const uint32_t* nodes, uint32_t index, uint32_t depth, uint32_t prefix, uint32_t* lookup)
    {
        const uint32_t word = nodes[index];
        if (IsLeaf(word)) {
            const uint32_t span = 1u << (kHuffmanLookupBits - depth);
            const uint32_t entry = (word >> 1) * 512 + depth * 2 + 1;
            std::fill(lookup + prefix * span, lookup + (prefix + 1) * span, entry);
            return;
        }
        if (depth == kHuffmanLookupBits) {
            lookup[prefix] = 2 * index;
            return;
        }
        const uint32_t child = word >> 1;
        FillLookup(nodes, child, depth + 1, prefix << 1, lookup);
        FillLookup(nodes, child + 1, depth + 1, (prefix << 1) | 1u, lookup);
    }

} // namespace

std::unique_ptr<HuffmanNode> BuildHuffmanTree(std::span<const SymbolCount> counts)
{
    const std::vector<TreeNode> nodes = BuildTreeNodes(counts);
    if (nodes.empty()) {
        return nullptr;
    }
    return LinkedNode(nodes, uint32_t(nodes.size() - 1));
}

void AssignTreeCodes(const HuffmanNode& root, std::span<HuffmanCode> codes) { AssignCodes(root, 0, 0, codes); }

void LimitCodeLengths(CodeLengthList& lengths, std::span<const SymbolCount> counts)
{
    assert(counts.size() == lengths.size());
    if (lengths.empty()) {
        return;
    }
    uint32_t longest = 0;
    for (const CodeLength& entry : lengths) {
        longest = std::max(longest, entry.length);
    }
    if (longest <= kMaxHuffmanCodeLength) {
        return;
    }

    std::array<uint64_t, kMaxHuffmanCodeLength + 1> bins {};
    for (const CodeLength& entry : lengths) {
        ++bins[std::min(entry.length, kMaxHuffmanCodeLength)];
    }
    // Kraft sum scaled to 2^14; clamping the long codes to 14 bits over-fills it.
    uint64_t kraft = bins[kMaxHuffmanCodeLength];
    for (uint32_t length = 1; length < kMaxHuffmanCodeLength; ++length) {
        kraft += bins[length] << (kMaxHuffmanCodeLength - length);
    }
    constexpr uint64_t kKraftTotal = uint64_t(1) << kMaxHuffmanCodeLength;
    // Each round drops one 14-bit code and splits the longest shorter code into two one bit
    // longer: the symbol count stays and the sum falls by one.
    for (uint64_t excess = kraft > kKraftTotal ? kraft - kKraftTotal : 0; excess > 0; --excess) {
        --bins[kMaxHuffmanCodeLength];
        for (uint32_t length = kMaxHuffmanCodeLength - 1; length >= 1; --length) {
            if (bins[length] > 0) {
                --bins[length];
                bins[length + 1] += 2;
                break;
            }
        }
    }

    // Most frequent symbols take the shortest lengths; ties go to the smaller symbol.
    std::vector<uint32_t> order(lengths.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (counts[a].count != counts[b].count) {
            return counts[a].count > counts[b].count;
        }
        return lengths[a].symbol < lengths[b].symbol;
    });
    uint32_t length = 1;
    for (uint32_t index : order) {
        while (length < kMaxHuffmanCodeLength && bins[length] == 0) {
            ++length;
        }
        lengths[index].length = length;
        --bins[length];
    }
}

CodeLengthList HuffmanCodeLengths(std::span<const SymbolCount> counts)
{
    std::vector<SymbolCount> used;
    used.reserve(counts.size());
    for (const SymbolCount& pair : counts) {
        if (pair.count > 0) {
            used.push_back(pair);
        }
    }
    CodeLengthList lengths;
    // The tree of BuildHuffmanTree in its array form: leaf k is used[k], and a
    // node's depth is its parent's plus one, parents coming after children.
    const std::vector<TreeNode> nodes = BuildTreeNodes(used);
    if (nodes.empty()) {
        return lengths;
    }
    std::vector<uint32_t> depth(nodes.size(), 0);
    for (size_t i = nodes.size(); i-- > used.size();) {
        depth[nodes[i].first] = depth[i] + 1;
        depth[nodes[i].second] = depth[i] + 1;
    }
    lengths.reserve(used.size());
    for (size_t k = 0; k < used.size(); ++k) {
        lengths.push_back({ used[k].symbol, depth[k] });
    }
    LimitCodeLengths(lengths, used);
    return lengths;
}

std::vector<HuffmanCode> CanonicalCodes(const CodeLengthList& lengths)
{
    std::vector<uint32_t> order(lengths.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(
        order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return lengths[a].length < lengths[b].length; });
    std::vector<HuffmanCode> codes(lengths.size());
    uint32_t code = 0;
    uint32_t previousLength = 0;
    bool first = true;
    for (uint32_t index : order) {
        const uint32_t length = lengths[index].length;
        assert(length <= kMaxHuffmanCodeLength);
        if (!first) {
            code = (code + 1) << (length - previousLength);
        }
        first = false;
        codes[index] = { code, length };
        previousLength = length;
    }
    return codes;
}

CodeLengthList CodeLengthsOf(const CanonicalCodeTables& tables, uint32_t table)
{
    const CanonicalTable& canonical = tables.tables[table];
    std::array<uint8_t, kHuffmanSymbolCount> lengthOf;
    const uint16_t* symbol = tables.symbols.data() + canonical.first;
    for (uint32_t length = 0; length <= kMaxHuffmanCodeLength; ++length) {
        for (uint32_t i = 0; i < canonical.lengthCounts[length]; ++i, ++symbol) {
            lengthOf[*symbol] = static_cast<uint8_t>(length);
        }
    }
    CodeLengthList list;
    list.reserve(canonical.size);
    for (uint32_t word = 0; word < canonical.present.size(); ++word) {
        for (uint64_t bits = canonical.present[word]; bits != 0; bits &= bits - 1) {
            const uint32_t value = word * 64 + uint32_t(std::countr_zero(bits));
            list.push_back({ value, lengthOf[value] });
        }
    }
    return list;
}

CanonicalCodeTables CanonicalTablesOf(std::span<const CodeLengthList> lists)
{
    CanonicalCodeTables tables;
    for (const CodeLengthList& list : lists) {
        CanonicalTable table;
        table.first = static_cast<uint32_t>(tables.symbols.size());
        table.size = static_cast<uint32_t>(list.size());
        for (const CodeLength& entry : list) {
            assert(entry.length <= kMaxHuffmanCodeLength && entry.symbol < kHuffmanSymbolCount);
            ++table.lengthCounts[entry.length];
            table.present[entry.symbol / 64] |= uint64_t(1) << (entry.symbol % 64);
        }
        // A counting sort by length keeps the ascending symbols of each length.
        std::array<uint32_t, kMaxHuffmanCodeLength + 1> next {};
        for (uint32_t length = 1; length <= kMaxHuffmanCodeLength; ++length) {
            next[length] = next[length - 1] + table.lengthCounts[length - 1];
        }
        tables.symbols.resize(tables.symbols.size() + list.size());
        for (const CodeLength& entry : list) {
            tables.symbols[table.first + next[entry.length]++] = static_cast<uint16_t>(entry.symbol);
        }
        tables.tables.push_back(table);
    }
    return tables;
}

std::vector<uint32_t> BuildDecodeTree(std::span<const CodeLengthList> tables, std::vector<uint32_t>& nodeCounts)
{
    const uint32_t tableCount = static_cast<uint32_t>(tables.size());
    std::vector<uint32_t> tree(tableCount, 0);
    nodeCounts.assign(tableCount, 0);
    std::vector<uint32_t> nodes;
    for (uint32_t t = 0; t < tableCount; ++t) {
        tree[t] = static_cast<uint32_t>(tree.size());
        const CodeLengthList& lengths = tables[t];
        if (lengths.empty()) {
            continue;
        }
        const std::vector<HuffmanCode> codes = CanonicalCodes(lengths);
        nodes.assign(2 * lengths.size() - 1, kUnusedNode);
        uint32_t used = 1;
        for (size_t i = 0; i < codes.size(); ++i) {
            // Lists from the encoder or from a validated blob form a complete prefix code and
            // fill the nodes exactly; the checks only keep any other list inside the array.
            uint32_t node = 0;
            bool placed = true;
            for (uint32_t bit = codes[i].length; bit-- > 0;) {
                if (nodes[node] == kUnusedNode) {
                    if (used + 2 > nodes.size()) {
                        placed = false;
                        break;
                    }
                    nodes[node] = 2 * used;
                    used += 2;
                } else if (IsLeaf(nodes[node])) {
                    placed = false;
                    break;
                }
                node = (nodes[node] >> 1) + ((codes[i].code >> bit) & 1u);
            }
            if (placed && nodes[node] == kUnusedNode) {
                nodes[node] = 2 * lengths[i].symbol + 1;
            }
        }
        // A node no code reached reads as symbol 0, so a decoder never sees a symbol above 4095.
        std::replace(nodes.begin(), nodes.begin() + used, kUnusedNode, 1u);
        tree.insert(tree.end(), nodes.begin(), nodes.begin() + used);
        nodeCounts[t] = used;
    }
    return tree;
}

std::vector<uint32_t> BuildLookupTables(
    const std::vector<uint32_t>& decodeTree, std::span<const uint32_t> nodeCounts, uint32_t tableCount)
{
    std::vector<uint32_t> lookup(size_t(tableCount) * kHuffmanLookupSize, 1u);
    for (uint32_t t = 0; t < tableCount; ++t) {
        uint32_t* entries = lookup.data() + size_t(t) * kHuffmanLookupSize;
        if (t >= nodeCounts.size() || nodeCounts[t] == 0) {
            continue; // every entry stays 1: symbol 0, no bits
        }
        const uint32_t* nodes = decodeTree.data() + decodeTree[t];
        const uint32_t root = nodes[0];
        if (IsLeaf(root)) {
            std::fill(entries, entries + kHuffmanLookupSize, (root >> 1) * 512 + 1);
            continue;
        }
        FillLookup(nodes, root >> 1, 1, 0, entries);
        FillLookup(nodes, (root >> 1) + 1, 1, 1, entries);
    }
    return lookup;
}

bool DecodeSymbol(const std::vector<uint32_t>& decodeTree, uint32_t table, uint32_t bits, uint32_t bitCount,
    uint32_t& node, uint32_t& steps, uint32_t& symbol)
{
    const uint32_t* nodes = decodeTree.data() + decodeTree[table];
    const uint32_t stepLimit = std::min(bitCount, kMaxHuffmanCodeLength - kHuffmanLookupBits);
    steps = 0;
    for (; steps < stepLimit; ++steps) {
        const uint32_t word = nodes[node];
        if (IsLeaf(word)) {
            symbol = word >> 1;
            return true;
        }
        node = (word >> 1) + ((bits >> (bitCount - 1 - steps)) & 1u);
    }
    const uint32_t word = nodes[node];
    if (IsLeaf(word)) {
        symbol = word >> 1;
        return true;
    }
    symbol = 0;
    return false;
}

} // namespace Orvalo::QRV::Encoding
