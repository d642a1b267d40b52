// What every fuzz target file provides, and the small helpers the targets share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

// The entry point libFuzzer calls; the regression driver calls it the same way.
// Returns 0; an input the SDK mishandles crashes (sanitizer report or FUZZ_CHECK).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace Orvalo::QRV::Fuzzing {

struct FuzzSeed {
    std::string name; // file name inside fuzz/corpus/<Surface>/
    std::vector<uint8_t> bytes;
};

// Well-formed inputs made with the SDK's own writers. `fuzz_<Surface> --write-seeds DIR`
// stores them as the committed corpus the fuzzers and the regression run start from.
std::vector<FuzzSeed> FuzzSeeds();

// Above this a single allocation counts as a defect: every input is small, so a size
// this large can only come from a count or length trusted before it was checked.
#define ORVALO_QRV_FUZZ_ALLOCATION_LIMIT_MB 256
#define ORVALO_QRV_FUZZ_STRING_(x) #x
#define ORVALO_QRV_FUZZ_STRING(x) ORVALO_QRV_FUZZ_STRING_(x)
inline constexpr size_t kAllocationLimitBytes = size_t(ORVALO_QRV_FUZZ_ALLOCATION_LIMIT_MB) << 20;

[[noreturn]] inline void FuzzCheckFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    std::abort();
}

// Copies bytes into little-endian u32 words held in an allocation of exactly their
// size, so a read past the last word is an ASan report. Trailing bytes are dropped.
inline std::vector<uint32_t> LoadWords(const uint8_t* data, size_t size)
{
    std::vector<uint32_t> words(size / 4);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = uint32_t(data[4 * i]) | (uint32_t(data[4 * i + 1]) << 8) | (uint32_t(data[4 * i + 2]) << 16)
            | (uint32_t(data[4 * i + 3]) << 24);
    return words;
}

inline void AppendWords(std::span<const uint32_t> words, std::vector<uint8_t>& out)
{
    for (uint32_t word : words)
        for (int shift = 0; shift < 32; shift += 8)
            out.push_back(uint8_t(word >> shift));
}

} // namespace Orvalo::QRV::Fuzzing

// An oracle the SDK must satisfy on every input; a failure crashes so the fuzzer keeps it.
#define ORVALO_QRV_FUZZ_CHECK(condition)                                                                               \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            ::Orvalo::QRV::Fuzzing::FuzzCheckFailed(#condition, __FILE__, __LINE__);                                   \
    } while (0)
