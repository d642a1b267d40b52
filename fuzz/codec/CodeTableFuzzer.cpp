// The code-table blob reader, then what a decoder builds from the tables it accepts:
// the decode tree and the lookup tables, which must decode every code to its symbol, and
// which the file reader's build straight from the canonical tables must match exactly.
//
// Input: byte 0 picks the table count (1 + low 3 bits), byte 1 the tables that must be
// empty (bit t for table t), bytes 2 and 3 are ignored, the rest is the blob's words.
#include "../support/FuzzTarget.h"

#include "codec/entropy/CanonicalDecodeTables.h"
#include "codec/entropy/HuffmanCodeTable.h"
#include "codec/entropy/HuffmanCodes.h"
#include "codec/entropy/SymbolLookup.h"

#include <set>

using namespace Orvalo::QRV::Encoding;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr size_t kParameterBytes = 4;

// Every code of every accepted table must come back through the lookup table (and the
// tree walk past 12 bits) as its own symbol and length.
void CheckDecoding(const std::vector<CodeLengthList>& tables)
{
    std::vector<uint32_t> nodeCounts;
    const std::vector<uint32_t> tree = BuildDecodeTree(tables, nodeCounts);
    const uint32_t tableCount = uint32_t(tables.size());
    const std::vector<uint32_t> lookup = BuildLookupTables(tree, nodeCounts, tableCount);
    for (uint32_t t = 0; t < tableCount; ++t) {
        const std::vector<HuffmanCode> codes = CanonicalCodes(tables[t]);
        for (size_t i = 0; i < codes.size(); ++i) {
            const uint32_t symbol = tables[t][i].symbol;
            const HuffmanCode code = codes[i];
            if (code.length <= kHuffmanLookupBits) {
                const uint32_t entry
                    = lookup[t * kHuffmanLookupSize + (code.code << (kHuffmanLookupBits - code.length))];
                ORVALO_QRV_FUZZ_CHECK((entry & 1) == 1);
                ORVALO_QRV_FUZZ_CHECK(entry >> 9 == symbol && ((entry >> 1) & 0xFF) == code.length);
                continue;
            }
            const uint32_t extraBits = code.length - kHuffmanLookupBits;
            const uint32_t entry = lookup[t * kHuffmanLookupSize + (code.code >> extraBits)];
            ORVALO_QRV_FUZZ_CHECK((entry & 1) == 0);
            uint32_t node = entry >> 1;
            uint32_t steps = 0;
            uint32_t decoded = 0;
            const bool found
                = DecodeSymbol(tree, t, code.code & ((1u << extraBits) - 1), extraBits, node, steps, decoded);
            ORVALO_QRV_FUZZ_CHECK(found && decoded == symbol);
        }
    }
}

// The decode tables built straight from the canonical tables are those built from the lists.
void CheckCanonicalBuild(const std::vector<CodeLengthList>& tables, const CanonicalCodeTables& canonical)
{
    const uint32_t tableCount = uint32_t(tables.size());
    std::vector<uint32_t> nodeCounts;
    const std::vector<uint32_t> tree = BuildDecodeTree(tables, nodeCounts);
    const std::vector<uint32_t> lookup = BuildLookupTables(tree, nodeCounts, tableCount);
    std::vector<uint32_t> canonicalTree;
    std::vector<uint32_t> canonicalCounts;
    std::vector<uint32_t> canonicalLookup;
    BuildCanonicalDecodeTables(canonical, canonicalTree, canonicalCounts, canonicalLookup);
    ORVALO_QRV_FUZZ_CHECK(canonicalTree == tree && canonicalCounts == nodeCounts && canonicalLookup == lookup);
    ORVALO_QRV_FUZZ_CHECK(SymbolLookup(canonical, tableCount) == SymbolLookup(lookup, tree, nodeCounts, tableCount));
    for (uint32_t t = 0; t < tableCount; ++t)
        ORVALO_QRV_FUZZ_CHECK(CodeLengthsOf(canonical, t) == tables[t]);
}

std::vector<SymbolCount> Histogram(uint32_t symbolCount, uint32_t firstSymbol, uint32_t step, bool fibonacci)
{
    std::vector<SymbolCount> counts;
    uint64_t a = 1;
    uint64_t b = 1;
    for (uint32_t i = 0; i < symbolCount; ++i) {
        counts.push_back({ firstSymbol + i * step, fibonacci ? uint32_t(a) : 1 + (i * 7919u) % 97u });
        const uint64_t next = a + b;
        a = b;
        b = next;
    }
    return counts;
}

FuzzSeed Seed(std::string name, const std::vector<CodeLengthList>& tables, uint8_t mustBeEmptyMask)
{
    std::set<uint32_t> mustBeEmpty;
    for (uint32_t t = 0; t < 8; ++t)
        if ((mustBeEmptyMask >> t) & 1)
            mustBeEmpty.insert(t);
    FuzzSeed seed { std::move(name), { uint8_t(tables.size() - 1), mustBeEmptyMask, 0, 0 } };
    AppendWords(WriteCodeTable(tables, mustBeEmpty), seed.bytes);
    return seed;
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    const CodeLengthList skewed = HuffmanCodeLengths(Histogram(20, 3, 5, false));
    const CodeLengthList lone = HuffmanCodeLengths(Histogram(1, 4095, 1, false));
    const CodeLengthList deep = HuffmanCodeLengths(Histogram(30, 100, 1, true)); // reaches the 14-bit limit
    const CodeLengthList wide = HuffmanCodeLengths(Histogram(4096, 0, 1, false));
    return {
        Seed("two_tables", { skewed, lone }, 0),
        Seed("empty_table_required", { skewed, {}, deep, lone }, 0x2),
        Seed("deep_codes", { deep }, 0),
        Seed("all_symbols", { wide, skewed }, 0),
        { "empty_blob", { 2, 0, 0, 0 } },
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kParameterBytes)
        return 0;
    const uint32_t tableCount = 1 + (data[0] & 7u);
    std::set<uint32_t> mustBeEmpty;
    for (uint32_t t = 0; t < tableCount; ++t)
        if ((data[1] >> t) & 1)
            mustBeEmpty.insert(t);
    const std::vector<uint32_t> blob = LoadWords(data + kParameterBytes, size - kParameterBytes);

    std::vector<CodeLengthList> tables;
    CanonicalCodeTables canonical;
    const bool accepted = ReadCodeTable(blob, tableCount, mustBeEmpty, tables);
    ORVALO_QRV_FUZZ_CHECK(ReadCanonicalCodeTables(blob, tableCount, mustBeEmpty, canonical) == accepted);
    if (!accepted)
        return 0;

    ORVALO_QRV_FUZZ_CHECK(tables.size() == tableCount);
    for (uint32_t t = 0; t < tableCount; ++t) {
        ORVALO_QRV_FUZZ_CHECK(tables[t].empty() || mustBeEmpty.count(t) == 0);
        for (size_t i = 0; i < tables[t].size(); ++i) {
            ORVALO_QRV_FUZZ_CHECK(tables[t][i].symbol < kHuffmanSymbolCount);
            ORVALO_QRV_FUZZ_CHECK(tables[t][i].length <= kMaxHuffmanCodeLength);
            ORVALO_QRV_FUZZ_CHECK(i == 0 || tables[t][i - 1].symbol < tables[t][i].symbol);
        }
    }
    // What the writer makes of the accepted tables reads back to the same tables.
    std::vector<CodeLengthList> again;
    ORVALO_QRV_FUZZ_CHECK(ReadCodeTable(WriteCodeTable(tables, {}), tableCount, mustBeEmpty, again));
    ORVALO_QRV_FUZZ_CHECK(again == tables);
    CheckDecoding(tables);
    CheckCanonicalBuild(tables, canonical);
    return 0;
}
