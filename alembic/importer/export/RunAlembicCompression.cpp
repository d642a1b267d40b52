// The export's driver.
#include "importer/export/RunAlembicCompression.h"

#include "importer/export/AlembicFrameSource.h"
#include "importer/scene/OpenAlembicScene.h"
#include "importer/scene/SceneInfo.h"

#include "compression/api/HostRecords.h"

#include <memory>

namespace AlembicImporter {

using namespace Orvalo::QRV;
using Orvalo::QRV::Compression::SequenceCompressor;

namespace {

    constexpr const char* kReadFailurePrefix = "Failed to read Alembic file: ";
    // Short enough to need no allocation: what is reported when composing a message fails.
    constexpr const char* kOutOfMemoryText = "Out of memory.";

    bool IsFailure(ResultCode code) { return (static_cast<uint32_t>(code) & 0x80000000u) != 0; }

    struct CompressorRelease {
        void operator()(SequenceCompressor* compressor) const noexcept { compressor->Release(); }
    };
    using CompressorHandle = std::unique_ptr<SequenceCompressor, CompressorRelease>;

    // Every SDK error is read once and released at once.
    std::string TakeMessage(Error* error)
    {
        if (error == nullptr) {
            return std::string();
        }
        struct Releaser {
            Error* error;
            ~Releaser() { error->Release(); }
        } releaser { error };
        return error->GetMessage();
    }

    void Status(const AlembicCompressionOptions& options, const char* text)
    {
        if (options.status) {
            options.status(text);
        }
    }

    // The settings the compressor receives: the Alembic-only options are applied by the
    // importer while it reads frames, so they reach the compressor cleared.
    CompressionSettings CompressorSettings(const CompressionSettings& settings)
    {
        CompressionSettings copy = settings;
        if (copy.velocityMode == ORVALO_QRV_GENERATE_VELOCITIES) {
            copy.velocityMode = ORVALO_QRV_KEEP_VELOCITIES;
        }
        copy.recomputeNormals = false;
        copy.forceOneSmoothingGroupPerObject = false;
        copy.flipU = false;
        copy.flipV = false;
        return copy;
    }

    // Opening, analysis and compressor creation: a standard exception here is a reading error
    // of the archive.
    ResultCode OpenAndCreate(const std::string& path, const CompressionSettings& settings,
        const AlembicCompressionOptions& options, SceneInfo& scene, CompressorHandle& compressor,
        std::string& errorText)
    {
        if (const ResultCode code = OpenAlembicScene(path, settings, options.maxThreads, scene, errorText);
            IsFailure(code)) {
            return code;
        }
        const CompressionSettings compressorSettings = CompressorSettings(settings);
        SequenceCompressorOptions compressorOptions;
        compressorOptions.threadCount = static_cast<uint32_t>(options.maxThreads);
        compressorOptions.expectedFrameCount = scene.frameCount;
        compressorOptions.playbackInfo = scene.playbackInfo;
        compressorOptions.logCallback = options.logCallback;
        compressorOptions.logUserData = options.logUserData;
        SequenceCompressor* created = nullptr;
        Error* error = nullptr;
        const ResultCode code = Orvalo_QRV_Compression_CreateSequenceCompressor(
            &compressorSettings, &compressorOptions, &created, &error);
        if (IsFailure(code)) {
            errorText = TakeMessage(error);
            return code;
        }
        TakeMessage(error);
        compressor.reset(created);
        return ResultCode::Success;
    }

    ResultCode Run(const std::string& path, const CompressionSettings& settings,
        const AlembicCompressionOptions& options, SequenceCompressor*& outCompressor, std::string& errorText)
    {
        Status(options, "Opening Alembic file");
        // Declared in the order of their lifetimes: the frame source goes first, then the
        // compressor, and the scene, which both use, last.
        SceneInfo scene;
        CompressorHandle compressor;
        try {
            if (const ResultCode code = OpenAndCreate(path, settings, options, scene, compressor, errorText);
                IsFailure(code)) {
                return code;
            }
        } catch (const std::exception& error) {
            errorText = kReadFailurePrefix + std::string(error.what());
            return ResultCode::IOError;
        }

        if (!options.outputPath.empty()) {
            Error* error = nullptr;
            if (const ResultCode code = compressor->SetOutputFile(options.outputPath.c_str(), &error);
                IsFailure(code)) {
                errorText = TakeMessage(error);
                return code;
            }
            TakeMessage(error);
        }

        Status(options, "Compressing");
        AlembicFrameSource frameSource(scene, settings, options);
        FrameSource source;
        source.frameCount = scene.frameCount;
        source.load = LoadFrameThunk;
        source.release = ReleaseFrameThunk;
        source.userData = &frameSource;
        Error* addError = nullptr;
        const ResultCode addCode = compressor->AddFrameSource(&source, &addError);
        const std::string addText = TakeMessage(addError);

        // A frame's own error says more than the compressor's report of it, and cancelling is
        // what the host asked for, whatever the compressor made of it.
        if (std::string frameError = frameSource.FirstError(); !frameError.empty()) {
            errorText = std::move(frameError);
            return ResultCode::IOError;
        }
        if (frameSource.Cancelled()) {
            errorText = "Compression was cancelled.";
            return ResultCode::Cancelled;
        }
        if (IsFailure(addCode)) {
            errorText = addText;
            return addCode;
        }
        Status(options, "Finishing the file");
        Error* finishError = nullptr;
        if (const ResultCode code = compressor->Finish(&finishError); IsFailure(code)) {
            errorText = TakeMessage(finishError);
            return code;
        }
        TakeMessage(finishError);
        outCompressor = compressor.release();
        return ResultCode::Success;
    }

} // namespace

ResultCode RunAlembicCompression(const std::string& alembicPath, const CompressionSettings* settings,
    const AlembicCompressionOptions* options, SequenceCompressor** outCompressor, std::string& errorText) noexcept
{
    SequenceCompressor* compressor = nullptr;
    ResultCode code = ResultCode::IOError;
    try {
        errorText.clear();
        if (outCompressor != nullptr) {
            *outCompressor = nullptr;
        }
        // A C host may leave any byte in a bool field; the importer reads every switch from this
        // copy, in which they are 0 or 1, never from the host's record.
        const CompressionSettings hostSettings = Compression::CopyHostSettings(*settings);
        code = Run(alembicPath, hostSettings, *options, compressor, errorText);
    } catch (const std::exception& error) {
        // Past opening only an allocation or a host callback can throw; the compressor and the
        // frame source are gone by now.
        try {
            errorText = kReadFailurePrefix + std::string(error.what());
        } catch (...) {
            errorText = kOutOfMemoryText;
        }
        return ResultCode::IOError;
    } catch (...) {
        try {
            errorText = kReadFailurePrefix + std::string("unknown exception");
        } catch (...) {
            errorText = kOutOfMemoryText;
        }
        return ResultCode::IOError;
    }
    if (outCompressor != nullptr) {
        *outCompressor = compressor;
    } else if (compressor != nullptr) {
        compressor->Release();
    }
    return code;
}

} // namespace AlembicImporter
