// The code-table blob: hand-computed words, round trips and refusal of malformed blobs.
#include "codec/entropy/HuffmanCodeTable.h"
#include "HuffmanTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace Orvalo::QRV::Encoding;
using namespace Orvalo::QRV::Encoding::Testing;

// Pins down the bit layout of the code-table blob and checks that the reader refuses whatever
// breaks it. A Field is a value with its width in bits; BlobFromFields packs a list of them behind
// a bit count, which lets a test build blobs the writer would not produce. ReadExact then hands
// the blob to the reader from its own heap copy. The worked cases compare exact words, the
// malformed ones each break one rule, and the random test corrupts written blobs and decodes with
// whatever is still accepted.
struct Field {
    uint32_t value;
    uint32_t width;
};

// A blob from raw fields: word 0 the bit count (or a given one), the fields packed after it.
std::vector<uint32_t> BlobFromFields(const std::vector<Field>& fields, int64_t bitCountOverride = -1)
{
    std::vector<uint32_t> words;
    uint64_t position = 0;
    for (const Field& field : fields) {
        // AppendBits moves position on by the field's width, so after the loop it is the total bit
        // count.
        AppendBits(words, position, field.value, field.width);
    }
    // The count goes in last because it is known only after packing, which also lets the fields
    // start at bit 0 of their own words. The override is 64 bits wide so that -1 can mean "none"
    // while every 32-bit count stays usable.
    words.insert(words.begin(), bitCountOverride >= 0 ? uint32_t(bitCountOverride) : uint32_t(position));
    return words;
}

// Reads from an allocation of exactly the blob's size, so that AddressSanitizer sees any overread.
bool ReadExact(const std::vector<uint32_t>& blob, uint32_t tableCount, const std::set<uint32_t>& mustBeEmpty,
    std::vector<CodeLengthList>& tables)
{
    std::unique_ptr<uint32_t[]> copy(new uint32_t[blob.size() + (blob.empty() ? 1 : 0)]);
    std::copy(blob.begin(), blob.end(), copy.get());
    return ReadCodeTable(std::span<const uint32_t>(copy.get(), blob.size()), tableCount, mustBeEmpty, tables);
}

// (0, 1), (5, 1): fields 2 (13), 1 (5), 2 (4), 0 (2), 2 (2), 3 (4), 0 (3), 4 (3).
const std::vector<Field> kTwoSymbolFields
    = { { 2, 13 }, { 1, 5 }, { 2, 4 }, { 0, 2 }, { 2, 2 }, { 3, 4 }, { 0, 3 }, { 4, 3 } };

TEST(HuffmanCodeTable, WorkedBlobs)
{
    const CodeLengthList twoSymbols = { { 0, 1 }, { 5, 1 } };
    const std::vector<CodeLengthList> one = { twoSymbols };
    // The fields are the symbol count 2, the longest length 1, the width 2 of the per-length
    // counts, and the counts 0 and 2. Then, for length 1, come the symbol width 3, the first
    // symbol 0, and the gap to the next symbol less one: 5 - 0 - 1 = 4. That makes 36 bits, 0x24,
    // in two words.
    EXPECT_EQ(WriteCodeTable(one, {}), (std::vector<uint32_t> { 0x00000024, 0x0010488C, 0x40000000 }));
    EXPECT_EQ(BlobFromFields(kTwoSymbolFields), (std::vector<uint32_t> { 0x00000024, 0x0010488C, 0x40000000 }));

    const std::vector<CodeLengthList> seven = { { { 7, 0 } } };
    // A lone symbol has length 0: count 1 (13 bits), longest length 0 (5), count width 1 (4),
    // count 1 (1), symbol width 3 (4) and symbol 7 (3) make 30 bits, 0x1E.
    EXPECT_EQ(WriteCodeTable(seven, {}), (std::vector<uint32_t> { 0x0000001E, 0x0008067C }));

    // An empty table is just a 13-bit zero count, so two of them raise 36 bits to 62, 0x3E, and
    // the payload words stay the same.
    const std::vector<uint32_t> withEmpty = { 0x0000003E, 0x0010488C, 0x40000000 };
    const std::vector<CodeLengthList> threeEmpty = { twoSymbols, {}, {} };
    EXPECT_EQ(WriteCodeTable(threeEmpty, {}), withEmpty);
    const std::vector<CodeLengthList> threeWrittenEmpty = { twoSymbols, { { 7, 0 } }, twoSymbols };
    // Tables named in the set are written as empty even though their lists hold symbols.
    EXPECT_EQ(WriteCodeTable(threeWrittenEmpty, { 1, 2 }), withEmpty);

    EXPECT_EQ(WriteCodeTable({}, {}), (std::vector<uint32_t> { 0 }));
    const std::vector<CodeLengthList> emptyTable = { {} };
    EXPECT_EQ(WriteCodeTable(emptyTable, {}), (std::vector<uint32_t> { 13, 0 }));

    std::vector<CodeLengthList> read;
    ASSERT_TRUE(ReadExact(withEmpty, 3, { 1, 2 }, read));
    EXPECT_EQ(read, threeEmpty);
    ASSERT_TRUE(ReadExact({ 0x0000001E, 0x0008067C }, 1, {}, read));
    EXPECT_EQ(read, seven);
    // A lone symbol reads back and fills its lookup table.
    const DecodeTables tables = BuildTables(read);
    for (uint32_t i = 0; i < kHuffmanLookupSize; ++i) {
        // Every entry must give symbol 7, whatever the index bits are: 7 * 512 + 1 = 3585.
        ASSERT_EQ(tables.lookup[i], 7u * 512 + 1);
    }
}

TEST(HuffmanCodeTable, AcceptsEmptyBlobs)
{
    // The output starts with an entry in it, to show that reading replaces old contents.
    std::vector<CodeLengthList> read = { { { 1, 1 } } };
    EXPECT_TRUE(ReadExact({}, 2, { 0, 1 }, read));
    EXPECT_EQ(read, (std::vector<CodeLengthList>(2)));
    EXPECT_TRUE(ReadExact({ 0 }, 0, {}, read));
    EXPECT_TRUE(read.empty());
    // A blob without words reads as empty tables, but a stated bit count of 0 does not: three
    // tables need at least 3 * 13 bits.
    EXPECT_FALSE(ReadExact({ 0 }, 3, {}, read));
}

TEST(HuffmanCodeTable, RefusesMalformedBlobs)
{
    const std::vector<uint32_t> valid = BlobFromFields(kTwoSymbolFields);
    std::vector<uint32_t> extraWord = valid;
    extraWord.push_back(0);
    const std::vector<uint32_t> missingWord(valid.begin(), valid.end() - 1);
    std::vector<Field> leftOver = kTwoSymbolFields;
    // The count becomes 37 bits, which still fits two words, so the word count cannot give this
    // away; only the unread bit can.
    leftOver.push_back({ 0, 1 });

    struct Case {
        std::string name;
        std::vector<uint32_t> blob;
        uint32_t tableCount = 1;
        std::set<uint32_t> mustBeEmpty = {};
    };
    // Each case breaks one rule. 0xFFFFFFFF and 0xFFFFFFE1 would round up to 0 words in 32-bit
    // arithmetic and so match a blob with no payload. Two symbols with lengths 1 and 2 fill 1/2 +
    // 1/4 of the code space, three of length 1 fill 3/2. Symbol 4096 arises from the gap coding,
    // 4095 + 1 + 0, although both fields fit 12 bits. A count of 35 bits still means two words but
    // cuts the last field short.
    const std::vector<Case> cases = {
        { "extra word", extraWord },
        { "missing word", missingWord },
        { "bit count wraps the word count in 32 bits", { 0xFFFFFFFFu } },
        { "bit count near 2^32", { 0xFFFFFFE1u } },
        { "count 4097", BlobFromFields({ { 4097, 13 } }) },
        { "length 15", BlobFromFields({ { 2, 13 }, { 15, 5 }, { 2, 4 } }) },
        { "counts do not add up",
            BlobFromFields({ { 2, 13 }, { 1, 5 }, { 2, 4 }, { 0, 2 }, { 1, 2 }, { 0, 4 }, { 0, 0 } }) },
        { "counts wide and large",
            BlobFromFields({ { 2, 13 }, { 1, 5 }, { 15, 4 }, { 0x7FFF, 15 }, { 0x7FFF, 15 }, { 0, 4 } }) },
        { "incomplete code",
            BlobFromFields({ { 2, 13 }, { 2, 5 }, { 1, 4 }, { 0, 1 }, { 1, 1 }, { 1, 1 }, { 1, 4 }, { 0, 1 }, { 1, 4 },
                { 1, 1 } }) },
        { "over-full code",
            BlobFromFields(
                { { 3, 13 }, { 1, 5 }, { 2, 4 }, { 0, 2 }, { 3, 2 }, { 2, 4 }, { 0, 2 }, { 0, 2 }, { 0, 2 } }) },
        { "two symbols of length 0",
            BlobFromFields({ { 2, 13 }, { 0, 5 }, { 2, 4 }, { 2, 2 }, { 1, 4 }, { 0, 1 }, { 0, 1 } }) },
        { "repeated symbol",
            BlobFromFields({ { 3, 13 }, { 2, 5 }, { 2, 4 }, { 0, 2 }, { 1, 2 }, { 2, 2 }, { 2, 4 }, { 3, 2 }, { 2, 4 },
                { 3, 2 }, { 0, 2 } }) },
        { "symbol 4096",
            BlobFromFields({ { 2, 13 }, { 1, 5 }, { 2, 4 }, { 0, 2 }, { 2, 2 }, { 12, 4 }, { 4095, 12 }, { 0, 12 } }) },
        { "non-empty table that must be empty", valid, 1, { 0 } },
        { "bits left over", BlobFromFields(leftOver) },
        { "bits missing", BlobFromFields(kTwoSymbolFields, 35) },
        { "second table missing", valid, 2 },
        { "no tables but bits", valid, 0 },
    };
    for (const Case& c : cases) {
        std::vector<CodeLengthList> read;
        EXPECT_FALSE(ReadExact(c.blob, c.tableCount, c.mustBeEmpty, read)) << c.name;
    }
    std::vector<CodeLengthList> read;
    // An index past the last table in the must-be-empty set has no effect.
    EXPECT_TRUE(ReadExact(valid, 1, { 1 }, read));

    // Every prefix of a valid blob is refused (the empty one reads as empty tables).
    const std::vector<CodeLengthList> lists
        = { { { 0, 1 }, { 5, 1 } }, { { 7, 0 } }, {}, { { 1, 2 }, { 2, 2 }, { 3, 1 } } };
    const HuffmanCodeTables blob = WriteCodeTable(lists, {});
    ASSERT_TRUE(ReadExact(blob, 4, { 2 }, read));
    EXPECT_EQ(read, lists);
    // Word 0 keeps the full bit count, so each shortened blob has fewer words than it announces.
    for (size_t size = 1; size < blob.size(); ++size) {
        EXPECT_FALSE(ReadExact(std::vector<uint32_t>(blob.begin(), blob.begin() + size), 4, {}, read)) << size;
    }
}

// Random corruptions of valid blobs never read out of bounds, and whatever is accepted is a
// usable set of complete codes.
TEST(HuffmanCodeTable, RandomCorruptions)
{
    std::mt19937 random(7);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        const uint32_t tableCount = 1 + random() % 6;
        std::vector<CodeLengthList> lists(tableCount);
        for (CodeLengthList& list : lists) {
            std::vector<SymbolCount> pairs;
            const uint32_t used = random() % 4 == 0 ? 0 : 1 + random() % 40;
            uint32_t symbol = random() % 64;
            for (uint32_t i = 0; i < used && symbol < kHuffmanSymbolCount; ++i) {
                // Counts run from 1 to 2^19 and are never zero; the random exponent spreads them
                // widely, which gives both short and long codes.
                pairs.push_back({ symbol, uint32_t(1 + random() % (1u << (random() % 20))) });
                symbol += 1 + random() % 100;
            }
            list = HuffmanCodeLengths(pairs);
        }
        std::vector<uint32_t> blob = WriteCodeTable(lists, {});
        switch (random() % 5) {
        case 0:
            // Picks a bit count from 0 to a little beyond what the blob can hold, so near misses
            // are common.
            blob[0] = random() % (32 * uint32_t(blob.size()) + 64);
            break;
        case 1:
            // The new size runs from 0 to one word more than before; it may equal the old one, and
            // a grown blob ends in a random word.
            blob.resize(random() % (blob.size() + 2), random());
            break;
        default:
            for (uint32_t flips = 1 + random() % 3; flips-- > 0;) {
                // Starts at 1 to leave the bit count alone. For a one-word blob the modulus falls
                // back to 1, the index becomes 1, and the check below skips it.
                const size_t word = 1 + random() % (blob.size() > 1 ? blob.size() - 1 : 1);
                if (word < blob.size())
                    blob[word] ^= 1u << (random() % 32);
            }
            break;
        }
        // One time in eight the reader is asked for an unrelated table count from 0 to 7, which
        // may be zero or not match the blob.
        const uint32_t readCount = random() % 8 == 0 ? random() % 8 : tableCount;
        std::set<uint32_t> mustBeEmpty;
        if (random() % 4 == 0)
            mustBeEmpty.insert(random() % 8);
        std::vector<CodeLengthList> read;
        // Refusal is a valid outcome for a corrupted blob. Accepted ones must pass the checks
        // below, since a flip may yield another well-formed table.
        if (!ReadExact(blob, readCount, mustBeEmpty, read)) {
            continue;
        }
        ++accepted;
        ASSERT_EQ(read.size(), readCount);
        for (uint32_t t = 0; t < readCount; ++t) {
            if (mustBeEmpty.count(t)) {
                ASSERT_TRUE(read[t].empty());
            }
            ExpectCompleteLimitedCode(read[t]);
            for (const CodeLength& entry : read[t])
                ASSERT_LT(entry.symbol, kHuffmanSymbolCount);
        }
        // The tables are built only after the lists have been checked.
        const DecodeTables tables = BuildTables(read);
        for (uint32_t t = 0; t < readCount; ++t) {
            const std::vector<HuffmanCode> codes = CanonicalCodes(read[t]);
            for (size_t i = 0; i < codes.size(); ++i) {
                std::vector<uint32_t> words;
                uint64_t position = 0;
                AppendBits(words, position, codes[i].code, codes[i].length);
                uint64_t consumed = 0;
                // Each code is packed alone from bit 0 and must decode to its own symbol; this
                // relies on codes[i] belonging to entry i of the list.
                ASSERT_EQ(DecodeOne(tables, t, words, consumed), read[t][i].symbol);
            }
        }
    }
    // Without this the test would pass with every blob refused and none of the checks above run.
    EXPECT_GT(accepted, 0);
}

} // namespace
