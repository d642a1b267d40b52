// The SequenceCompressor interface the host holds: argument and state checks of every
// operation, result reporting, and the engine that does the work.
#pragma once

#include "OrvaloQRVSDK.h"
#include "compression/engine/GeometrySequenceCompressor.h"

namespace Orvalo::QRV::Compression {

// Created by Orvalo_QRV_Compression_CreateSequenceCompressor, ended by Release. Every
// operation checks its arguments first, in parameter order, then the state it needs.
class SequenceCompressorImpl final : public SequenceCompressor {
public:
    SequenceCompressorImpl(const CompressionSettings& settings, CompressorOptions options);

    ResultCode AddFrame(const FrameData* frame, Error** outError) noexcept override;
    ResultCode AddFrameSource(const FrameSource* source, Error** outError) noexcept override;
    ResultCode SetSequenceMetadata(
        const MetadataEntry* entriesBegin, const MetadataEntry* entriesEnd, Error** outError) noexcept override;
    ResultCode SetFrameMetadata(int32_t frameNumber, const MetadataEntry* entriesBegin, const MetadataEntry* entriesEnd,
        Error** outError) noexcept override;
    ResultCode SetOutputFile(const char* filePath, Error** outError) noexcept override;
    ResultCode Finish(Error** outError) noexcept override;
    ResultCode ExportCompressedSequence(CompressedSequence** outResult, Error** outError) noexcept override;
    ResultCode WriteFile(const char* filePath, Error** outError) noexcept override;
    // Allowed in every state; destroys the engine, which stops its workers first.
    void Release() noexcept override;

    GeometrySequenceCompressor compressor;
};

} // namespace Orvalo::QRV::Compression
