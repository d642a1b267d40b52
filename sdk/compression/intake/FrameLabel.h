// The prefix that names one frame in messages: "Frame <number>: ".
#pragma once

#include <cstdint>
#include <string>

namespace Orvalo::QRV::Compression {

// The number in signed decimal, so frame -3 reads "Frame -3: ".
std::string FrameLabel(int32_t frameNumber);

} // namespace Orvalo::QRV::Compression
