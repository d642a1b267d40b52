// A .qrvm file read the way the SDK's reader reads it, as far as the container goes:
// probe, header region, Open, then every frame's lookups and header.
#pragma once

#include "support/FuzzTarget.h"

#include "file/format/FileHeader.h"
#include "file/format/TransformChannels.h"
#include "file/io/StdStreamWrapper.h"
#include "file/reading/SequenceDecoder.h"

#include <sstream>

namespace Orvalo::QRV::Fuzzing {

inline void ReadFrames(
    const Encoding::SequenceDecoder& decoder, Orvalo::IStream& stream, const uint8_t* data, size_t size)
{
    using namespace Encoding;
    // The transform channels, read frame after frame as a player reads them, through
    // the same range reads as the SDK's reader.
    const InitSegmentRecord& init = decoder.GetInitSegment();
    TransformChannelState geometry = TransformChannelState::Geometry();
    for (const FileGeometryAttribute& attribute : init.geometryAttributes)
        geometry.geometryAttributes.push_back({ 0, attribute.components, attribute.dataType });
    TransformChannelState sockets = TransformChannelState::Socket();
    const SectionReader readSection
        = [&](const ByteRange& range, std::vector<uint8_t>& bytes) { return ReadStreamRange(&stream, range, &bytes); };
    const ChannelSectionSource source { decoder.GetFrameDirectory().entries, readSection };

    auto bytesOf = [&](const ByteRange& range) -> std::span<const uint8_t> {
        if (range.begin > range.end || range.end > size)
            return {};
        return { data + range.begin, size_t(range.Size()) };
    };
    const uint32_t frameCount = decoder.GetFrameCount();
    for (uint32_t i = 0; i < frameCount; ++i) {
        int32_t number = 0;
        ORVALO_QRV_FUZZ_CHECK(decoder.GetFrameNumber(i, &number) == ResultCode::Success);
        uint32_t found = 0;
        ORVALO_QRV_FUZZ_CHECK(decoder.FindFrame(number, &found) == ResultCode::Success);
        FrameDirectoryEntry entry;
        ORVALO_QRV_FUZZ_CHECK(decoder.GetFrameDirectoryEntry(i, &entry) == ResultCode::Success);
        (void)decoder.CheckDynamicBase(i);
        FrameHeader header;
        const ResultCode decoded
            = decoder.DecodeFrameHeader(i, bytesOf(entry.frameMetadataRange), bytesOf(entry.partCountsRange), &header);
        ORVALO_QRV_FUZZ_CHECK(decoded == ResultCode::Success || decoded == ResultCode::FileCorrupted);

        for (auto [state, count] :
            { std::pair(&geometry, init.geometryNames.size()), std::pair(&sockets, init.socketNames.size()) }) {
            TransformRecords records;
            std::string error;
            const ResultCode read = ReadTransformSection(source, *state, count, i, entry, records, error);
            ORVALO_QRV_FUZZ_CHECK(read == ResultCode::Success || !error.empty());
            if (read == ResultCode::Success)
                ORVALO_QRV_FUZZ_CHECK(records.transforms.size() == count);
        }
    }
    (void)decoder.GetFrameRange();
    (void)decoder.GetFrameInfoSegmentRange();
}

inline void ReadSequence(const uint8_t* data, size_t size)
{
    using namespace Encoding;
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
    Orvalo::STDIStreamWrapper stream(&file);
    uint64_t headerRegionSize = 0;
    if (ProbeFileHeader(&stream, &headerRegionSize) != ResultCode::Success)
        return;
    // The probe found the byte at totalSize - 1, and the region lies before it.
    ORVALO_QRV_FUZZ_CHECK(headerRegionSize >= kFileHeaderSize && headerRegionSize < size);
    std::vector<uint8_t> region(headerRegionSize);
    stream.seekg(0);
    stream.read(std::span<uint8_t>(region));
    ORVALO_QRV_FUZZ_CHECK(!stream.fail());

    SequenceDecoder decoder;
    const ResultCode opened = decoder.Open(ByteCursor(region));
    if (opened != ResultCode::Success)
        return;
    ORVALO_QRV_FUZZ_CHECK(decoder.IsOpen());
    ReadFrames(decoder, stream, data, size);
}

} // namespace Orvalo::QRV::Fuzzing
