// Orvalo_QRV_Decompression_WeldDecodedFrame: a welded copy of a frame for the host.
#include "OrvaloQRVSDK.h"
#include "compression/reporting/ResultReporting.h"
#include "decompression/FrameWelding.h"

#include <memory>
#include <string>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Decompression;

extern "C" ORVALO_QRV_API ResultCode Orvalo_QRV_Decompression_WeldDecodedFrame(
    const DecodedFrame* frame, DecodedFrame** outFrame, Error** outError) noexcept
{
    return ReportedCall(outError, [&](std::string& message) {
        if (frame == nullptr) {
            message = "Invalid arguments: frame is null.";
            return ResultCode::InvalidArguments;
        }
        if (outFrame == nullptr) {
            message = "Invalid arguments: outFrame is null.";
            return ResultCode::InvalidArguments;
        }
        // Every frame handed out, decoded or welded, is the public head of a DecodedFrameImpl.
        std::unique_ptr<DecodedFrameImpl> welded = WeldDecodedFrame(*static_cast<const DecodedFrameImpl*>(frame));
        *outFrame = welded.release();
        return ResultCode::Success;
    });
}
