// The SequenceCompressor interface: argument and state checks, then the engine.
#include "compression/api/SequenceCompressorImpl.h"

#include "compression/reporting/ResultReporting.h"
#include "compression/single/CompressedSequenceImpl.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Orvalo::QRV::Compression {
namespace {

    ResultCode Misuse(const char* text, std::string& message)
    {
        message = text;
        return ResultCode::ApiMisuse;
    }

    // The range is given as two pointers of the host; compared as addresses, since they
    // need not point into one array. Every entry needs a key and a value; they are copied in
    // order.
    ResultCode CopyMetadataEntries(const MetadataEntry* begin, const MetadataEntry* end,
        std::vector<Encoding::MetadataPair>& entries, std::string& message)
    {
        const auto first = reinterpret_cast<uintptr_t>(begin);
        const auto last = reinterpret_cast<uintptr_t>(end);
        if ((begin == nullptr) != (end == nullptr) || last < first) {
            message = "Invalid metadata range.";
            return ResultCode::InvalidArguments;
        }
        const uintptr_t count = (last - first) / sizeof(MetadataEntry);
        for (uintptr_t i = 0; i < count; ++i) {
            if (begin[i].key == nullptr || begin[i].value == nullptr) {
                message = "Metadata keys and values must not be null.";
                return ResultCode::InvalidArguments;
            }
            entries.emplace_back(begin[i].key, begin[i].value);
        }
        return ResultCode::Success;
    }

} // namespace

SequenceCompressorImpl::SequenceCompressorImpl(const CompressionSettings& settings, CompressorOptions options)
    : compressor(settings, std::move(options))
{
}

ResultCode SequenceCompressorImpl::AddFrame(const FrameData* frame, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (frame == nullptr)
            return NullArgument("frame", message);
        if (compressor.state != CompressorState::Begun)
            return Misuse("AddFrame needs a compressor that has begun and not finished.", message);
        return compressor.AddFrameCore(*frame, nullptr, message);
    });
}

// No state check of its own: each frame of the source meets the one of AddFrame.
ResultCode SequenceCompressorImpl::AddFrameSource(const FrameSource* source, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (source == nullptr)
            return NullArgument("source", message);
        if (source->load == nullptr)
            return NullArgument("source->load", message);
        if (source->release == nullptr)
            return NullArgument("source->release", message);
        return compressor.AddFrameSource(*source, message);
    });
}

ResultCode SequenceCompressorImpl::SetSequenceMetadata(
    const MetadataEntry* entriesBegin, const MetadataEntry* entriesEnd, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        std::vector<Encoding::MetadataPair> entries;
        if (const ResultCode code = CopyMetadataEntries(entriesBegin, entriesEnd, entries, message);
            code != ResultCode::Success)
            return code;
        if (compressor.state != CompressorState::Begun)
            return Misuse("SetSequenceMetadata needs a compressor that has begun and not finished.", message);
        return compressor.SetSequenceMetadata(std::move(entries), message);
    });
}

ResultCode SequenceCompressorImpl::SetFrameMetadata(
    int32_t frameNumber, const MetadataEntry* entriesBegin, const MetadataEntry* entriesEnd, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        std::vector<Encoding::MetadataPair> entries;
        if (const ResultCode code = CopyMetadataEntries(entriesBegin, entriesEnd, entries, message);
            code != ResultCode::Success)
            return code;
        if (compressor.state != CompressorState::Begun)
            return Misuse("SetFrameMetadata needs a compressor that has begun and not finished.", message);
        return compressor.SetFrameMetadata(frameNumber, std::move(entries), message);
    });
}

ResultCode SequenceCompressorImpl::SetOutputFile(const char* filePath, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (filePath == nullptr)
            return NullArgument("filePath", message);
        if (compressor.state != CompressorState::Begun || compressor.addedFrameCount != 0
            || !compressor.outputPath.empty())
            return Misuse(
                "SetOutputFile needs a compressor that has begun and has no frames and no output file yet.", message);
        if (filePath[0] == '\0') {
            message = "SetOutputFile needs a file path.";
            return ResultCode::InvalidArguments;
        }
        return compressor.SetOutputFile(filePath, message);
    });
}

ResultCode SequenceCompressorImpl::Finish(Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (compressor.state != CompressorState::Begun)
            return Misuse("Finish needs a compressor that has begun and not finished.", message);
        return compressor.Finish(message);
    });
}

ResultCode SequenceCompressorImpl::ExportCompressedSequence(CompressedSequence** outResult, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (outResult == nullptr)
            return NullArgument("outResult", message);
        if (compressor.state != CompressorState::Finished)
            return Misuse("ExportCompressedSequence needs a finished compressor.", message);
        if (!compressor.outputPath.empty())
            return Misuse(
                "ExportCompressedSequence is not available for a sequence written to an output file.", message);
        *outResult = BuildCompressedSequence(compressor.inMemorySequence).release();
        return ResultCode::Success;
    });
}

ResultCode SequenceCompressorImpl::WriteFile(const char* filePath, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (filePath == nullptr)
            return NullArgument("filePath", message);
        if (compressor.state != CompressorState::Finished)
            return Misuse("WriteFile needs a finished compressor.", message);
        if (!compressor.outputPath.empty()) {
            message = "Finish has already written the sequence to " + compressor.outputPath + ".";
            return ResultCode::ApiMisuse;
        }
        return compressor.WriteFile(filePath, message);
    });
}

void SequenceCompressorImpl::Release() noexcept { delete this; }

} // namespace Orvalo::QRV::Compression
