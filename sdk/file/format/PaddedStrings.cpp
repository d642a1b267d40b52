// Padded strings, written and read, and the rules the names and metadata pairs
// they hold follow.
#include "file/format/PaddedStrings.h"

#include "file/io/ByteWriter.h"
#include "file/io/ResultForwarding.h"

#include <algorithm>
#include <cstring>

namespace Orvalo::QRV::Encoding {

// Counts the length word too: 5 bytes of text take 4 + 8 = 12, the word, the text and three zeros.
uint64_t PaddedStringSize(uint64_t length) { return (length & ~uint64_t(3)) + kMinPaddedStringSize; }

void WritePaddedString(std::string_view text, std::vector<uint8_t>& out)
{
    // CheckEncoderDescriptor keeps the name block below 2^32 bytes, so L fits its u32.
    const uint32_t padded = static_cast<uint32_t>((text.size() & ~size_t(3)) + 4);
    AppendU32(out, padded);
    AppendBytes(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    // The difference is 1 to 4 and can't wrap: 6 bytes give L = 8 and two zeros, 8 bytes give L =
    // 12 and four.
    AppendZeros(out, padded - text.size());
}

void WritePaddedStringPairs(const std::vector<MetadataPair>& pairs, std::vector<uint8_t>& out)
{
    for (const MetadataPair& pair : pairs) {
        WritePaddedString(pair.first, out);
        WritePaddedString(pair.second, out);
    }
}

ResultCode ReadPaddedString(ByteCursor& cursor, std::string& text)
{
    uint32_t padded = 0;
    ORVALO_QRV_CORRUPTED_UNLESS(cursor.ReadU32(padded));
    // Bounds the scan below to bytes the cursor still holds. Zero is refused because even an empty
    // string has L = 4.
    if (padded == 0 || padded % 4 != 0 || padded > cursor.remaining())
        return ResultCode::FileCorrupted;
    const uint8_t* bytes = cursor.Current();
    const void* firstZero = std::memchr(bytes, 0, padded);
    if (firstZero == nullptr)
        return ResultCode::FileCorrupted;
    const uint64_t length = static_cast<const uint8_t*>(firstZero) - bytes;
    // The text ends at its first zero byte, so anything but zeros after it is refused.
    for (uint64_t i = length; i < padded; ++i) {
        if (bytes[i] != 0)
            return ResultCode::FileCorrupted;
    }
    // L must be the smallest that fits, which leaves one stored form per text: "abc" needs L = 4
    // and is refused with L = 8.
    if (padded != (length & ~uint64_t(3)) + 4)
        return ResultCode::FileCorrupted;
    // Reached only after every check, so a refused string leaves the caller's text as it was.
    text.assign(reinterpret_cast<const char*>(bytes), length);
    cursor.Skip(padded);
    return ResultCode::Success;
}

ResultCode ReadPaddedStringPairs(ByteCursor& cursor, uint32_t count, std::vector<MetadataPair>& pairs)
{
    // A pair takes at least two 8-byte padded strings: this bounds the allocation.
    if (count > cursor.remaining() / (2 * kMinPaddedStringSize))
        return ResultCode::FileCorrupted;
    pairs.resize(count);
    for (MetadataPair& pair : pairs) {
        ORVALO_QRV_RETURN_IF_FAILED(ReadPaddedString(cursor, pair.first));
        ORVALO_QRV_RETURN_IF_FAILED(ReadPaddedString(cursor, pair.second));
    }
    return CheckMetadataPairs(pairs) ? ResultCode::Success : ResultCode::FileCorrupted;
}

bool CheckNamesUnique(std::vector<std::string_view> names)
{
    // Sorting puts equal names side by side, so comparing neighbours finds any duplicate. The list
    // is a by-value copy, so the caller's order is kept.
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
}

bool CheckMetadataPairs(const std::vector<MetadataPair>& pairs)
{
    // The views point into the strings of pairs, which stay unchanged during the call.
    std::vector<std::string_view> keys;
    keys.reserve(pairs.size());
    for (const MetadataPair& pair : pairs) {
        // A zero byte inside a string would end it early when read back. An empty value is
        // allowed, an empty key is not.
        if (pair.first.empty() || pair.first.find('\0') != std::string::npos
            || pair.second.find('\0') != std::string::npos)
            return false;
        keys.push_back(pair.first);
    }
    return CheckNamesUnique(std::move(keys));
}

} // namespace Orvalo::QRV::Encoding
