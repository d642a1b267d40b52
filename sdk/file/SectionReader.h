// Reading byte ranges of a .qrvm file: the section reader the frame parsers use and
// the stream read underneath it.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/ByteRange.h"
#include "file/Stream.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Fills the list with the file's bytes in the range (from a cache or from the file).
using SectionReader = std::function<ResultCode(const ByteRange& range, std::vector<uint8_t>& bytes)>;

// Resizes `bytes` to the range's size and reads the range from `stream`; an empty
// range touches no stream. Moves the stream's position: callers serialise its use.
ResultCode ReadStreamRange(Orvalo::IStream* stream, const ByteRange& range, std::vector<uint8_t>* bytes);

} // namespace Orvalo::QRV::Encoding
