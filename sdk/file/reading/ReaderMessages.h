// Messages of the sequence file reader: a failed part of a file named before its
// code's message, and the prefix that names the frame a failure belongs to.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace OrvaloQRVFile {

// "Frame <index>: " before the text; returns the code unchanged.
Orvalo::QRV::ResultCode FrameError(uint32_t frameIndex, Orvalo::QRV::ResultCode code, std::string& error);

// "<what>: <message of the code>".
std::string FrameErrorText(std::string_view what, Orvalo::QRV::ResultCode code);

} // namespace OrvaloQRVFile
