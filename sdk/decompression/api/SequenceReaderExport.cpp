// Orvalo_QRV_Decompression_CreateSequenceReader: a reader of one .qrvm file for the host.
#include "OrvaloQRVSDK.h"
#include "compression/reporting/ResultReporting.h"
#include "decompression/api/SequenceReaderImpl.h"

#include <memory>
#include <string>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Decompression;

extern "C" ORVALO_QRV_API ResultCode Orvalo_QRV_Decompression_CreateSequenceReader(
    const char* filePath, SequenceReader** outReader, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (filePath == nullptr) {
            message = "Invalid arguments: filePath is null.";
            return ResultCode::InvalidArguments;
        }
        if (outReader == nullptr) {
            message = "Invalid arguments: outReader is null.";
            return ResultCode::InvalidArguments;
        }
        auto reader = std::make_unique<SequenceReaderImpl>();
        if (const ResultCode result = reader->reader.Open(filePath, message); result != ResultCode::Success)
            return result;
        *outReader = reader.release();
        return ResultCode::Success;
    });
}
