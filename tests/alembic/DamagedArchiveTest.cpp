// Truncated and byte-flipped copies of every fixture must fail with messages, never crash or hang.
#include "AlembicTestSupport.h"

#include "archive/Abc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace OrvaloAlembicTest {
namespace {

std::vector<uint8_t> LoadBytes(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

class ScratchFile {
public:
    ScratchFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qrv_abc_XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        m_directory = ::mkdtemp(buffer.data());
        m_path = m_directory + "/damaged.abc";
    }
    ~ScratchFile() { std::filesystem::remove_all(m_directory); }

    const std::string& Write(const std::vector<uint8_t>& bytes)
    {
        std::ofstream stream(m_path, std::ios::binary | std::ios::trunc);
        stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return m_path;
    }

private:
    std::string m_directory;
    std::string m_path;
};

class DamagedFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedFixture, TruncationsAndByteFlipsNeverCrash)
{
    const std::vector<uint8_t> original = LoadBytes(FixturePath(GetParam()));
    ASSERT_FALSE(original.empty());
    ScratchFile scratch;
    // Large archives get fewer damaged copies: each copy is read in full.
    const bool large = original.size() > 100000;
    const int truncations = large ? 4 : 24;
    const int flips = large ? 6 : 150;
    std::mt19937_64 random(0x5eed + original.size());
    double values = 0;

    for (int t = 0; t < truncations; ++t) {
        const size_t size = t == 0 ? 0 : static_cast<size_t>(random() % original.size());
        std::vector<uint8_t> bytes(original.begin(), original.begin() + static_cast<ptrdiff_t>(size));
        ReadEverything(scratch.Write(bytes), values);
    }
    for (int f = 0; f < flips; ++f) {
        std::vector<uint8_t> bytes = original;
        const int count = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < count; ++i) {
            // Half of the flips hit the last tenth of the file, where the headers and root live.
            const size_t tail = bytes.size() / 10 + 1;
            const size_t position = (random() & 1) ? bytes.size() - 1 - static_cast<size_t>(random() % tail)
                                                   : static_cast<size_t>(random() % bytes.size());
            bytes[position] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        ReadEverything(scratch.Write(bytes), values);
    }
    SUCCEED() << values;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             std::string name = param.param.substr(0, param.param.rfind('.'));
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

} // namespace
} // namespace OrvaloAlembicTest
