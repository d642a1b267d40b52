// The message for a frame number that an open sequence does not hold.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/reading/SequenceFileReader.h"

#include <cstdint>
#include <string>

namespace Orvalo::QRV::Decompression {

// Outside the sequence's frame range the text names the range; inside it, the
// stored frames just below and just above the number.
std::string DescribeMissingFrame(
    const OrvaloQRVFile::SequenceFileReaderHandle& fileReader, const SequenceInfo& info, int32_t frameNumber);

} // namespace Orvalo::QRV::Decompression
