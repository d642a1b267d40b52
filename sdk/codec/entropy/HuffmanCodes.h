// Canonical Huffman codes over 12-bit symbols, limited to 14 bits, with the decode tree and the
// 12-bit lookup tables that decode them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Orvalo::QRV::Encoding {

constexpr uint32_t kHuffmanSymbolCount = 4096; // 12-bit symbols
constexpr uint32_t kMaxHuffmanCodeLength = 14;
constexpr uint32_t kHuffmanLookupBits = 12;
constexpr uint32_t kHuffmanLookupSize = 1u << kHuffmanLookupBits;

struct SymbolCount {
    uint32_t symbol;
    uint32_t count;
};

struct CodeLength {
    uint32_t symbol;
    uint32_t length;
    friend bool operator==(const CodeLength&, const CodeLength&) = default;
};

// One entry per coded symbol, in ascending symbol order. A lone symbol has length 0.
using CodeLengthList = std::vector<CodeLength>;

// The tables of a set in the order their canonical codes are handed out, which is also the order
// a code-table blob stores them: per table the number of codes of each length, and its symbols
// by length, ascending within one length. A table is empty, one symbol of length 0, or a
// complete code (Kraft sum exactly 2^14) of distinct symbols below 4096.
struct CanonicalTable {
    std::array<uint32_t, kMaxHuffmanCodeLength + 1> lengthCounts {};
    uint32_t first = 0; // its first symbol in CanonicalCodeTables::symbols
    uint32_t size = 0; // its symbol count
    // Its symbols as a bitset, bit s % 64 of word s / 64, for walks in symbol order.
    std::array<uint64_t, kHuffmanSymbolCount / 64> present {};
};

struct CanonicalCodeTables {
    std::vector<CanonicalTable> tables;
    std::vector<uint16_t> symbols;
};

struct HuffmanCode {
    uint32_t code;
    uint32_t length;
    friend bool operator==(const HuffmanCode&, const HuffmanCode&) = default;
};

// Encoder-side tree node; the children of a node are owned by it, so dropping the root frees
// the tree.
struct HuffmanNode {
    bool leaf = false;
    uint32_t symbol = 0;
    uint64_t count = 0;
    std::unique_ptr<HuffmanNode> first;
    std::unique_ptr<HuffmanNode> second;
};

// Builds the tree of the pairs with a count above 0 (ascending symbols) on a binary min-heap
// whose push and pop fix the shape of ties; null when no pair has a count.
std::unique_ptr<HuffmanNode> BuildHuffmanTree(std::span<const SymbolCount> counts);

// Writes (path bits, depth) of every leaf at its symbol; first child 0, second child 1. Only
// the depths are used further: path bits of leaves deeper than 32 keep their low 32 bits.
void AssignTreeCodes(const HuffmanNode& root, std::span<HuffmanCode> codes);

// Rewrites the lengths so that none exceeds 14 and the code stays complete. counts holds the
// (symbol, count) pair of every list entry, in list order.
void LimitCodeLengths(CodeLengthList& lengths, std::span<const SymbolCount> counts);

// The code-length list of a table from its (symbol, count) pairs: tree, depths, length limit.
CodeLengthList HuffmanCodeLengths(std::span<const SymbolCount> counts);

// Canonical codes (shorter first, ascending symbol within a length), in list order.
std::vector<HuffmanCode> CanonicalCodes(const CodeLengthList& lengths);

// The list of table `table` of canonical tables, in ascending symbol order.
CodeLengthList CodeLengthsOf(const CanonicalCodeTables& tables, uint32_t table);
// Canonical tables of lists; each list must be empty, a lone symbol of length 0 or a complete
// code of distinct symbols.
CanonicalCodeTables CanonicalTablesOf(std::span<const CodeLengthList> lists);

// Decode tree of all tables: word t holds the index where table t's nodes begin; a node word is
// 2 * symbol + 1 for a leaf, or 2 * k for an inner node with children k and k + 1 (bits 0 and 1,
// relative to the table's first node). nodeCounts receives each table's node count.
std::vector<uint32_t> BuildDecodeTree(std::span<const CodeLengthList> tables, std::vector<uint32_t>& nodeCounts);

// 4096 entries per table indexed by the next 12 stream bits: an odd entry is
// symbol << 9 | length << 1 | 1, an even entry 2 * k for the inner node k that the 12 bits
// reach when the code is longer.
std::vector<uint32_t> BuildLookupTables(
    const std::vector<uint32_t>& decodeTree, std::span<const uint32_t> nodeCounts, uint32_t tableCount);

// Continues a decode past the lookup table from inner node `node` (relative to the table's
// first node) with up to bitCount (at most 2) further bits, first bit in the high position.
// steps receives the bits taken; true with the symbol when a leaf was reached, else symbol 0.
bool DecodeSymbol(const std::vector<uint32_t>& decodeTree, uint32_t table, uint32_t bits, uint32_t bitCount,
    uint32_t& node, uint32_t& steps, uint32_t& symbol);

} // namespace Orvalo::QRV::Encoding
