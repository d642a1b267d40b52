// Truncated and byte-flipped copies of every fixture must fail with messages, never crash or hang.
#include "alembic/support/AlembicTestSupport.h"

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

    class DamagedFixture : public ::testing::TestWithParam<std::string> { };

    TEST_P(DamagedFixture, TruncationsAndByteFlipsNeverCrash)
    {
        const std::vector<uint8_t> original = LoadBytes(FixturePath(GetParam()));
        ASSERT_FALSE(original.empty());
        ScratchFile scratch;
        // Large archives get fewer damaged copies: each copy is read in full.
        const bool large = original.size() > 100000;
        const int truncations = large ? 4 : 24;
        const int flips = large ? 6 : 100;
        std::mt19937_64 random(0x5eed + original.size());
        double values = 0;

        for (int t = 0; t < truncations; ++t) {
            const size_t size = t == 0 ? 0 : static_cast<size_t>(random() % original.size());
            std::vector<uint8_t> bytes(original.begin(), original.begin() + static_cast<ptrdiff_t>(size));
            ReadEverything(scratch.Write(bytes), values);
        }
        for (int f = 0; f < flips; ++f) {
            std::vector<uint8_t> bytes = original;
            FlipBits(bytes, random);
            ReadEverything(scratch.Write(bytes), values);
        }
        SUCCEED() << values;
    }

    // The file shrinks while the archive is open: reads fail with messages instead of signals.
    TEST(DamagedArchive, FileTruncatedUnderAnOpenArchive)
    {
        const std::vector<uint8_t> original = LoadBytes(FixturePath("anim_deform_24fps.abc"));
        ScratchFile scratch;
        const std::string& path = scratch.Write(original);
        const Alembic::Abc::IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
        const Alembic::Abc::IObject grid = archive.getTop().getChild("geo").getChild("grid");
        const Alembic::Abc::IArrayProperty positions(
            Alembic::Abc::ICompoundProperty(grid.getProperties(), ".geom"), "P");
        Alembic::Abc::ArraySamplePtr sample;
        positions.get(sample, 9);
        ASSERT_EQ(sample->size(), 42u);

        std::filesystem::resize_file(path, original.size() / 2);
        size_t failures = 0;
        for (Alembic::Util::index_t i = 0; i < 10; ++i) {
            try {
                positions.get(sample, i);
            } catch (const std::exception& error) {
                ++failures;
                EXPECT_NE(std::string(error.what()).find("/geo/grid/.geom/P"), std::string::npos) << error.what();
            }
        }
        EXPECT_GT(failures, 0u);
    }

    INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedFixture, ::testing::ValuesIn(FixtureNames()), FixtureParamName());

} // namespace
} // namespace OrvaloAlembicTest
