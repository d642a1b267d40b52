// The checks of a frame's section inputs and the provisional directory entry they give.
#include "file/writing/FrameSections.h"

#include "file/writing/PayloadStore.h"

#include <algorithm>

namespace Orvalo::QRV::Encoding {

namespace {

    bool IsAligned(uint64_t value, uint64_t alignment) { return value % alignment == 0; }

    // An input left at its defaults counts as bytes too, with nothing in them; the
    // HasNonEmptyBytes overloads tell that case apart.
    bool IsBytes(const TripleInput& input) { return !IsReference(input) && !input.rangesGiven; }
    bool IsBytes(const SectionInput& input) { return !IsReference(input) && !input.rangesGiven; }

    bool HasNonEmptyBytes(const TripleInput& input)
    {
        return IsBytes(input)
            && std::any_of(input.bytes.begin(), input.bytes.end(), [](auto span) { return !span.empty(); });
    }
    bool HasNonEmptyBytes(const SectionInput& input) { return IsBytes(input) && !input.bytes.empty(); }

    // Lays the three parts back to back from 0, as an append would: sizes 8, 4 and 12 give (0, 8),
    // (8, 12) and (12, 24).
    SectionTriple TripleOfSizes(const std::array<std::span<const uint8_t>, 3>& bytes)
    {
        SectionTriple triple;
        uint64_t at = 0;
        for (int i = 0; i < 3; ++i) {
            triple.ranges[i] = { at, at + bytes[i].size() };
            at += bytes[i].size();
        }
        return Normalized(triple);
    }

} // namespace

// The two transform sections are left out on purpose: they belong to the frame info segment and
// add nothing to the payload.
bool HasBytesToAppend(const FrameSections& s)
{
    if (HasNonEmptyBytes(s.topology))
        return true;
    for (const std::vector<TripleInput>* list : { &s.components, &s.dynamicComponents }) {
        for (const TripleInput& input : *list) {
            if (HasNonEmptyBytes(input))
                return true;
        }
    }
    for (const SectionInput* input :
        { &s.componentStats, &s.meshletMetadata, &s.dynamicStats, &s.dynamicMetadata, &s.meshletPartition }) {
        if (HasNonEmptyBytes(*input))
            return true;
    }
    return false;
}

bool CheckFrameSections(
    const FrameSections& sections, uint64_t frameCount, uint64_t payloadSize, uint32_t componentCount)
{
    if (sections.components.size() != componentCount || sections.dynamicComponents.size() != componentCount)
        return false;

    // The forms are tried in the order reference, ranges, bytes, the same order ProvisionalEntry
    // uses, so an input is checked in the form in which it is later read.
    const auto checkTriple = [&](const TripleInput& input) {
        if (IsReference(input))
            return input.sourceFrame < frameCount;
        if (!input.rangesGiven)
            return FitsTriple(input.bytes);
        const auto& r = input.ranges.ranges;
        for (const ByteRange& range : r) {
            // The order of begin and end is tested first, so that Size() is taken of an ordered
            // range and cannot wrap.
            if (range.begin > range.end || range.end > payloadSize || range.Size() > kMaxSection32Size)
                return false;
        }
        // A triple with nothing in it passes whatever its offsets are, since Normalized later
        // turns them into zeros.
        if (input.ranges.AllEmpty())
            return true;
        if (r[0].end != r[1].begin || r[1].end != r[2].begin)
            return false;
        // Checking the first start is enough: the parts touch and have whole-word sizes, so the
        // later starts are word-aligned as well. For example (16, 24), (24, 28), (28, 40) passes,
        // while a middle part of 6 bytes does not.
        return IsAligned(r[0].begin, kPayloadAlignment) && IsAligned(r[0].Size(), 4) && IsAligned(r[1].Size(), 4)
            && IsAligned(r[2].Size(), 4);
    };
    if (!checkTriple(sections.topology))
        return false;
    for (const std::vector<TripleInput>* list : { &sections.components, &sections.dynamicComponents }) {
        for (const TripleInput& input : *list) {
            if (!checkTriple(input))
                return false;
        }
    }

    const SectionInput* const allSections[]
        = { &sections.componentStats, &sections.dynamicStats, &sections.meshletMetadata, &sections.dynamicMetadata,
              &sections.meshletPartition, &sections.geometryTransforms, &sections.socketTransforms };
    // Inputs given as bytes pass through this loop untouched; their sizes are looked at in the
    // next one.
    for (const SectionInput* input : allSections) {
        if (IsReference(*input)) {
            if (input->sourceFrame >= frameCount)
                return false;
        } else if (input->rangesGiven) {
            const ByteRange& range = input->range;
            if (range.begin > range.end || range.end > payloadSize || range.Size() > kMaxSection32Size)
                return false;
            // An empty range may start anywhere inside the payload, because it is stored as (0,
            // 0).
            if (!range.Empty() && !IsAligned(range.begin, kPayloadAlignment))
                return false;
        }
    }
    for (const SectionInput* input : { &sections.componentStats, &sections.dynamicStats, &sections.meshletMetadata,
             &sections.dynamicMetadata, &sections.meshletPartition }) {
        if (IsBytes(*input) && input->bytes.size() > kMaxSection32Size)
            return false;
    }
    for (const SectionInput* input : { &sections.geometryTransforms, &sections.socketTransforms }) {
        // A reference wins over rangesGiven, so a transform that has both set is still taken as a
        // reference.
        if (!IsReference(*input) && input->rangesGiven)
            return false;
    }

    const ByteRange& frameData = sections.frameData;
    if (frameData.begin > frameData.end || frameData.end > payloadSize)
        return false;
    if (!frameData.Empty() && !IsAligned(frameData.begin, kPayloadAlignment))
        return false;
    // The caller either appended the sections itself and names their range here, or leaves the
    // appending to the encoder; both at once would give the frame two places for its data.
    if (!frameData.Empty() && HasBytesToAppend(sections))
        return false;
    return true;
}

// References become copies of the source entry's ranges, given ranges are normalized, and bytes
// get ranges from their sizes. Source frames index entries directly, which is why
// CheckFrameSections must have passed with a frameCount no larger than entries.size().
FrameDirectoryEntry ProvisionalEntry(
    const FrameSections& sections, std::span<const FrameDirectoryEntry> entries, uint32_t componentCount)
{
    const auto triple = [&](const TripleInput& input, const SectionTriple& referenced) {
        if (IsReference(input))
            return referenced;
        if (input.rangesGiven)
            return Normalized(input.ranges);
        return TripleOfSizes(input.bytes);
    };
    const auto section = [&](const SectionInput& input, ByteRange FrameDirectoryEntry::*field) {
        // Copies what the source entry holds and follows no further link: if frame 3 took its
        // range from frame 0, a reference to frame 3 yields that same range.
        if (IsReference(input))
            return entries[input.sourceFrame].*field;
        if (input.rangesGiven)
            return Normalized(input.range);
        // Sections given as bytes each start at 0, so their provisional ranges overlap one
        // another; the sizes are meaningful, the positions are not.
        return input.bytes.empty() ? ByteRange {} : ByteRange { 0, input.bytes.size() };
    };
    // Gives null for an input that is no reference. The empty triple passed in its place below is
    // then ignored, because the triple lambda returns the referenced value for references alone.
    const auto source
        = [&](uint32_t frame) -> const FrameDirectoryEntry* { return frame == kNoFrame ? nullptr : &entries[frame]; };

    FrameDirectoryEntry entry = MakeEmptyEntry(componentCount);
    const FrameDirectoryEntry* topologySource = source(sections.topology.sourceFrame);
    entry.topologyTriple
        = triple(sections.topology, topologySource ? topologySource->topologyTriple : SectionTriple {});
    // The component inputs and the entry's triples share the file component index c, so a
    // reference takes the same component of the source frame.
    for (uint32_t c = 0; c < componentCount; ++c) {
        const FrameDirectoryEntry* s = source(sections.components[c].sourceFrame);
        entry.componentTriples[c] = triple(sections.components[c], s ? s->componentTriples[c] : SectionTriple {});
        const FrameDirectoryEntry* d = source(sections.dynamicComponents[c].sourceFrame);
        entry.dynamicTriples[c] = triple(sections.dynamicComponents[c], d ? d->dynamicTriples[c] : SectionTriple {});
    }
    entry.componentStatsRange = section(sections.componentStats, &FrameDirectoryEntry::componentStatsRange);
    entry.dynamicStatsRange = section(sections.dynamicStats, &FrameDirectoryEntry::dynamicStatsRange);
    entry.meshletMetadataRange = section(sections.meshletMetadata, &FrameDirectoryEntry::meshletMetadataRange);
    entry.dynamicMetadataRange = section(sections.dynamicMetadata, &FrameDirectoryEntry::dynamicMetadataRange);
    entry.meshletPartitionRange = section(sections.meshletPartition, &FrameDirectoryEntry::meshletPartitionRange);
    // For transforms given as bytes the range tells just the size; it does not refer to the
    // payload.
    entry.geometryTransformsRange = section(sections.geometryTransforms, &FrameDirectoryEntry::geometryTransformsRange);
    entry.socketTransformsRange = section(sections.socketTransforms, &FrameDirectoryEntry::socketTransformsRange);
    entry.frameDataRange = Normalized(sections.frameData);
    return entry;
}

} // namespace Orvalo::QRV::Encoding
