// A whole Alembic export as a host runs it: the archive read frame by frame into the SDK's
// compressor and written to a scratch .qrvm. Every input ends in a failure code with a message
// and no output file, or in a file the SDK's sequence reader opens and decodes. The export is
// cancelled through its progress callback after a few frames, so that an archive declaring
// millions of frames costs no more than a small one.
#include "support/AlembicFixtureSeeds.h"
#include "support/FuzzTarget.h"
#include "support/ScratchFile.h"

#include "importer/WarningLines.h"

#include "OrvaloQRVAlembic.h"

#include <filesystem>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr uint32_t kMaxFramesExported = 16;

bool StopAfterAFewFrames(float, uint32_t framesDone, uint32_t, void*) { return framesDone < kMaxFramesExported; }

bool IsFailure(ResultCode code) { return (static_cast<uint32_t>(code) & 0x80000000u) != 0; }

void CheckWrittenFile(const std::string& path)
{
    Decompression::SequenceReader* reader = nullptr;
    Error* error = nullptr;
    const ResultCode code = Orvalo_QRV_Decompression_CreateSequenceReader(path.c_str(), &reader, &error);
    if (error != nullptr)
        error->Release();
    ORVALO_QRV_FUZZ_CHECK(code == ResultCode::Success && reader != nullptr);
    const Decompression::SequenceInfo& info = *reader->GetSequenceInfo();
    ORVALO_QRV_FUZZ_CHECK(info.frameCount >= 1 && info.frameCount <= kMaxFramesExported);
    for (int64_t number = info.firstFrameNumber; number <= info.lastFrameNumber; ++number) {
        Decompression::DecodedFrame* frame = nullptr;
        const ResultCode decoded = reader->DecodeFrame(static_cast<int32_t>(number), nullptr, &frame, &error);
        if (error != nullptr)
            error->Release();
        // Frame numbers may have gaps; every stored one decodes.
        ORVALO_QRV_FUZZ_CHECK(decoded == ResultCode::Success || decoded == ResultCode::NotFound);
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame);
    }
    reader->Release();
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    // Every fixture but the 3 MB performance archive, whose mutations would each export 24
    // frames of 20,000 triangles.
    return AllAlembicFixtureSeeds({ "medium_20k_tris.abc" });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFile input("input.abc");
    static ScratchFile output("output.qrvm");
    static const AlembicImporter::WarningSink previous = AlembicImporter::SetWarningSink([](const std::string&) {});
    const std::string& archive = input.Write(data, size);
    const std::string& outputPath = output.Path();
    std::filesystem::remove(outputPath);

    const CompressionSettings settings;
    Error* error = nullptr;
    const ResultCode code = Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
        archive.c_str(), outputPath.c_str(), &settings, 2, StopAfterAFewFrames, nullptr, &error);
    ORVALO_QRV_FUZZ_CHECK(!std::filesystem::exists(outputPath + ".payload.tmp"));
    if (IsFailure(code)) {
        ORVALO_QRV_FUZZ_CHECK(error != nullptr && error->GetMessage()[0] != '\0');
        error->Release();
        // No half-written output is left behind as if it were good.
        ORVALO_QRV_FUZZ_CHECK(!std::filesystem::exists(outputPath));
        return 0;
    }
    ORVALO_QRV_FUZZ_CHECK(error == nullptr);
    CheckWrittenFile(outputPath);
    std::filesystem::remove(outputPath);
    return 0;
}
