// The fake sequence compressor and the creation export that hands it out.
#include "FakeCompressor.h"

#include "compression/reporting/ErrorImpl.h"

#include <dlfcn.h>

#include <string>

namespace OrvaloAlembicTest {

using namespace Orvalo::QRV;

namespace {

    FakeCompressorScript gScript;
    FakeCompressorRecord gRecord;

    bool IsFailure(ResultCode code) { return (static_cast<uint32_t>(code) & 0x80000000u) != 0; }

    ResultCode Report(ResultCode code, const char* operation, Error** outError)
    {
        if (outError != nullptr) {
            *outError = IsFailure(code) ? new ErrorImpl(std::string(operation) + " failed in the fake.") : nullptr;
        }
        return code;
    }

    // Loads, adds and releases the frames in index order on the calling thread, stopping at the
    // first load that fails, as the SDK's frame source intake does with a single thread.
    class FakeCompressor final : public Compression::SequenceCompressor {
    public:
        ResultCode AddFrame(const FrameData*, Error** outError) noexcept override
        {
            return Report(ResultCode::Unimplemented, "AddFrame", outError);
        }
        ResultCode AddFrameSource(const FrameSource* source, Error** outError) noexcept override
        {
            gRecord.calls.push_back("AddFrameSource");
            gRecord.sourceFrameCount = source->frameCount;
            for (uint32_t index = 0; index < source->frameCount; ++index) {
                FrameData frame;
                if (!source->load(index, &frame, source->userData)) {
                    if (outError != nullptr) {
                        *outError = new ErrorImpl("Source frame " + std::to_string(index) + ": load failed.");
                    }
                    return ResultCode::GeneralFailure;
                }
                gRecord.frameNumbers.push_back(frame.frameNumber);
                if (gScript.onFrame) {
                    gScript.onFrame(index, frame, *source);
                }
                source->release(index, source->userData);
            }
            return Report(gScript.addCode, "AddFrameSource", outError);
        }
        ResultCode SetSequenceMetadata(const MetadataEntry*, const MetadataEntry*, Error** outError) noexcept override
        {
            return Report(ResultCode::Unimplemented, "SetSequenceMetadata", outError);
        }
        ResultCode SetFrameMetadata(
            int32_t, const MetadataEntry*, const MetadataEntry*, Error** outError) noexcept override
        {
            return Report(ResultCode::Unimplemented, "SetFrameMetadata", outError);
        }
        ResultCode SetOutputFile(const char* filePath, Error** outError) noexcept override
        {
            gRecord.calls.push_back("SetOutputFile");
            gRecord.outputPath = filePath;
            return Report(gScript.setOutputCode, "SetOutputFile", outError);
        }
        ResultCode Finish(Error** outError) noexcept override
        {
            gRecord.calls.push_back("Finish");
            return Report(gScript.finishCode, "Finish", outError);
        }
        ResultCode ExportCompressedSequence(CompressedSequence**, Error** outError) noexcept override
        {
            return Report(ResultCode::Unimplemented, "ExportCompressedSequence", outError);
        }
        ResultCode WriteFile(const char*, Error** outError) noexcept override
        {
            return Report(ResultCode::Unimplemented, "WriteFile", outError);
        }
        void Release() noexcept override
        {
            gRecord.calls.push_back("Release");
            delete this;
        }
    };

    using CreateFunction = ResultCode (*)(
        const CompressionSettings*, const SequenceCompressorOptions*, Compression::SequenceCompressor**, Error**);

} // namespace

void SetFakeCompressorScript(FakeCompressorScript script)
{
    gScript = std::move(script);
    gRecord = FakeCompressorRecord {};
}

const FakeCompressorRecord& FakeRecord() { return gRecord; }

} // namespace OrvaloAlembicTest

using namespace Orvalo::QRV;

extern "C" ResultCode Orvalo_QRV_Compression_CreateSequenceCompressor(const CompressionSettings* settings,
    const SequenceCompressorOptions* options, Compression::SequenceCompressor** outCompressor,
    Error** outError) noexcept
{
    using namespace OrvaloAlembicTest;
    if (gScript.useRealSdk) {
        // The next definition in load order: the SDK's shared library.
        const auto real
            = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "Orvalo_QRV_Compression_CreateSequenceCompressor"));
        return real(settings, options, outCompressor, outError);
    }
    gRecord.calls.push_back("Create");
    gRecord.settings = *settings;
    gRecord.options = *options;
    if (IsFailure(gScript.createCode)) {
        return Report(gScript.createCode, "Create", outError);
    }
    *outCompressor = new FakeCompressor();
    return Report(ResultCode::Success, "Create", outError);
}
