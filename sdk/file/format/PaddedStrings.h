// Padded strings: how the init segment and the frame metadata blocks store text.
// A padded string is a u32 L, the string's n bytes and zero bytes up to L, with
// L = (n rounded down to a multiple of 4) + 4, so each string is followed by 1 to
// 4 zero bytes. Also the rules the names and metadata pairs they hold follow.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/MetadataPair.h"
#include "file/io/ByteCursor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Smallest padded string: the length word and four zero bytes.
inline constexpr uint64_t kMinPaddedStringSize = 8;

// Bytes one padded string of n bytes occupies: (n rounded down to a multiple of 4) + 8.
uint64_t PaddedStringSize(uint64_t length);

void WritePaddedString(std::string_view text, std::vector<uint8_t>& out);
// Each pair as its key and then its value (no count).
void WritePaddedStringPairs(const std::vector<MetadataPair>& pairs, std::vector<uint8_t>& out);

// Reads one padded string; FileCorrupted unless it is exactly as the writer makes it.
ResultCode ReadPaddedString(ByteCursor& cursor, std::string& text);
// Reads `count` pairs and checks them with CheckMetadataPairs; FileCorrupted on failure.
ResultCode ReadPaddedStringPairs(ByteCursor& cursor, uint32_t count, std::vector<MetadataPair>& pairs);

// True when no two names are equal byte for byte.
bool CheckNamesUnique(std::vector<std::string_view> names);
// True when every key is non-empty, no key or value holds a zero byte and no two keys are equal.
bool CheckMetadataPairs(const std::vector<MetadataPair>& pairs);

} // namespace Orvalo::QRV::Encoding
