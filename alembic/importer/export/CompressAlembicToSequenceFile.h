// The library's export: argument checks, the options the driver and the frame source share,
// and the Error handed to the caller.
#pragma once

#include "OrvaloQRVAlembic.h"

#include <string>

namespace AlembicImporter {

// The export's body: its first six arguments, and the message it fills instead of an Error.
// A successful compression releases the finished compressor and returns Success.
Orvalo::QRV::ResultCode CompressAlembicToSequenceFileCore(const char* alembicPath, const char* outputPath,
    const Orvalo::QRV::CompressionSettings* settings, int32_t maxThreads,
    Orvalo::QRV::ProgressCallback progressCallback, void* progressUserData, std::string& message);

} // namespace AlembicImporter
