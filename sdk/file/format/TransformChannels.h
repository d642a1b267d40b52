// Transform channels: per frame, one row of 32-bit words per geometry (its
// transform, attribute mask and attribute values) or per socket (its transform),
// stored as an integer block predicted from the frames before it in its group of
// 16 frames.
//
// Row layout, every word a raw 32-bit pattern:
//   0 to 11   elements 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14 of the column-major
//             4 x 4 transform; the last row is always 0, 0, 0, 1 and not stored
//   12, 13    geometry channel with geometry attributes only: the 64-bit attribute
//             mask, low word first
//   14 on     geometry channel with geometry attributes only: one slot per
//             attribute, as wide as its components, zero unless its mask bit is set
#pragma once

#include "OrvaloQRVSDK.h"
#include "file/format/EncodedFrame.h"
#include "file/format/FrameDirectory.h"
#include "file/format/GeometryAttributeEntry.h"
#include "file/io/SectionReader.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Orvalo::QRV::Encoding {

inline constexpr uint64_t kTransformWords = 12;
inline constexpr uint64_t kAttributeMaskWord = 12; // low word; the high word follows
inline constexpr uint64_t kFirstAttributeSlotWord = 14;
inline constexpr std::array<uint32_t, kTransformWords> kStoredTransformElements
    = { 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14 };

inline constexpr std::string_view kGeometryTransformsName = "geometry transforms";
inline constexpr std::string_view kSocketTransformsName = "socket transforms";

// Which transform list of an EncodedFrame a channel carries.
using TransformList = std::vector<TransformMatrix> EncodedFrame::*;

// 12 without attributes (an empty list), else 14 plus the attributes' components.
uint64_t TransformRowWords(std::span<const GeometryAttribute> attributes);
uint64_t TransformRowWords(std::span<const GeometryAttributeEntry> attributes);

// ---- Writing

// One frame's table: rowCount rows of TransformRowWords(attributes) words. Missing
// transforms are the identity, missing masks 0. Expects masks and values already
// checked against each other; values that run short leave their slots zero.
std::vector<uint32_t> BuildTransformRows(
    const EncodedFrame& frame, TransformList list, uint64_t rowCount, std::span<const GeometryAttribute> attributes);

// One integer block per frame, in frame order: every table first, then every
// frame's block, each pass in parallel. Does not fail on checked input.
std::vector<std::vector<uint8_t>> EncodeChannels(std::span<const EncodedFrame* const> frames, TransformList list,
    uint64_t rowCount, std::span<const GeometryAttribute> attributes);

// ---- Reading

// One frame's channel decoded, in row order.
struct TransformRecords {
    std::vector<TransformMatrix> transforms;
    // 0 for sockets and for a sequence without geometry attributes.
    std::vector<uint64_t> attributeMasks;
    // Per record, the slots of its set mask bits concatenated in attribute order.
    std::vector<std::vector<uint32_t>> attributeValues;
};

// A decoded table of one frame; index -1 means the slot is empty.
struct ChannelHistorySlot {
    int64_t frameIndex = -1;
    std::vector<uint32_t> table;
};

// One channel of an open file. The history lets a reader going forward decode one
// block per frame; it is guarded by whatever serialises the file's reads.
struct TransformChannelState {
    std::string name; // "geometry transforms" or "socket transforms"
    ByteRange FrameDirectoryEntry::*range = &FrameDirectoryEntry::geometryTransformsRange;
    // Only for the geometry channel of a file that has geometry attributes.
    std::vector<GeometryAttributeEntry> geometryAttributes;
    ChannelHistorySlot last; // the frame decoded last
    ChannelHistorySlot previous; // the frame before it

    static TransformChannelState Geometry();
    static TransformChannelState Socket();
};

// What the channel readers read from: the frame directory's entries, for the
// channel ranges of the frames a block predicts from, and the file reader's
// section reader, for the bytes of those ranges.
struct ChannelSectionSource {
    std::span<const FrameDirectoryEntry> entries;
    const SectionReader& readSection;
};

// Sets "The <channel> section <condition>" and returns FileCorrupted.
ResultCode ChannelSectionError(std::string_view channelName, std::string_view condition, std::string& error);

// Decodes frame `frameIndex`'s records of the channel. With recordCount 0 the
// output is cleared and a stored range is refused. Failures are FileCorrupted,
// except a failed section read, which keeps its code.
ResultCode ReadTransformSection(const ChannelSectionSource& source, TransformChannelState& state, uint64_t recordCount,
    uint32_t frameIndex, const FrameDirectoryEntry& entry, TransformRecords& records, std::string& error);

// Frame `frameIndex`'s table: from the history when it is the frame read last,
// continuing from the history when it is the next one, else decoded from its key
// frame. Updates the history only on success.
ResultCode ReadPredictedSection(const ChannelSectionSource& source, TransformChannelState& state, uint64_t recordCount,
    uint32_t frameIndex, std::vector<uint32_t>& table, std::string& error);

// Decodes the blocks of frames firstFrame to targetFrame in turn, each against
// `previous` and `beforePrevious`, which end as the tables of the last two frames.
// A block that needs history they do not have sets doesNotFit and stops, with
// Success and no message.
ResultCode DecodePredictedSection(const ChannelSectionSource& source, const TransformChannelState& state,
    uint64_t recordCount, uint32_t firstFrame, uint32_t targetFrame, std::vector<uint32_t>& previous,
    std::vector<uint32_t>& beforePrevious, bool& doesNotFit, std::string& error);

// Splits a decoded table into records; false when a row cannot hold them.
bool DecodeTransformRecords(std::span<const uint32_t> table, const TransformChannelState& state, uint64_t recordCount,
    TransformRecords& records);

} // namespace Orvalo::QRV::Encoding
