// Orvalo_QRV_Compression_ReleaseCompressedSequence: frees a sequence the host got from
// ExportCompressedSequence.
#include "OrvaloQRVSDK.h"
#include "compression/single/CompressedSequenceImpl.h"

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;

extern "C" ORVALO_QRV_API void Orvalo_QRV_Compression_ReleaseCompressedSequence(CompressedSequence* sequence) noexcept
{
    // Every sequence handed out is the public head of a CompressedSequenceImpl, which frees
    // each distinct mesh once and every dynamic part with its own mesh.
    delete static_cast<CompressedSequenceImpl*>(sequence);
}
