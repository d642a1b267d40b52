// The init segment: what holds for the whole sequence (frame count, playback rate,
// bounds, meshlet limits, attributes, materials, geometries, parts, sockets,
// geometry attributes, metadata). It follows the file header at byte 388.
//
// Layout: an 88-byte fixed record, the attribute table (8 bytes per attribute),
// the part table (8 bytes per part), the geometry attribute table (4 bytes each)
// and the name block of padded strings, back to back.
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/MetadataPair.h"
#include "file/format/PaddedStrings.h"
#include "file/io/ByteCursor.h"

#include <array>
#include <cfloat>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Orvalo::QRV::Encoding {

inline constexpr uint64_t kInitFixedRecordSize = 88;
inline constexpr uint64_t kFileAttributeEntrySize = 8;
inline constexpr uint64_t kSequencePartEntrySize = 8;
inline constexpr uint64_t kGeometryAttributeEntrySize = 4;
inline constexpr uint32_t kInitCode = 3;
inline constexpr uint32_t kInitFlagSingleTopology = 1u << 0;
inline constexpr uint32_t kInitFlagPredictFromPreviousVertex = 1u << 1;
inline constexpr uint32_t kInitFlagsEnd = 4; // initFlags must be below this
inline constexpr uint32_t kMaxFileAttributes = 64;
inline constexpr uint32_t kMaxFileComponents = 64;
inline constexpr uint32_t kMaxGeometryAttributes = 64;
inline constexpr uint32_t kMaxMeshletLimit = 256;
inline constexpr uint64_t kMaxNameBlockSize = 0xFFFFFFFFull;
inline constexpr std::string_view kPositionAttributeName = "position";

// One vertex attribute of the file. Its type is not stored: the name identifies it.
struct FileAttribute {
    std::string name;
    uint8_t components = 0;
    float quality = 0.0f; // stored as its 32 bits
    uint8_t dataType = 0; // 0 float32, 1 int32

    bool operator==(const FileAttribute&) const = default;
};

// Material ids are not stored: they are the positions in the list.
struct FileMaterial {
    std::string name;
    uint32_t id = 0;

    bool operator==(const FileMaterial&) const = default;
};

// A geometry and material pair, both indices into the init segment's lists.
struct SequencePart {
    uint32_t geometry = 0;
    uint32_t material = 0;

    bool operator==(const SequencePart&) const = default;
};

struct FileGeometryAttribute {
    std::string name;
    uint8_t components = 0;
    uint8_t dataType = 0;

    bool operator==(const FileGeometryAttribute&) const = default;
};

// What the sequence file writer hands to SequenceEncoder::Initialize.
struct SequenceEncoderDescriptor {
    PlaybackInfo playbackInfo = { 30, 1, 1 };
    uint32_t initFlags = 0;
    uint16_t meshletTriangleLimit = 0;
    uint16_t meshletVertexLimit = 0;
    std::vector<FileAttribute> attributes;
    std::vector<FileMaterial> materials;
    std::vector<std::string> geometryNames;
    std::vector<SequencePart> parts;
    std::vector<std::string> socketNames;
    std::vector<FileGeometryAttribute> geometryAttributes;
    std::vector<MetadataPair> metadata;
};

// The init segment as written and as parsed: the fixed record's fields (the list
// counts are the lists' sizes) and the descriptor's lists.
struct InitSegmentRecord {
    uint32_t frameCount = 0;
    PlaybackInfo playbackInfo = { 30, 1, 1 };
    uint32_t initFlags = 0;
    std::array<float, 3> boundsMin = { FLT_MAX, FLT_MAX, FLT_MAX };
    std::array<float, 3> boundsMax = { -FLT_MAX, -FLT_MAX, -FLT_MAX };
    uint16_t meshletTriangleLimit = 0;
    uint16_t meshletVertexLimit = 0;
    uint32_t initCode = 0;
    uint32_t componentCount = 0;
    std::vector<FileAttribute> attributes;
    std::vector<FileMaterial> materials;
    std::vector<std::string> geometryNames;
    std::vector<SequencePart> parts;
    std::vector<std::string> socketNames;
    std::vector<FileGeometryAttribute> geometryAttributes;
    std::vector<MetadataPair> metadata;
};

// The descriptor's fields and lists, frameCount 0, the empty box, initCode 3.
InitSegmentRecord BuildInitRecord(const SequenceEncoderDescriptor& descriptor, uint32_t componentCount);

uint64_t NameBlockSize(const InitSegmentRecord& record);
uint64_t NameBlockSize(const SequenceEncoderDescriptor& descriptor);
uint64_t InitSegmentSize(const InitSegmentRecord& record);

// True when the init segment can hold the description: 1 to 64 attributes, the
// first "position", at most 64 components and 64 geometry attributes, a sound
// playback rate, flags and meshlet limits, names without zero bytes, socket,
// attribute and geometry attribute names each unique, sound metadata, material
// ids in order, parts naming known geometries and materials, and a name block
// below 2^32 bytes. Sets componentCount to the attributes' components.
bool CheckEncoderDescriptor(const SequenceEncoderDescriptor& descriptor, uint32_t& componentCount);

// Appends the fixed record, the three tables and the name block.
void WriteInitSegment(const InitSegmentRecord& record, std::vector<uint8_t>& out);

// The init segment's parser is SequenceDecoder::ParseInitSegment (file/reading/SequenceDecoder.h).

} // namespace Orvalo::QRV::Encoding
