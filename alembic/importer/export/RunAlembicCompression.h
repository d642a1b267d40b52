// The driver of an export: opens and analyses the archive, creates the compressor, feeds it
// every frame through the frame source, finishes the file and decides which outcome wins.
#pragma once

#include "importer/export/AlembicCompressionOptions.h"

#include "OrvaloQRVSDK.h"

#include <string>

namespace AlembicImporter {

// On success the finished compressor goes to the caller through outCompressor; on failure
// outCompressor stays null, errorText holds the message and every compressor made here has
// been released. Order of outcomes: opening and analysis, compressor creation, the output
// file, then a frame's recorded error, a cancellation, AddFrameSource's own failure and
// Finish. Never throws: an exception becomes IOError with "Failed to read Alembic file: "
// and its text.
Orvalo::QRV::ResultCode RunAlembicCompression(const std::string& alembicPath,
    const Orvalo::QRV::CompressionSettings* settings, const AlembicCompressionOptions* options,
    Orvalo::QRV::Compression::SequenceCompressor** outCompressor, std::string& errorText) noexcept;

} // namespace AlembicImporter
