// The export of xforms_sockets.abc under sequence scales whose products with the archive's
// transforms overflow: the compressor's refusal of the first such frame comes back with the
// frame's number, and no file is left; under the largest scales tried that fit, the file's
// bounds and transforms are finite.
#include "FakeCompressor.h"

#include "alembic/support/AlembicTestSupport.h"
#include "alembic/support/WarningCapture.h"

#include "OrvaloQRVAlembic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace OrvaloAlembicTest {
namespace {

    using namespace Orvalo::QRV;

    bool Finite(const float* values, size_t count)
    {
        return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
    }

    void ExpectFiniteFile(const std::string& path)
    {
        Decompression::SequenceReader* reader = nullptr;
        ASSERT_EQ(Orvalo_QRV_Decompression_CreateSequenceReader(path.c_str(), &reader, nullptr), ResultCode::Success);
        const Decompression::SequenceInfo& info = *reader->GetSequenceInfo();
        EXPECT_TRUE(Finite(info.boundsMin, 3) && Finite(info.boundsMax, 3));
        for (int32_t number = info.firstFrameNumber; number <= info.lastFrameNumber; ++number) {
            Decompression::DecodedFrame* frame = nullptr;
            ASSERT_EQ(reader->DecodeFrame(number, nullptr, &frame, nullptr), ResultCode::Success);
            EXPECT_TRUE(Finite(frame->boundsMin, 3) && Finite(frame->boundsMax, 3)) << "frame " << number;
            for (const Decompression::DecodedGeometry* g = frame->geometriesBegin; g != frame->geometriesEnd; ++g) {
                EXPECT_TRUE(Finite(g->transform, 16)) << "frame " << number;
            }
            for (auto s = frame->socketTransformsBegin; s != frame->socketTransformsEnd; ++s) {
                EXPECT_TRUE(Finite(*s, 16)) << "frame " << number;
            }
            Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame);
        }
        reader->Release();
    }

    TEST(TransformOverflowExport, RefusedFrameWithItsNumberOrAFiniteFile)
    {
        const WarningCapture quiet;
        FakeCompressorScript script;
        script.useRealSdk = true;
        SetFakeCompressorScript(script);
        const struct {
            const char* name;
            bool bake;
            float scale;
            ResultCode code;
            const char* message; // empty: a file is written
        } cases[] = {
            { "kept, 1e38", false, 1e38f, ResultCode::InvalidArguments,
                "Frame 5: geometry 3 \"/root/matrixXf/matrixMesh\" has a non-finite transform after the sequence "
                "transform." },
            { "kept, 2e38", false, 2e38f, ResultCode::InvalidArguments,
                "Frame 0: socket 2 \"c\" has a non-finite transform after the sequence transform." },
            { "baked, 2e38", true, 2e38f, ResultCode::InvalidArguments,
                "Frame 0: socket 2 \"c\" has a non-finite transform after the sequence transform." },
            // Every baked position is finite, but they span more than the largest float.
            { "baked, 1e38", true, 1e38f, ResultCode::GeneralFailure,
                "Frame 0: Component 2 (position) spans a range of values that is not finite, so it cannot be "
                "quantized." },
            { "kept, 5e37", false, 5e37f, ResultCode::Success, "" },
            { "baked, 5e37", true, 5e37f, ResultCode::Success, "" },
        };
        const std::string output = (std::filesystem::temp_directory_path()
            / ("orvalo-qrv-overflow-" + std::to_string(static_cast<long>(getpid())) + ".qrvm"))
                                       .string();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            CompressionSettings settings;
            settings.bakeGeometryTransforms = c.bake;
            for (const int i : { 0, 5, 10 })
                settings.sequenceTransform[i] = c.scale;
            Error* error = nullptr;
            const ResultCode code = Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
                FixturePath("xforms_sockets.abc").c_str(), output.c_str(), &settings, 0, nullptr, nullptr, &error);
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(error != nullptr ? std::string(error->GetMessage()) : std::string(), c.message);
            if (error != nullptr)
                error->Release();
            EXPECT_FALSE(std::filesystem::exists(output + ".payload.tmp"));
            if (c.code != ResultCode::Success) {
                EXPECT_FALSE(std::filesystem::exists(output));
                continue;
            }
            ExpectFiniteFile(output);
            std::filesystem::remove(output);
        }
    }

} // namespace
} // namespace OrvaloAlembicTest
