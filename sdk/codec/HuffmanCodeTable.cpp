// The code-table blob writer and its validating reader.
#include "codec/HuffmanCodeTable.h"

#include "codec/BitPacking.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cassert>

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

    // Reads fields of at most 32 bits from word 1 on; a field that does not end within the first
    // `limit` bits is refused. limit never exceeds the bits of the words after word 0, so no read
    // leaves the blob.
    class FieldReader {
    public:
        FieldReader(std::span<const uint32_t> blob, uint64_t limit)
            : blob_(blob)
            , limit_(limit)
        {
        }

        bool Read(uint32_t width, uint32_t& value)
        {
            if (width > limit_ - position_) {
                return false;
            }
            value = 0;
            if (width == 0) {
                return true;
            }
            const size_t word = 1 + static_cast<size_t>(position_ / 32);
            const uint32_t offset = static_cast<uint32_t>(position_ % 32);
            const uint64_t window
                = (uint64_t(blob_[word]) << 32) | (offset + width > 32 ? uint64_t(blob_[word + 1]) : uint64_t(0));
            value = static_cast<uint32_t>((window >> (64 - offset - width)) & ((uint64_t(1) << width) - 1));
            position_ += width;
            return true;
        }

        uint64_t Position() const { return position_; }

    private:
        std::span<const uint32_t> blob_;
        uint64_t limit_;
        uint64_t position_ = 0;
    };

    bool ReadTable(FieldReader& reader, bool mustBeEmpty, CodeLengthList& list)
    {
        uint32_t symbolCount = 0;
        if (!reader.Read(kCodeTableCountBits, symbolCount) || symbolCount > kHuffmanSymbolCount) {
            return false;
        }
        if (symbolCount == 0) {
            return true;
        }
        uint32_t longest = 0;
        uint32_t countWidth = 0;
        if (mustBeEmpty || !reader.Read(kCodeTableMaxLengthBits, longest) || longest > kMaxHuffmanCodeLength
            || !reader.Read(kCodeTableCountWidthBits, countWidth)) {
            return false;
        }
        std::array<uint32_t, kMaxHuffmanCodeLength + 1> lengthCounts {};
        uint64_t total = 0;
        uint64_t kraft = 0;
        for (uint32_t length = 0; length <= longest; ++length) {
            if (!reader.Read(countWidth, lengthCounts[length])) {
                return false;
            }
            total += lengthCounts[length];
            kraft += uint64_t(lengthCounts[length]) << (kMaxHuffmanCodeLength - length);
        }
        // The code must be complete; a lone symbol of length 0 fills it alone.
        if (total != symbolCount || kraft != (uint64_t(1) << kMaxHuffmanCodeLength)) {
            return false;
        }
        std::array<uint8_t, kHuffmanSymbolCount> lengthOf {};
        std::bitset<kHuffmanSymbolCount> seen;
        for (uint32_t length = 0; length <= longest; ++length) {
            if (lengthCounts[length] == 0) {
                continue;
            }
            uint32_t gapWidth = 0;
            if (!reader.Read(kCodeTableGapWidthBits, gapWidth)) {
                return false;
            }
            uint64_t symbol = 0;
            for (uint32_t i = 0; i < lengthCounts[length]; ++i) {
                uint32_t gap = 0;
                if (!reader.Read(gapWidth, gap)) {
                    return false;
                }
                symbol = i == 0 ? gap : symbol + 1 + gap;
                if (symbol >= kHuffmanSymbolCount || seen[symbol]) {
                    return false;
                }
                seen[symbol] = true;
                lengthOf[symbol] = static_cast<uint8_t>(length);
            }
        }
        list.reserve(symbolCount);
        for (uint32_t symbol = 0; symbol < kHuffmanSymbolCount; ++symbol) {
            if (seen[symbol]) {
                list.push_back({ symbol, lengthOf[symbol] });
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

bool ReadCodeTable(std::span<const uint32_t> blob, uint32_t tableCount, const std::set<uint32_t>& mustBeEmpty,
    std::vector<CodeLengthList>& tables)
{
    tables.assign(tableCount, CodeLengthList());
    if (blob.empty()) {
        return true;
    }
    // In 64 bits: a B near 2^32 must not wrap the expected word count to a small one.
    const uint64_t bitCount = blob[0];
    if (blob.size() != (bitCount + 31) / 32 + 1) {
        return false;
    }
    FieldReader reader(blob, bitCount);
    for (uint32_t t = 0; t < tableCount; ++t) {
        if (!ReadTable(reader, mustBeEmpty.count(t) != 0, tables[t])) {
            return false;
        }
    }
    return reader.Position() == bitCount;
}

} // namespace Orvalo::QRV::Encoding
