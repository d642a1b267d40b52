// Copies of the host's configuration records as the compressor keeps them. A C host may
// leave any byte value in a bool field; these copies read such fields as bytes, non-zero
// meaning true, so no invalid bool is ever read.
#pragma once

#include "OrvaloQRVSDK.h"
#include "compression/engine/CompressorOptions.h"

namespace Orvalo::QRV::Compression {

// The whole record, every bool field 0 or 1.
CompressionSettings CopyHostSettings(const CompressionSettings& host);

// Counts and playback info as given; a log function that calls logCallback with
// logUserData, empty when logCallback is null.
CompressorOptions CopyHostOptions(const SequenceCompressorOptions& host);

} // namespace Orvalo::QRV::Compression
