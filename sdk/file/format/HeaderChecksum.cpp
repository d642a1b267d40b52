// Header checksum: a byte-wise hash whose every step is a bijection of the state
// for a fixed byte, so any single changed byte changes the state for good, closed
// by the splitmix64 finaliser.
#include "file/format/HeaderChecksum.h"

#include "file/format/FileHeader.h"

#include <array>
#include <bit>

namespace Orvalo::QRV::Encoding {

namespace {

    // Every constant of the hash lives here; files depend on all of them.
    constexpr uint64_t kHashSeed = 0x6A09E667F3BCC908ull;
    constexpr uint64_t kPositionMultiplier = 0x9E3779B97F4A7C15ull; // K
    constexpr uint64_t kStateMultiplier = 0xD6E8FEB86659FD93ull; // M1, odd so the multiply is invertible
    constexpr uint64_t kPositionMixMultiplier = 0xA0761D6478BD642Full; // M2
    constexpr uint64_t kTableSeed = 0x243F6A8885A308D3ull;
    constexpr uint64_t kFinalMultiplier1 = 0xBF58476D1CE4E5B9ull; // splitmix64 finaliser
    constexpr uint64_t kFinalMultiplier2 = 0x94D049BB133111EBull;

    constexpr uint64_t Finalize(uint64_t h)
    {
        h ^= h >> 30;
        h *= kFinalMultiplier1;
        h ^= h >> 27;
        h *= kFinalMultiplier2;
        h ^= h >> 31;
        return h;
    }

    struct HashTables {
        std::array<uint8_t, 256> rotation {}; // R
        std::array<uint64_t, 256> value {}; // T
    };

    // The tables are a fixed splitmix64 sequence from kTableSeed, built at compile time.
    constexpr HashTables MakeHashTables()
    {
        HashTables tables;
        uint64_t state = kTableSeed;
        for (size_t b = 0; b < 256; ++b) {
            state += 0x9E3779B97F4A7C15ull;
            tables.value[b] = Finalize(state);
            state += 0x9E3779B97F4A7C15ull;
            tables.rotation[b] = static_cast<uint8_t>(Finalize(state) >> 56);
        }
        return tables;
    }

    constexpr HashTables kHashTables = MakeHashTables();

    inline uint64_t Step(uint64_t h, uint8_t b, uint64_t i)
    {
        const uint64_t m = (i >> 4) ^ (i * kPositionMultiplier);
        // std::rotl is defined for every count, 0 included.
        h = std::rotl(h, static_cast<int>(kHashTables.rotation[b] & 63));
        h ^= kHashTables.value[b] + m + i;
        h = h * kStateMultiplier + m * kPositionMixMultiplier;
        h ^= h >> 32;
        return h;
    }

} // namespace

uint64_t HashBytes64(const uint8_t* bytes, uint64_t length)
{
    uint64_t h = kHashSeed;
    for (uint64_t i = 0; i < length; ++i)
        h = Step(h, bytes[i], i);
    return Finalize(h);
}

uint64_t HeaderChecksum(std::span<const uint8_t> headerRegion)
{
    // Same result as hashing a copy whose checksum field is zeroed, without the copy.
    uint64_t h = kHashSeed;
    const uint64_t length = headerRegion.size();
    for (uint64_t i = 0; i < length; ++i) {
        const bool inChecksum = i >= kHeaderChecksumOffset && i < kHeaderChecksumOffset + kHeaderChecksumSize;
        h = Step(h, inChecksum ? uint8_t(0) : headerRegion[i], i);
    }
    return Finalize(h);
}

} // namespace Orvalo::QRV::Encoding
