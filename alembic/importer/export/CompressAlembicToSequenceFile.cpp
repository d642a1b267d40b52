// Orvalo_QRV_Alembic_CompressAlembicToSequenceFile: an Alembic archive compressed into a
// sequence file through the SDK's C interface.
#include "importer/export/CompressAlembicToSequenceFile.h"

#include "importer/export/AlembicCompressionOptions.h"
#include "importer/export/RunAlembicCompression.h"

#include "compression/reporting/ResultReporting.h"

namespace AlembicImporter {

using namespace Orvalo::QRV;

namespace {

    // Carries the host's callback and user data to the frame source's progress calls.
    struct ProgressThunk {
        ProgressCallback callback;
        void* userData;

        // The host's return value goes back unchanged to whoever reports progress.
        bool operator()(uint32_t framesDone, uint32_t frameCount) const
        {
            // Both counts become float before the division, as integer division would give 0 until
            // the last frame: 3 of 4 frames gives 0.75.
            const float fraction = static_cast<float>(framesDone) / static_cast<float>(frameCount);
            return callback(fraction, framesDone, frameCount, userData);
        }
    };

} // namespace

ResultCode CompressAlembicToSequenceFileCore(const char* alembicPath, const char* outputPath,
    const CompressionSettings* settings, int32_t maxThreads, ProgressCallback progressCallback, void* progressUserData,
    std::string& message)
{
    // Checked first because both paths are turned into std::string, which must not be built from
    // null, and the driver dereferences settings.
    if (alembicPath == nullptr || outputPath == nullptr || settings == nullptr) {
        message = "Invalid arguments.";
        return ResultCode::InvalidArguments;
    }
    AlembicCompressionOptions options;
    options.maxThreads = maxThreads;
    // Without a callback, progress stays unset; a ProgressThunk holding null would call through a
    // null pointer.
    if (progressCallback != nullptr) {
        options.progress = ProgressThunk { progressCallback, progressUserData };
    }
    // A non-empty path makes the driver call SetOutputFile before it adds the frames.
    options.outputPath = outputPath;

    Compression::SequenceCompressor* compressor = nullptr;
    const ResultCode code = RunAlembicCompression(alembicPath, settings, &options, &compressor, message);
    // On failure the driver leaves compressor null, so this return must come before the Release
    // below.
    if (IsFailure(code)) {
        return code;
    }
    // The driver has already called Finish and handed over ownership, so the compressor is
    // released here.
    compressor->Release();
    return ResultCode::Success;
}

} // namespace AlembicImporter

extern "C" ORVALO_QRV_API Orvalo::QRV::ResultCode Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
    const char* alembicPath, const char* outputPath, const Orvalo::QRV::CompressionSettings* settings,
    int32_t maxThreads, Orvalo::QRV::ProgressCallback progressCallback, void* progressUserData,
    Orvalo::QRV::Error** outError) noexcept
{
    using Orvalo::QRV::ResultCode;
    std::string message;
    // Stays in force when an exception skips the assignment below, so both outer handlers report
    // IOError.
    ResultCode code = ResultCode::IOError;
    try {
        code = AlembicImporter::CompressAlembicToSequenceFileCore(
            alembicPath, outputPath, settings, maxThreads, progressCallback, progressUserData, message);
    } catch (const std::exception& error) {
        // Only copying the paths can throw here (no memory): the driver catches the rest.
        try {
            message = std::string("Failed to read Alembic file: ") + error.what();
        } catch (...) {
            // Composing the text can itself throw, and an exception leaving this noexcept function
            // would terminate the process; clearing needs no allocation, and the code is still
            // reported.
            message.clear();
        }
    } catch (...) {
        message = "Failed to read Alembic file: unknown exception";
    }
    return Orvalo::QRV::ReportResult(code, message, outError);
}
