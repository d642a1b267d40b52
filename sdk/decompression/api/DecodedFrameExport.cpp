// Orvalo_QRV_Decompression_ReleaseDecodedFrame: frees a frame the host got from DecodeFrame or WeldDecodedFrame.
#include "OrvaloQRVSDK.h"
#include "decompression/DecodedFrameImpl.h"

using namespace Orvalo::QRV::Decompression;

extern "C" ORVALO_QRV_API void Orvalo_QRV_Decompression_ReleaseDecodedFrame(DecodedFrame* frame) noexcept
{
    // Every frame handed out, decoded or welded, is the public head of a DecodedFrameImpl.
    delete static_cast<DecodedFrameImpl*>(frame);
}
