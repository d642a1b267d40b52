// The fixed English message of every result code.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <string>

namespace Orvalo::QRV {

// Message of a listed code; any other code reads "unexpected error 0x" and eight
// upper-case hexadecimal digits. Pure; callable from any thread.
std::string ResultToString(uint32_t code);

inline std::string ResultToString(ResultCode code) { return ResultToString(static_cast<uint32_t>(code)); }

} // namespace Orvalo::QRV
