// Integer block: one table of u32 rows stored raw or as bit-packed columns,
// with the temporal predictor its values were coded with.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Stored in bits 0 to 7 of a block's flags; the numbers are part of the file format.
enum class ChannelPredictor : uint8_t {
    None = 0, // v
    Xor = 1, // prev xor v
    Delta = 2, // zigzag(v - prev)
    Linear = 3, // zigzag(v - (2 * prev - prev2))
};

inline constexpr uint32_t kIntegerBlockHeaderBytes = 12;
inline constexpr uint32_t kIntegerBlockPackedFlag = 0x100;

// Block layout (little-endian u32 words): rowCount, rowBytes (4 * rowWords),
// flags (predictor | packed flag), then the body. The body is packed only when
// the packed columns take strictly fewer words than the raw values.
// `values` holds rowCount * rowWords values in row order, already transformed
// by the predictor; its size must be a multiple of rowWords.
std::vector<uint8_t> EncodeIntegerBlock(uint8_t predictor, const std::vector<uint32_t>& values, uint64_t rowWords);

// Checks the block against the expected shape and returns its stored values
// (residuals unless the predictor is None) and the predictor. On false the
// outputs are unspecified.
bool DecodeIntegerBlock(std::span<const uint8_t> block, uint64_t rowCount, uint64_t rowWords, uint8_t& predictor,
    std::vector<uint32_t>& values);

// Packed columns: column flags (1 bit each), group widths (6 bits per group of
// 8 rows, column after column), then the value bits, each run word-aligned.
std::vector<uint32_t> PackIntegerColumns(const std::vector<uint32_t>& values, uint64_t rowCount, uint64_t columnCount);

// `values` must already hold rowCount * columnCount entries.
bool UnpackIntegerColumns(
    std::span<const uint32_t> words, uint64_t rowCount, uint64_t columnCount, std::vector<uint32_t>& values);

} // namespace Orvalo::QRV::Encoding
