// Reading byte ranges of a .qrvm file: the section reader the frame parsers use and
// the stream read underneath it.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/io/ByteRange.h"
#include "file/io/Stream.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Fills the list with the file's bytes in the range (from a cache or from the file).
using SectionReader = std::function<ResultCode(const ByteRange& range, std::vector<uint8_t>& bytes)>;

// The file's bytes in the range where a reader already holds them in memory, else an empty
// span: large sections are taken from there without a copy.
using SectionView = std::function<std::span<const uint8_t>(const ByteRange& range)>;

// Resizes `bytes` to the range's size and reads the range from `stream`; an empty
// range touches no stream, a failed read leaves the list empty. Moves the stream's position:
// callers serialise its use.
ResultCode ReadStreamRange(Orvalo::IStream* stream, const ByteRange& range, std::vector<uint8_t>* bytes);

} // namespace Orvalo::QRV::Encoding
