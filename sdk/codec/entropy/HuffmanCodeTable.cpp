// The code-table blob writer and its validating reader.
#include "codec/entropy/HuffmanCodeTable.h"

#include "codec/entropy/BitFieldWindow.h"
#include "codec/entropy/BitPacking.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <utility>

namespace Orvalo::QRV::Encoding {
namespace {

    // Appends fields most significant bit first after a reserved word 0.
    class FieldWriter {
    public:
        FieldWriter()
            : words_(1, 0)
        {
        }

        void Write(uint32_t value, uint32_t width)
        {
            if (width == 0) {
                return;
            }
            const uint32_t offset = static_cast<uint32_t>(bitCount_ % 32);
            if (offset == 0) {
                words_.push_back(0);
            }
            const uint32_t room = 32 - offset;
            if (width <= room) {
                words_.back() |= value << (room - width);
            } else {
                const uint32_t spill = width - room;
                words_.back() |= value >> spill;
                words_.push_back(value << (32 - spill));
            }
            bitCount_ += width;
        }

        HuffmanCodeTables Finish()
        {
            words_[0] = static_cast<uint32_t>(bitCount_);
            return std::move(words_);
        }

    private:
        std::vector<uint32_t> words_;
        uint64_t bitCount_ = 0;
    };

    // Reads fields of at most 15 bits from word 1 on; a field that does not end within the first
    // `limit` bits is refused. limit never exceeds the bits of the words after word 0, so no field
    // leaves the blob; the window may look one word ahead, which reads as zero past the end.
    class FieldReader {
    public:
        static constexpr uint32_t kMaxFieldBits = 15;

        FieldReader(std::span<const uint32_t> blob, uint64_t limit)
            : window_(blob, 1)
            , limit_(limit)
        {
        }

        bool Read(uint32_t width, uint32_t& value)
        {
            if (width > limit_ - position_) {
                return false;
            }
            value = ReadWithin(width);
            return true;
        }

        // True when `bits` more bits end within the limit.
        bool Holds(uint64_t bits) const { return bits <= limit_ - position_; }

        // A field Holds has vouched for; width 0 reads 0.
        uint32_t ReadWithin(uint32_t width)
        {
            uint32_t value = 0;
            ReadRun(1, width, [&value](uint32_t field) { value = field; });
            return value;
        }

        // `count` fields of `width` bits that Holds has vouched for, each handed to take().
        template <class Take> void ReadRun(uint32_t count, uint32_t width, Take&& take)
        {
            assert(width <= kMaxFieldBits);
            position_ += uint64_t(count) * width;
            window_.Run(count, width, take);
        }

        uint64_t Position() const { return position_; }

    private:
        BitFieldWindow<kMaxFieldBits> window_;
        uint64_t limit_;
        uint64_t position_ = 0;
    };

    // Reads one table, appending its symbols in the blob's order, which is the order of their
    // canonical codes. On failure `table` and the appended symbols are left unfinished.
    bool ReadTable(FieldReader& reader, bool mustBeEmpty, CanonicalTable& table, std::vector<uint16_t>& symbols)
    {
        uint32_t symbolCount = 0;
        if (!reader.Read(kCodeTableCountBits, symbolCount) || symbolCount > kHuffmanSymbolCount) {
            return false;
        }
        table.first = static_cast<uint32_t>(symbols.size());
        if (symbolCount == 0) {
            return true;
        }
        uint32_t longest = 0;
        uint32_t countWidth = 0;
        if (mustBeEmpty || !reader.Read(kCodeTableMaxLengthBits, longest) || longest > kMaxHuffmanCodeLength
            || !reader.Read(kCodeTableCountWidthBits, countWidth)) {
            return false;
        }
        uint64_t total = 0;
        uint64_t kraft = 0;
        for (uint32_t length = 0; length <= longest; ++length) {
            uint32_t& count = table.lengthCounts[length];
            if (!reader.Read(countWidth, count)) {
                return false;
            }
            total += count;
            kraft += uint64_t(count) << (kMaxHuffmanCodeLength - length);
        }
        // The code must be complete; a lone symbol of length 0 fills it alone.
        if (total != symbolCount || kraft != (uint64_t(1) << kMaxHuffmanCodeLength)) {
            return false;
        }
        table.size = symbolCount;
        symbols.resize(symbols.size() + symbolCount);
        uint16_t* out = symbols.data() + table.first;
        uint64_t* const present = table.present.data();
        for (uint32_t length = 0; length <= longest; ++length) {
            const uint32_t count = table.lengthCounts[length];
            if (count == 0) {
                continue;
            }
            uint32_t gapWidth = 0;
            if (!reader.Read(kCodeTableGapWidthBits, gapWidth) || !reader.Holds(uint64_t(count) * gapWidth)) {
                return false;
            }
            // The first gap is the symbol itself, each later one the distance to the previous
            // symbol less one: start one below zero. Symbols rise within a length, so only the
            // last can be the first out of range, and none wraps (at most 4096 gaps of 15 bits);
            // until it is checked, the bitset takes them modulo 4096.
            uint32_t symbol = ~0u;
            uint64_t repeated = 0;
            reader.ReadRun(count, gapWidth, [&](uint32_t gap) {
                symbol += 1 + gap;
                const uint64_t bit = uint64_t(1) << (symbol % 64);
                uint64_t& word = present[(symbol / 64) % (kHuffmanSymbolCount / 64)];
                repeated |= word & bit;
                word |= bit;
                *out++ = static_cast<uint16_t>(symbol);
            });
            if (symbol >= kHuffmanSymbolCount || repeated != 0) {
                return false;
            }
        }
        return true;
    }

} // namespace

HuffmanCodeTables WriteCodeTable(std::span<const CodeLengthList> tables, const std::set<uint32_t>& emptyTables)
{
    FieldWriter writer;
    for (uint32_t t = 0; t < tables.size(); ++t) {
        const CodeLengthList& list = tables[t];
        if (list.empty() || emptyTables.count(t) != 0) {
            writer.Write(0, kCodeTableCountBits);
            continue;
        }
        writer.Write(static_cast<uint32_t>(list.size()), kCodeTableCountBits);

        std::array<uint32_t, kMaxHuffmanCodeLength + 1> lengthCounts {};
        uint32_t longest = 0;
        for (const CodeLength& entry : list) {
            assert(entry.length <= kMaxHuffmanCodeLength && entry.symbol < kHuffmanSymbolCount);
            ++lengthCounts[entry.length];
            longest = std::max(longest, entry.length);
        }
        const uint32_t countWidth
            = BitWidth(*std::max_element(lengthCounts.begin(), lengthCounts.begin() + longest + 1));
        writer.Write(longest, kCodeTableMaxLengthBits);
        writer.Write(countWidth, kCodeTableCountWidthBits);
        for (uint32_t length = 0; length <= longest; ++length) {
            writer.Write(lengthCounts[length], countWidth);
        }

        // Each length's symbols, ascending, as gaps: the first symbol itself, then the distance
        // to the previous one less one.
        std::vector<uint32_t> gaps;
        for (uint32_t length = 0; length <= longest; ++length) {
            if (lengthCounts[length] == 0) {
                continue;
            }
            gaps.clear();
            uint32_t largestGap = 0;
            bool first = true;
            uint32_t previous = 0;
            for (const CodeLength& entry : list) {
                if (entry.length != length) {
                    continue;
                }
                const uint32_t gap = first ? entry.symbol : entry.symbol - previous - 1;
                gaps.push_back(gap);
                largestGap = std::max(largestGap, gap);
                previous = entry.symbol;
                first = false;
            }
            const uint32_t gapWidth = BitWidth(largestGap);
            writer.Write(gapWidth, kCodeTableGapWidthBits);
            for (uint32_t gap : gaps) {
                writer.Write(gap, gapWidth);
            }
        }
    }
    return writer.Finish();
}

bool ReadCanonicalCodeTables(std::span<const uint32_t> blob, uint32_t tableCount, const std::set<uint32_t>& mustBeEmpty,
    CanonicalCodeTables& tables)
{
    tables.tables.clear();
    tables.symbols.clear();
    if (blob.empty()) {
        tables.tables.resize(tableCount);
        return true;
    }
    // In 64 bits: a B near 2^32 must not wrap the expected word count to a small one.
    const uint64_t bitCount = blob[0];
    if (blob.size() != (bitCount + 31) / 32 + 1) {
        return false;
    }
    FieldReader reader(blob, bitCount);
    tables.tables.reserve(tableCount);
    for (uint32_t t = 0; t < tableCount; ++t) {
        // Read in place: a table is a few hundred bytes, mostly its symbol bitset.
        CanonicalTable& table = tables.tables.emplace_back();
        if (!ReadTable(reader, mustBeEmpty.count(t) != 0, table, tables.symbols)) {
            tables.tables.pop_back();
            return false;
        }
    }
    return reader.Position() == bitCount;
}

bool ReadCodeTable(std::span<const uint32_t> blob, uint32_t tableCount, const std::set<uint32_t>& mustBeEmpty,
    std::vector<CodeLengthList>& tables)
{
    CanonicalCodeTables canonical;
    const bool read = ReadCanonicalCodeTables(blob, tableCount, mustBeEmpty, canonical);
    tables.assign(tableCount, CodeLengthList());
    for (uint32_t t = 0; t < canonical.tables.size(); ++t) {
        tables[t] = CodeLengthsOf(canonical, t);
    }
    return read;
}

} // namespace Orvalo::QRV::Encoding
