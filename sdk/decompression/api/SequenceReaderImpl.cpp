// The SequenceReader interface the host holds.
#include "decompression/api/SequenceReaderImpl.h"

#include "compression/reporting/ResultReporting.h"

#include <cstring>
#include <memory>
#include <string>

namespace Orvalo::QRV::Decompression {

const SequenceInfo* SequenceReaderImpl::GetSequenceInfo() const noexcept { return &reader.Info(); }

ResultCode SequenceReaderImpl::DecodeFrame(
    int32_t frameNumber, const DecodeOptions* options, DecodedFrame** outFrame, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (outFrame == nullptr) {
            message = "Invalid arguments: outFrame is null.";
            return ResultCode::InvalidArguments;
        }
        // A C host may leave any byte value in the bool: read it as a byte.
        unsigned char expand = 0;
        if (options != nullptr)
            std::memcpy(&expand, &options->expandGeometryAttributes, 1);
        std::unique_ptr<DecodedFrameImpl> frame;
        const ResultCode result = reader.DecodeFrame(frameNumber, expand != 0, frame, message);
        if (result != ResultCode::Success)
            return result;
        *outFrame = frame.release();
        return ResultCode::Success;
    });
}

void SequenceReaderImpl::Release() noexcept { delete this; }

} // namespace Orvalo::QRV::Decompression
