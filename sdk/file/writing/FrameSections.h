// A frame's sections as the sequence encoder takes them, each in one of three
// forms: a reference to the same section of an earlier frame, ranges already in
// the payload, or bytes to append; and the checks of them that need no more than
// the frames recorded so far and the payload's size.
#pragma once

#include "file/format/FrameDirectory.h"
#include "file/format/SectionTriple.h"
#include "file/io/ByteRange.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Encoding {

// A section triple of one frame: a reference to the same triple of an earlier
// frame (sourceFrame), ranges already in the payload (rangesGiven), or bytes to append.
struct TripleInput {
    uint32_t sourceFrame = kNoFrame;
    std::array<std::span<const uint8_t>, 3> bytes;
    SectionTriple ranges;
    bool rangesGiven = false;
};

// One section in the same three forms.
struct SectionInput {
    uint32_t sourceFrame = kNoFrame;
    std::span<const uint8_t> bytes;
    ByteRange range;
    bool rangesGiven = false;
};

struct FrameSections {
    TripleInput topology;
    std::vector<TripleInput> components; // one per file component
    std::vector<TripleInput> dynamicComponents; // one per file component
    SectionInput componentStats;
    SectionInput dynamicStats;
    SectionInput meshletMetadata;
    SectionInput dynamicMetadata;
    SectionInput meshletPartition;
    SectionInput geometryTransforms; // frame info segment; never a range
    SectionInput socketTransforms; // frame info segment; never a range
    ByteRange frameData; // payload range, when the caller appended the sections itself
};

inline bool IsReference(const TripleInput& input) { return input.sourceFrame != kNoFrame; }
inline bool IsReference(const SectionInput& input) { return input.sourceFrame != kNoFrame; }

// Empty ranges are stored as start 0, so the encoder keeps them as (0, 0) too:
// what it compares is then exactly what a reader of the file compares.
inline ByteRange Normalized(const ByteRange& range) { return range.Empty() ? ByteRange {} : range; }
inline SectionTriple Normalized(const SectionTriple& triple) { return triple.AllEmpty() ? SectionTriple {} : triple; }

// True when recording the frame would append payload bytes.
bool HasBytesToAppend(const FrameSections& sections);

// True when every input is sound by itself: one triple per file component of
// each kind, references to recorded frames only, given ranges 4-aligned inside
// the payload below 2^32 bytes (a triple's three back to back, of whole words),
// bytes that fit their size fields, transforms never as ranges, and a frame
// data range only for a frame that appends nothing.
bool CheckFrameSections(
    const FrameSections& sections, uint64_t frameCount, uint64_t payloadSize, uint32_t componentCount);

// The directory entry the frame would get, its bytes to append counted from 0:
// enough for the checks of a frame's consistency and for finding its base frame.
// Expects CheckFrameSections to hold.
FrameDirectoryEntry ProvisionalEntry(
    const FrameSections& sections, std::span<const FrameDirectoryEntry> entries, uint32_t componentCount);

} // namespace Orvalo::QRV::Encoding
