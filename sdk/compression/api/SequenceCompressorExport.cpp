// Orvalo_QRV_Compression_CreateSequenceCompressor: a new sequence compressor for the host.
#include "OrvaloQRVSDK.h"
#include "compression/api/HostRecords.h"
#include "compression/api/SequenceCompressorImpl.h"
#include "compression/reporting/ResultReporting.h"

#include <memory>
#include <string>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;

extern "C" ORVALO_QRV_API ResultCode Orvalo_QRV_Compression_CreateSequenceCompressor(
    const CompressionSettings* settings, const SequenceCompressorOptions* options, SequenceCompressor** outCompressor,
    Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (settings == nullptr)
            return NullArgument("settings", message);
        if (options == nullptr)
            return NullArgument("options", message);
        if (outCompressor == nullptr)
            return NullArgument("outCompressor", message);
        // The log function is in place before the settings are checked: the check logs.
        auto compressor
            = std::make_unique<SequenceCompressorImpl>(CopyHostSettings(*settings), CopyHostOptions(*options));
        if (const ResultCode code = compressor->compressor.ValidateSettings(message); code != ResultCode::Success)
            return code;
        *outCompressor = compressor.release();
        return ResultCode::Success;
    });
}
