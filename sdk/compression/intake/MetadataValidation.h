// The check of the key and value strings of one metadata call.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/InitSegment.h"

#include <span>
#include <string>

namespace Orvalo::QRV::Compression {

// Keys are not empty and appear once in the call. No frame prefix; InvalidArguments.
ResultCode ValidateMetadata(std::span<const Encoding::MetadataPair> entries, std::string& message);

} // namespace Orvalo::QRV::Compression
