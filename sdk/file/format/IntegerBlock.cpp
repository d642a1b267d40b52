// Integer block codec: raw or column-packed tables of u32 rows. Each column is
// coded plain or as an exclusive-or chain, in groups of 8 rows whose width is
// chosen by bit cost, with an escape to 32 bits for values that do not fit.
#include "file/format/IntegerBlock.h"

#include "codec/entropy/BitPacking.h"
#include "file/io/LittleEndian.h"

#include <algorithm>
#include <cassert>

namespace Orvalo::QRV::Encoding {

namespace {

    // Rows per width group and bits per stored width; both fixed by the file format.
    constexpr uint64_t kGroupRows = 8;
    constexpr int32_t kGroupWidthBits = 6;
    constexpr uint32_t kPredictorMask = 0xFF;
    constexpr uint32_t kPredictorCount = 4;

    uint64_t CeilDiv(uint64_t value, uint64_t divisor) { return value / divisor + (value % divisor != 0 ? 1 : 0); }

    // Words taken by the column flags and the group widths, the part of a packed
    // body that does not depend on the values. False when the count overflows.
    bool PackedPrefixWords(uint64_t rowCount, uint64_t columnCount, uint64_t& flagWords, uint64_t& widthWords)
    {
        uint64_t groupCount = CeilDiv(rowCount, kGroupRows);
        uint64_t widthCount = 0;
        uint64_t widthBits = 0;
        if (__builtin_mul_overflow(columnCount, groupCount, &widthCount)
            || __builtin_mul_overflow(widthCount, uint64_t(kGroupWidthBits), &widthBits))
            return false;
        flagWords = CeilDiv(columnCount, 32);
        widthWords = CeilDiv(widthBits, 32);
        return true;
    }

    // Values below 2^width - 1 fit; the all-ones field announces a 32-bit value.
    bool NeedsEscape(uint32_t value, uint32_t width) { return value >= (uint32_t(1) << width) - 1; }

    struct GroupWidth {
        uint32_t width = 0;
        uint64_t bits = 0;
    };

    // Cheapest width for one group. Only widths up to the group's own bit width
    // are tried, so the largest value may end up escaped; ties keep the earlier,
    // which the stored files depend on.
    GroupWidth ChooseGroupWidth(const uint32_t* values, uint64_t count)
    {
        uint32_t all = 0;
        for (uint64_t i = 0; i < count; ++i)
            all |= values[i];
        uint32_t maxWidth = BitWidth(all);
        GroupWidth best;
        if (maxWidth != 0)
            best = { 32, 32 * count };
        for (uint32_t width = 1; width <= maxWidth && width <= 31; ++width) {
            uint64_t escapes = 0;
            for (uint64_t i = 0; i < count; ++i)
                escapes += NeedsEscape(values[i], width) ? 1 : 0;
            uint64_t bits = width * count + 32 * escapes;
            if (bits < best.bits)
                best = { width, bits };
        }
        return best;
    }

    struct ColumnCandidate {
        std::vector<uint32_t> values;
        std::vector<uint32_t> widths;
        uint64_t bits = 0;
    };

    void ChooseColumnWidths(ColumnCandidate& candidate, uint64_t groupCount)
    {
        uint64_t rowCount = candidate.values.size();
        candidate.widths.resize(groupCount);
        candidate.bits = 0;
        for (uint64_t g = 0; g < groupCount; ++g) {
            uint64_t first = g * kGroupRows;
            uint64_t count = std::min(kGroupRows, rowCount - first);
            GroupWidth choice = ChooseGroupWidth(candidate.values.data() + first, count);
            candidate.widths[g] = choice.width;
            candidate.bits += choice.bits;
        }
    }

    // Most-significant-bit-first writer into words sized and zeroed in advance.
    class BitWriter {
    public:
        explicit BitWriter(uint32_t* words)
            : words_(words)
        {
        }

        // width 1 to 32; the value must be below 2^width.
        void Put(uint32_t value, uint32_t width)
        {
            uint64_t index = position_ >> 5;
            int32_t shift = 32 - int32_t(position_ & 31) - int32_t(width);
            if (shift >= 0) {
                words_[index] |= value << shift;
            } else {
                words_[index] |= value >> -shift;
                words_[index + 1] |= value << (32 + shift);
            }
            position_ += width;
        }

    private:
        uint32_t* words_;
        uint64_t position_ = 0;
    };

    // Most-significant-bit-first reader that refuses to read past its words.
    class BitReader {
    public:
        explicit BitReader(std::span<const uint32_t> words)
            : words_(words)
            , totalBits_(uint64_t(words.size()) * 32)
        {
        }

        // width 1 to 32.
        bool Get(uint32_t width, uint32_t& value)
        {
            if (width > totalBits_ - position_)
                return false;
            uint64_t index = position_ >> 5;
            uint64_t window = uint64_t(words_[index]) << 32;
            if (index + 1 < words_.size())
                window |= words_[index + 1];
            uint32_t shift = 64 - uint32_t(position_ & 31) - width;
            value = uint32_t((window >> shift) & ((uint64_t(1) << width) - 1));
            position_ += width;
            return true;
        }

        uint64_t position() const { return position_; }

    private:
        std::span<const uint32_t> words_;
        uint64_t totalBits_;
        uint64_t position_ = 0;
    };

} // namespace

std::vector<uint32_t> PackIntegerColumns(const std::vector<uint32_t>& values, uint64_t rowCount, uint64_t columnCount)
{
    assert(values.size() == rowCount * columnCount);
    uint64_t groupCount = CeilDiv(rowCount, kGroupRows);
    std::vector<uint32_t> flags(columnCount, 0);
    std::vector<uint32_t> widths(columnCount * groupCount, 0);
    std::vector<uint32_t> coded(rowCount * columnCount);
    uint64_t totalBits = 0;

    ColumnCandidate plain;
    ColumnCandidate chain;
    plain.values.resize(rowCount);
    chain.values.resize(rowCount);
    for (uint64_t c = 0; c < columnCount; ++c) {
        for (uint64_t r = 0; r < rowCount; ++r) {
            plain.values[r] = values[r * columnCount + c];
            chain.values[r] = r == 0 ? plain.values[r] : plain.values[r] ^ plain.values[r - 1];
        }
        ChooseColumnWidths(plain, groupCount);
        ChooseColumnWidths(chain, groupCount);
        // The chain must win strictly: on a tie the column stays plain.
        const ColumnCandidate& chosen = chain.bits < plain.bits ? chain : plain;
        flags[c] = &chosen == &chain ? 1 : 0;
        std::copy(chosen.widths.begin(), chosen.widths.end(), widths.begin() + c * groupCount);
        std::copy(chosen.values.begin(), chosen.values.end(), coded.begin() + c * rowCount);
        totalBits += chosen.bits;
    }

    std::vector<uint32_t> words = PackBits(flags, 1);
    std::vector<uint32_t> widthWords = PackBits(widths, kGroupWidthBits);
    words.insert(words.end(), widthWords.begin(), widthWords.end());
    uint64_t valueStart = words.size();
    words.resize(valueStart + CeilDiv(totalBits, 32), 0);

    BitWriter writer(words.data() + valueStart);
    for (uint64_t c = 0; c < columnCount; ++c) {
        for (uint64_t r = 0; r < rowCount; ++r) {
            uint32_t width = widths[c * groupCount + r / kGroupRows];
            uint32_t value = coded[c * rowCount + r];
            if (width == 0)
                continue;
            if (width < 32 && NeedsEscape(value, width)) {
                writer.Put((uint32_t(1) << width) - 1, width);
                writer.Put(value, 32);
            } else {
                writer.Put(value, width);
            }
        }
    }
    return words;
}

bool UnpackIntegerColumns(
    std::span<const uint32_t> words, uint64_t rowCount, uint64_t columnCount, std::vector<uint32_t>& values)
{
    uint64_t valueCount = 0;
    if (__builtin_mul_overflow(rowCount, columnCount, &valueCount) || values.size() != valueCount)
        return false;
    uint64_t flagWords = 0;
    uint64_t widthWords = 0;
    if (!PackedPrefixWords(rowCount, columnCount, flagWords, widthWords))
        return false;
    // Compared one run at a time so the sum cannot wrap.
    if (flagWords > words.size() || widthWords > words.size() - flagWords)
        return false;

    uint64_t groupCount = CeilDiv(rowCount, kGroupRows);
    std::vector<uint32_t> flags
        = UnpackBits(std::vector<uint32_t>(words.begin(), words.begin() + flagWords), 1, columnCount);
    std::vector<uint32_t> widths
        = UnpackBits(std::vector<uint32_t>(words.begin() + flagWords, words.begin() + flagWords + widthWords),
            kGroupWidthBits, columnCount * groupCount);
    for (uint32_t width : widths)
        if (width > 32)
            return false;

    std::span<const uint32_t> valueWords = words.subspan(flagWords + widthWords);
    BitReader reader(valueWords);
    for (uint64_t c = 0; c < columnCount; ++c) {
        bool chained = flags[c] != 0;
        uint32_t previous = 0;
        for (uint64_t r = 0; r < rowCount; ++r) {
            uint32_t width = widths[c * groupCount + r / kGroupRows];
            uint32_t value = 0;
            if (width != 0) {
                if (!reader.Get(width, value))
                    return false;
                if (width < 32 && value == (uint32_t(1) << width) - 1 && !reader.Get(32, value))
                    return false;
            }
            if (chained)
                value ^= previous;
            previous = value;
            values[r * columnCount + c] = value;
        }
    }
    return valueWords.size() == CeilDiv(reader.position(), 32);
}

std::vector<uint8_t> EncodeIntegerBlock(uint8_t predictor, const std::vector<uint32_t>& values, uint64_t rowWords)
{
    uint64_t rowCount = rowWords == 0 ? 0 : values.size() / rowWords;
    assert(predictor < kPredictorCount);
    assert(rowCount * rowWords == values.size());
    assert(rowCount <= UINT32_MAX && rowWords <= UINT32_MAX / 4);

    std::vector<uint32_t> packed = PackIntegerColumns(values, rowCount, rowWords);
    bool usePacked = packed.size() < values.size();
    const std::vector<uint32_t>& body = usePacked ? packed : values;

    std::vector<uint8_t> block(kIntegerBlockHeaderBytes + body.size() * 4);
    StoreU32LE(block.data(), uint32_t(rowCount));
    StoreU32LE(block.data() + 4, uint32_t(rowWords * 4));
    StoreU32LE(block.data() + 8, uint32_t(predictor) | (usePacked ? kIntegerBlockPackedFlag : 0));
    for (size_t i = 0; i < body.size(); ++i)
        StoreU32LE(block.data() + kIntegerBlockHeaderBytes + i * 4, body[i]);
    return block;
}

bool DecodeIntegerBlock(std::span<const uint8_t> block, uint64_t rowCount, uint64_t rowWords, uint8_t& predictor,
    std::vector<uint32_t>& values)
{
    if (block.size() < kIntegerBlockHeaderBytes)
        return false;
    uint32_t storedRows = LoadU32LE(block.data());
    uint32_t rowBytes = LoadU32LE(block.data() + 4);
    uint32_t flags = LoadU32LE(block.data() + 8);
    if (storedRows != rowCount || rowBytes % 4 != 0 || rowBytes / 4 != rowWords)
        return false;
    if ((flags & kPredictorMask) >= kPredictorCount || ((flags >> 8) & 0xFF) > 1 || (flags >> 16) != 0)
        return false;

    // Both factors come from 32-bit fields (rowWords below 2^30), so neither product wraps.
    uint64_t valueCount = rowCount * rowWords;
    uint64_t rawBytes = valueCount * 4;
    uint64_t bodyBytes = block.size() - kIntegerBlockHeaderBytes;
    const uint8_t* body = block.data() + kIntegerBlockHeaderBytes;
    predictor = uint8_t(flags & kPredictorMask);

    if ((flags & kIntegerBlockPackedFlag) == 0) {
        if (bodyBytes != rawBytes)
            return false;
        values.resize(valueCount);
        for (uint64_t i = 0; i < valueCount; ++i)
            values[i] = LoadU32LE(body + i * 4);
        return true;
    }

    // A packed body is only ever written when it is strictly shorter than the
    // raw values, which also rules out packed blocks without rows.
    if (bodyBytes >= rawBytes || bodyBytes % 4 != 0)
        return false;
    uint64_t bodyWords = bodyBytes / 4;
    // The flags and widths grow with the table, so requiring them to be present
    // bounds the output allocation by a small multiple of the body size.
    uint64_t flagWords = 0;
    uint64_t widthWords = 0;
    if (!PackedPrefixWords(rowCount, rowWords, flagWords, widthWords) || flagWords + widthWords > bodyWords)
        return false;
    std::vector<uint32_t> words(bodyWords);
    for (uint64_t i = 0; i < bodyWords; ++i)
        words[i] = LoadU32LE(body + i * 4);
    values.assign(valueCount, 0);
    return UnpackIntegerColumns(words, rowCount, rowWords, values);
}

} // namespace Orvalo::QRV::Encoding
