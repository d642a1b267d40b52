// A fresh temporary directory per test, removed with its contents afterwards.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace OrvaloQRVTest {

// Owns one directory from construction to destruction; the path is its sole state.
class TempDirectory {
public:
    TempDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qrv-file-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, hence the writable string. If it fails,
        // the constructor throws and no destructor runs, so nothing is removed.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDirectory()
    {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    // A copy would remove the same directory a second time, perhaps while the other object still
    // uses it.
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& Path() const { return path; }
    std::string File(const char* name) const { return (path / name).string(); }
    bool IsEmpty() const { return std::filesystem::is_empty(path); }
    // The names of its entries, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no specified order, so sorting makes comparisons repeatable.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path;
};

} // namespace OrvaloQRVTest
