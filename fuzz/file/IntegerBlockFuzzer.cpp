// The integer block decoder, raw and column-packed bodies. The input is one block; the
// shape the caller expects is the one its header states, so the fuzzer reaches the body.
#include "../support/FuzzTarget.h"

#include "file/format/IntegerBlock.h"

using namespace Orvalo::QRV::Encoding;
using namespace Orvalo::QRV::Fuzzing;

namespace {

uint32_t HeaderWord(const uint8_t* data, size_t index)
{
    const uint8_t* p = data + 4 * index;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

FuzzSeed Seed(std::string name, uint8_t predictor, uint64_t rowCount, uint64_t rowWords, uint32_t (*value)(uint64_t))
{
    std::vector<uint32_t> values(rowCount * rowWords);
    for (uint64_t i = 0; i < values.size(); ++i)
        values[i] = value(i);
    return { std::move(name), EncodeIntegerBlock(predictor, values, rowWords) };
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    return {
        // Small residuals pack; their columns mix plain and chained coding.
        Seed("packed_small_values", 2, 37, 3, [](uint64_t i) { return uint32_t(i % 3 == 0 ? i : i % 5); }),
        // A few large values among small ones take the 32-bit escape.
        Seed("packed_escapes", 3, 20, 2, [](uint64_t i) { return uint32_t(i % 7 == 0 ? 0xFFFFFFF0u - i : i & 3); }),
        Seed("packed_constant_column", 1, 16, 1, [](uint64_t) { return 5u; }),
        // Random-looking values do not pack and stay raw.
        Seed("raw_values", 0, 5, 2, [](uint64_t i) { return uint32_t((i + 1) * 0x9E3779B9u); }),
        Seed("no_rows", 0, 0, 4, [](uint64_t) { return 0u; }),
    };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kIntegerBlockHeaderBytes)
        return 0;
    const uint64_t rowCount = HeaderWord(data, 0);
    const uint64_t rowWords = HeaderWord(data, 1) / 4;

    uint8_t predictor = 0;
    std::vector<uint32_t> values;
    if (!DecodeIntegerBlock({ data, size }, rowCount, rowWords, predictor, values))
        return 0;

    ORVALO_QRV_FUZZ_CHECK(values.size() == rowCount * rowWords);
    ORVALO_QRV_FUZZ_CHECK(predictor <= uint8_t(ChannelPredictor::Linear));
    // An empty table has nothing to write back; the encoder would still size its column
    // flags by the (here untrusted) row width.
    if (values.empty())
        return 0;
    uint8_t predictorAgain = 0;
    std::vector<uint32_t> again;
    ORVALO_QRV_FUZZ_CHECK(
        DecodeIntegerBlock(EncodeIntegerBlock(predictor, values, rowWords), rowCount, rowWords, predictorAgain, again));
    ORVALO_QRV_FUZZ_CHECK(predictorAgain == predictor && again == values);
    return 0;
}
