// The code-table blob: the code-length lists of a stream set's tables, serialised into 32-bit
// words (most significant bit first) and read back with full validation.
#pragma once

#include "codec/entropy/HuffmanCodes.h"

#include <cstdint>
#include <set>
#include <span>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Word 0 holds the bit count B of the fields, which fill the following (B + 31) / 32 words.
using HuffmanCodeTables = std::vector<uint32_t>;

// Field widths of the blob, fixed by the file format.
constexpr uint32_t kCodeTableCountBits = 13;
constexpr uint32_t kCodeTableMaxLengthBits = 5;
constexpr uint32_t kCodeTableCountWidthBits = 4;
constexpr uint32_t kCodeTableGapWidthBits = 4;

// Serialises the lists of all tables; a table in emptyTables is written empty whatever its
// list holds.
HuffmanCodeTables WriteCodeTable(std::span<const CodeLengthList> tables, const std::set<uint32_t>& emptyTables);

// Reads tableCount tables from a blob in the order the blob stores them, which is the order of
// their canonical codes. False when the blob is malformed: wrong size, a field past B bits, bad
// counts or lengths, an incomplete or over-full code, repeated or out-of-range symbols, a
// non-empty table listed in mustBeEmpty, or bits left over. On failure `tables` holds the tables
// read whole so far; the caller discards them. An empty blob gives tableCount empty tables.
bool ReadCanonicalCodeTables(std::span<const uint32_t> blob, uint32_t tableCount, const std::set<uint32_t>& mustBeEmpty,
    CanonicalCodeTables& tables);

// Reads tableCount lists from a blob, refusing what ReadCanonicalCodeTables refuses. On failure
// the lists of the tables read whole so far stay in `tables`; the caller discards them. An empty
// blob gives empty tables.
bool ReadCodeTable(std::span<const uint32_t> blob, uint32_t tableCount, const std::set<uint32_t>& mustBeEmpty,
    std::vector<CodeLengthList>& tables);

} // namespace Orvalo::QRV::Encoding
