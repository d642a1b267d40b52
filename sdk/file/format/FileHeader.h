// The 388-byte file header at the start of every .qrvm file, and the first probe of a stream.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/io/ByteCursor.h"
#include "file/io/Stream.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Format constants, fixed by files already written.
inline constexpr uint64_t kFileMagic = 0x071B1246D5C0DEC1ull; // no 0x0A or 0x0D byte
inline constexpr uint32_t kTextModeGuard = 0x000A0D0Au; // LF CR LF NUL
inline constexpr std::array<uint16_t, 4> kFormatVersion = { 1, 0, 0, 0 };
inline constexpr uint64_t kFileHeaderSize = 388;
inline constexpr uint64_t kHeaderChecksumOffset = 336;
inline constexpr uint64_t kHeaderChecksumSize = 8;
// headerRegionSize and frameInfoSegmentSize are multiples of this.
inline constexpr uint64_t kSegmentAlignment = 64;
// What the probe reads before it trusts any size: header bytes 0 to 79.
inline constexpr uint64_t kProbeIdentityBytes = 48;
inline constexpr uint64_t kProbeSizeBytes = 32;

// Largest per-frame values over the file; every frame directory entry lies within them.
struct FileMaxima {
    uint32_t maxTopologyDataBytes = 0;
    uint32_t maxTopologyHuffmanBytes = 0;
    uint32_t maxComponentDataBytes = 0;
    uint32_t maxComponentHuffmanBytes = 0;
    uint32_t maxDynamicDataBytes = 0;
    uint32_t maxDynamicHuffmanBytes = 0;
    uint32_t maxMeshletCount = 0;
    uint32_t maxVertexCount = 0;
    uint32_t maxTriangleCount = 0;

    bool operator==(const FileMaxima&) const = default;
};

// The header field by field, reserved ranges included so that a reader can require
// them to be zero. A default header has the identity fields set and every other field zero.
struct FileHeader {
    uint64_t magic = kFileMagic; // 0
    uint32_t textModeGuard = kTextModeGuard; // 8
    std::array<uint16_t, 4> formatVersion = kFormatVersion; // 12
    uint32_t reserved20 = 0; // 20
    std::array<uint8_t, 16> fileId = {}; // 24
    uint64_t totalSize = 0; // 40
    uint64_t headerRegionSize = 0; // 48
    std::array<uint16_t, 4> writerVersion = {}; // 56
    std::array<uint8_t, 2> writerCodes = {}; // 64
    std::array<uint8_t, 6> reserved66 = {}; // 66
    uint64_t frameInfoSegmentSize = 0; // 72
    std::array<uint8_t, 256> reserved80 = {}; // 80, ignored by readers
    uint64_t checksum = 0; // 336
    uint32_t reserved344 = 0; // 344, ignored by readers
    uint32_t reserved348 = 0; // 348
    FileMaxima maxima; // 352

    bool operator==(const FileHeader&) const = default;
};

// What the sequence file writer chooses for a header; every other field is computed.
struct FileHeaderRecord {
    std::array<uint8_t, 16> fileId = {};
    std::array<uint16_t, 4> writerVersion = {};
    std::array<uint8_t, 2> writerCodes = {};
};

// Appends the 388 header bytes.
void WriteFileHeader(const FileHeader& header, std::vector<uint8_t>& out);

// Reads 388 header bytes; false (cursor unmoved) when fewer are left. Checks nothing.
bool ReadFileHeader(ByteCursor& cursor, FileHeader& header);

// First test of a stream that should hold a .qrvm file, from its current position:
// identity (InvalidFile, CorruptedByTextMode, IncompatibleVersion), then the two sizes
// and that the stream holds the byte at totalSize - 1 (FileCorrupted). On success
// *outHeaderRegionSize is set and the stream stands after that last byte.
ResultCode ProbeFileHeader(Orvalo::IStream* stream, uint64_t* outHeaderRegionSize);

} // namespace Orvalo::QRV::Encoding
