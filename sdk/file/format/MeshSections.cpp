// The content hash shared by the section store and the channel block table.
#include "file/format/MeshSections.h"

#include "file/io/LittleEndian.h"

namespace OrvaloQRVFile {

namespace {

    constexpr uint64_t kFnvOffsetBasis = 0xCBF29CE484222325ull;
    constexpr uint64_t kFnvPrime = 0x100000001B3ull;

} // namespace

uint64_t HashSpans(std::span<const std::span<const uint8_t>> spans)
{
    uint64_t h = kFnvOffsetBasis;
    for (std::span<const uint8_t> span : spans) {
        // Mixing in the length first makes the span boundaries count: "ab","c" and "a","bc" go
        // through different steps, and an empty span still takes one.
        h = (h ^ uint64_t(span.size())) * kFnvPrime;
        size_t i = 0;
        for (; i + 8 <= span.size(); i += 8)
            h = (h ^ Orvalo::QRV::Encoding::LoadU64LE(span.data() + i)) * kFnvPrime;
        // The last 0 to 7 bytes take one step each, so 11 bytes make one word step and three byte
        // steps.
        for (; i < span.size(); ++i)
            h = (h ^ uint64_t(span[i])) * kFnvPrime;
    }
    return h;
}

uint64_t HashTaggedSpans(SectionTag tag, std::span<const std::span<const uint8_t>> spans)
{
    // The prime is odd, so for the same content two different tags can't give the same key.
    return (tag ^ HashSpans(spans)) * kFnvPrime;
}

} // namespace OrvaloQRVFile
