// Truncated and byte-flipped copies of every fixture through the whole driver (with the fake
// compressor): each ends in Success or in a failure with a message, never in a crash, a hang
// or an exception leaving a parallel loop, the export or a frame source callback (AddressSanitizer
// runs it too).
#include "FakeCompressor.h"

#include "alembic/support/AlembicTestSupport.h"
#include "alembic/support/OgawaTestWriter.h"

#include "alembic/support/WarningCapture.h"
#include "importer/export/RunAlembicCompression.h"
#include "importer/params/WarningLines.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace OrvaloAlembicTest {
namespace {

    using namespace Orvalo::QRV;

    // The fixtures small enough to damage many times over.
    constexpr uintmax_t kMaxFixtureBytes = 256 * 1024;
    constexpr int kTruncations = 8;
    constexpr int kFlips = 24;

    std::vector<uint8_t> ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    TEST(DamagedArchiveExport, EveryDamagedArchiveEndsInAResult)
    {
        const WarningCapture quiet;
        std::mt19937 random(20261217);
        size_t runs = 0;
        size_t successes = 0;
        size_t readFailures = 0; // a reading error raised while opening or analysing
        for (const std::string& fixture : FixtureNames()) {
            const std::string path = FixturePath(fixture);
            if (std::filesystem::file_size(path) > kMaxFixtureBytes) {
                continue;
            }
            const std::vector<uint8_t> original = ReadBytes(path);
            std::vector<std::vector<uint8_t>> variants;
            for (int t = 1; t <= kTruncations; ++t) {
                variants.emplace_back(original.begin(), original.begin() + original.size() * t / (kTruncations + 1));
            }
            for (int f = 0; f < kFlips; ++f) {
                std::vector<uint8_t> flipped = original;
                for (int n = 0; n < 1 + f % 3; ++n) {
                    flipped[16 + random() % (flipped.size() - 16)] ^= static_cast<uint8_t>(1 + random() % 255);
                }
                variants.push_back(std::move(flipped));
            }
            for (size_t v = 0; v < variants.size(); ++v) {
                SCOPED_TRACE(fixture + " variant " + std::to_string(v));
                const std::string damaged = WriteTestFile("damaged.abc", variants[v]);
                SetFakeCompressorScript({});
                const CompressionSettings settings;
                AlembicImporter::AlembicCompressionOptions options;
                options.outputPath = "out.qrvm";
                Compression::SequenceCompressor* compressor = nullptr;
                std::string errorText;
                const ResultCode code
                    = AlembicImporter::RunAlembicCompression(damaged, &settings, &options, &compressor, errorText);
                ++runs;
                if (code == ResultCode::Success) {
                    ASSERT_NE(compressor, nullptr);
                    compressor->Release();
                    ++successes;
                } else {
                    EXPECT_NE(static_cast<uint32_t>(code) & 0x80000000u, 0u);
                    EXPECT_EQ(compressor, nullptr);
                    EXPECT_FALSE(errorText.empty());
                    readFailures += errorText.rfind("Failed to read Alembic file: ", 0) == 0;
                }
                const auto& calls = FakeRecord().calls;
                EXPECT_EQ(std::count(calls.begin(), calls.end(), "Create"),
                    std::count(calls.begin(), calls.end(), "Release"));
            }
        }
        EXPECT_GT(runs, 0u);
        EXPECT_GT(successes, 0u);
        EXPECT_GT(readFailures, 0u);
    }

} // namespace
} // namespace OrvaloAlembicTest
