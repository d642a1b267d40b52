// Writes a target's seeds as files, for the fuzzers to start from.
#pragma once

#include "support/FuzzTarget.h"

#include <filesystem>
#include <fstream>

namespace Orvalo::QRV::Fuzzing {

// Replaces DIRECTORY's contents with the seeds as built now. Returns 0 on success.
inline int WriteSeeds(const std::filesystem::path& directory)
{
    std::error_code error;
    std::filesystem::remove_all(directory, error);
    std::filesystem::create_directories(directory, error);
    for (const FuzzSeed& seed : FuzzSeeds()) {
        std::ofstream out(directory / seed.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), std::streamsize(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (directory / seed.name).c_str());
            return 1;
        }
    }
    return 0;
}

} // namespace Orvalo::QRV::Fuzzing
