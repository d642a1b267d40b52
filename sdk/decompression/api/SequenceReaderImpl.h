// The SequenceReader interface the host holds: argument checks, result reporting,
// and the engine that does the work.
#pragma once

#include "OrvaloQRVSDK.h"
#include "decompression/GeometrySequenceReader.h"

namespace Orvalo::QRV::Decompression {

// Created by Orvalo_QRV_Decompression_CreateSequenceReader with its file open,
// ended by Release.
class SequenceReaderImpl final : public SequenceReader {
public:
    const SequenceInfo* GetSequenceInfo() const noexcept override;
    ResultCode DecodeFrame(
        int32_t frameNumber, const DecodeOptions* options, DecodedFrame** outFrame, Error** outError) noexcept override;
    void Release() noexcept override;

    GeometrySequenceReader reader;
};

} // namespace Orvalo::QRV::Decompression
