// A file on disk for readers that only open paths.
#pragma once

#include "support/FuzzTarget.h"

#include <filesystem>
#include <fstream>
#include <stdlib.h>

namespace Orvalo::QRV::Fuzzing {

// Memory-backed when the machine has it and TMPDIR does not say otherwise: each input is
// written once, and a disk-backed /tmp makes that the slowest part of the run.
inline std::filesystem::path ScratchRoot()
{
    std::error_code error;
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", error))
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// One scratch file per process, removed at exit.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& fileName)
    {
        std::string pattern = (ScratchRoot() / "qrv_fuzz_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        directory = pattern;
        path = directory + "/" + fileName;
    }
    ~ScratchFile() { std::filesystem::remove_all(directory); }

    // Where the file is (or goes, for an output a target lets the code under test write).
    const std::string& Path() const { return path; }

    const std::string& Write(const uint8_t* data, size_t size)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::abort();
        }
        return path;
    }

private:
    std::string directory;
    std::string path;
};

} // namespace Orvalo::QRV::Fuzzing
