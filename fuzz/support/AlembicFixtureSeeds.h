// Seeds of the Alembic targets: archives of the shared fixture folder, read as they are.
#pragma once

#include "support/FuzzTarget.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>

namespace Orvalo::QRV::Fuzzing {

inline std::filesystem::path AlembicFixtureFolder()
{
    return std::filesystem::path(ORVALO_QRV_SHARED_DIR) / "alembic" / "fixtures";
}

// The file as a seed named after it; a missing or empty file adds none.
inline void AddFileSeed(const std::filesystem::path& path, std::vector<FuzzSeed>& seeds)
{
    std::ifstream in(path, std::ios::binary);
    FuzzSeed seed { path.filename().string(), std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}) };
    if (!seed.bytes.empty())
        seeds.push_back(std::move(seed));
}

// The named fixtures, in the order given.
inline std::vector<FuzzSeed> AlembicFixtureSeeds(std::initializer_list<const char*> names)
{
    std::vector<FuzzSeed> seeds;
    for (const char* name : names)
        AddFileSeed(AlembicFixtureFolder() / name, seeds);
    return seeds;
}

// Every fixture archive but the excluded ones, sorted by name.
inline std::vector<FuzzSeed> AllAlembicFixtureSeeds(std::initializer_list<const char*> excluded)
{
    std::vector<FuzzSeed> seeds;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(AlembicFixtureFolder(), error)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".abc" || std::find(excluded.begin(), excluded.end(), name) != excluded.end())
            continue;
        AddFileSeed(entry.path(), seeds);
    }
    std::sort(seeds.begin(), seeds.end(), [](const FuzzSeed& a, const FuzzSeed& b) { return a.name < b.name; });
    return seeds;
}

} // namespace Orvalo::QRV::Fuzzing
