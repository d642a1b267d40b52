// Plain main for a fuzz target in ordinary builds: replays the target's seeds with a fixed
// set of mutations of each, then every file of the committed corpus as it is (inputs the
// fuzzers found, crash fixtures), so every CI configuration runs the targets.
//
//   fuzz_<Surface> [DIR...]             replay the seeds and their mutations, then each DIR
//   fuzz_<Surface> --write-seeds DIR    write the target's seeds into DIR
//   fuzz_<Surface> --extract SEED N OUT write mutation N of seed SEED (as a failure names it) to OUT
#include "support/FuzzTarget.h"
#include "support/SeedFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>

using namespace Orvalo::QRV::Fuzzing;

namespace {

// What is being replayed, for the allocation guard's message.
std::string currentInput = "(none)";

// Mutations of the seeds, shared among them so that each target stays within a few
// seconds under ASan.
constexpr uint64_t kMutationBudget = 4000;
constexpr uint64_t kMinMutationsPerSeed = 150;

// Fixed generator: the same mutations on every machine and run.
class SplitMix64 {
public:
    explicit SplitMix64(uint64_t seed)
        : state(seed)
    {
    }
    uint64_t Next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t Below(uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }

private:
    uint64_t state;
};

// Runs one input from an allocation of exactly its size, so ASan sees any overread.
void RunOne(const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[std::max<size_t>(bytes.size(), 1)]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    LLVMFuzzerTestOneInput(exact.get(), bytes.size());
}

void Store(std::vector<uint8_t>& bytes, size_t at, uint64_t value, size_t width)
{
    for (size_t i = 0; i < width && at + i < bytes.size(); ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

// Values that sit on the edges of the checks a reader makes: zero, one, the sign bit,
// all ones, and sizes near the input's own.
uint64_t InterestingValue(SplitMix64& random, size_t inputSize)
{
    const uint64_t values[]
        = { 0, 1, 2, 3, 4, 0x7F, 0x80, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFFFFFFFFFFull,
              0x8000000000000000ull, inputSize, inputSize + 1, inputSize - 1, inputSize / 4, inputSize * 8 };
    return values[random.Below(std::size(values))];
}

void MutateOnce(std::vector<uint8_t>& bytes, SplitMix64& random)
{
    const size_t size = bytes.size();
    switch (random.Below(8)) {
    case 0: // truncation
        bytes.resize(random.Below(size));
        break;
    case 1: // one bit
        if (size != 0)
            bytes[random.Below(size)] ^= uint8_t(1u << random.Below(8));
        break;
    case 2: // a few bits
        for (uint64_t n = 2 + random.Below(4); n > 0 && size != 0; --n)
            bytes[random.Below(size)] ^= uint8_t(1u << random.Below(8));
        break;
    case 3: // a byte
        if (size != 0)
            bytes[random.Below(size)] = uint8_t(InterestingValue(random, size));
        break;
    case 4: // an aligned 32-bit field, where counts and lengths live
        if (size >= 4)
            Store(bytes, 4 * random.Below(size / 4), InterestingValue(random, size), 4);
        break;
    case 5: // an aligned 64-bit field, where sizes and offsets live
        if (size >= 8)
            Store(bytes, 8 * random.Below(size / 8), InterestingValue(random, size), 8);
        break;
    case 6: { // four bytes removed or inserted, shifting everything after them
        const size_t at = random.Below(size + 1);
        if (random.Below(2) == 0 && at + 4 <= size)
            bytes.erase(bytes.begin() + at, bytes.begin() + at + 4);
        else
            bytes.insert(bytes.begin() + at, 4, uint8_t(random.Next()));
        break;
    }
    default: // junk after the end
        for (uint64_t n = 1 + random.Below(16); n > 0; --n)
            bytes.push_back(uint8_t(random.Next()));
        break;
    }
}

// One to three mutations stacked.
std::vector<uint8_t> Mutate(const std::vector<uint8_t>& original, SplitMix64& random)
{
    std::vector<uint8_t> bytes = original;
    for (uint64_t n = 1 + random.Below(3); n > 0; --n)
        MutateOnce(bytes, random);
    return bytes;
}

// Seeds each seed's mutations from its name, so adding a seed leaves the others' alone.
uint64_t NameHash(const std::string& name)
{
    uint64_t hash = 0xCBF29CE484222325ull;
    for (char c : name)
        hash = (hash ^ uint8_t(c)) * 0x100000001B3ull;
    return hash;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

SplitMix64 MutationsOf(const std::string& seedName) { return SplitMix64(NameHash(seedName)); }

uint64_t MutationsPerSeed(size_t seedCount)
{
    return std::max<uint64_t>(kMinMutationsPerSeed, kMutationBudget / std::max<size_t>(seedCount, 1));
}

int Extract(const std::string& seedName, uint64_t index, const std::filesystem::path& output)
{
    for (const FuzzSeed& seed : FuzzSeeds()) {
        if (seed.name != seedName)
            continue;
        SplitMix64 random = MutationsOf(seed.name);
        std::vector<uint8_t> bytes;
        for (uint64_t m = 0; m <= index; ++m)
            bytes = Mutate(seed.bytes, random);
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return out ? 0 : 1;
    }
    std::fprintf(stderr, "no seed named %s\n", seedName.c_str());
    return 1;
}

} // namespace

// Guard against huge allocations, for this program only (the SDK's own allocator is not
// linked here). Under ASan its allocator enforces the limit; otherwise every replaceable
// unaligned operator new and delete is replaced here, so that no pair mixes allocators.
// Aligned new and delete keep the standard library's definitions.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "max_allocation_size_mb=" ORVALO_QRV_FUZZ_STRING(
        ORVALO_QRV_FUZZ_ALLOCATION_LIMIT_MB) ":allocator_may_return_null=0";
}
#else
namespace {

void* Allocate(size_t size) noexcept
{
    if (size > kAllocationLimitBytes) {
        std::fprintf(stderr, "allocation of %zu bytes while replaying %s\n", size, currentInput.c_str());
        std::abort();
    }
    return std::malloc(size == 0 ? 1 : size);
}

// Out of line, so that the compiler does not pair a new it sees with this free.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

} // namespace

void* operator new(size_t size)
{
    if (void* p = Allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
#endif

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--write-seeds")
        return WriteSeeds(argv[2]);
    if (argc == 5 && std::string(argv[1]) == "--extract")
        return Extract(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);

    // A surface whose fuzzers have found nothing worth keeping has no corpus folder.
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (!std::filesystem::exists(argv[i], error))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(argv[i], error))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        if (error) {
            std::fprintf(stderr, "cannot list %s: %s\n", argv[i], error.message().c_str());
            return 2;
        }
    }
    std::sort(files.begin(), files.end());

    const std::vector<FuzzSeed> seeds = FuzzSeeds();
    if (seeds.empty()) {
        std::fprintf(stderr, "the target has no seeds\n");
        return 2;
    }
    uint64_t runs = 0;
    const uint64_t perSeed = MutationsPerSeed(seeds.size());
    for (const FuzzSeed& seed : seeds) {
        currentInput = "seed " + seed.name;
        RunOne(seed.bytes);
        ++runs;
        SplitMix64 random = MutationsOf(seed.name);
        for (uint64_t m = 0; m < perSeed; ++m) {
            currentInput = "seed " + seed.name + " mutation " + std::to_string(m);
            RunOne(Mutate(seed.bytes, random));
            ++runs;
        }
    }
    for (const std::filesystem::path& file : files) {
        currentInput = file.string();
        RunOne(ReadFile(file));
        ++runs;
    }
    std::printf("%llu inputs from %zu seeds and %zu corpus files: no crash\n", static_cast<unsigned long long>(runs),
        seeds.size(), files.size());
    return 0;
}
