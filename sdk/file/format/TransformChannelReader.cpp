// Transform channels, reading side: decodes a frame's block by walking its group
// of 16 frames from the key frame, or from the two tables decoded last, and
// splits the table into transforms, attribute masks and attribute values.
#include "file/format/TransformChannels.h"

#include "codec/entropy/BitPacking.h"
#include "file/format/IntegerBlock.h"
#include "file/format/IntegerChannel.h"
#include "file/io/ResultMessages.h"

#include <bit>
#include <utility>

namespace Orvalo::QRV::Encoding {

namespace {

    // Modulo 2^32, the inverse of the writer's residuals.
    void RestoreSourceValues(ChannelPredictor predictor, const std::vector<uint32_t>& previous,
        const std::vector<uint32_t>& beforePrevious, std::vector<uint32_t>& values)
    {
        // On entry `values` holds the stored residuals and on return the source words, replaced in
        // place. The earlier tables are indexed without a check, so the caller must have matched
        // their sizes first, `beforePrevious` for Linear only.
        for (size_t i = 0; i < values.size(); ++i) {
            const uint32_t stored = values[i];
            switch (predictor) {
            case ChannelPredictor::Xor:
                values[i] = previous[i] ^ stored;
                break;
            case ChannelPredictor::Delta:
                values[i] = previous[i] + uint32_t(ZigZagDecode(stored));
                break;
            case ChannelPredictor::Linear:
                // Extends the step between the last two frames: with 10 before, 7 before that and
                // a stored 2, which zigzag decodes to 1, the result is 2 * 10 - 7 + 1 = 14.
                values[i] = 2 * previous[i] - beforePrevious[i] + uint32_t(ZigZagDecode(stored));
                break;
            case ChannelPredictor::None:
                break;
            }
        }
    }

} // namespace

// Leaves `geometryAttributes` empty, which means rows of 12 words; a file with attributes needs
// the list filled in before the first read, as the row width follows from it.
TransformChannelState TransformChannelState::Geometry()
{
    TransformChannelState state;
    state.name = kGeometryTransformsName;
    state.range = &FrameDirectoryEntry::geometryTransformsRange;
    return state;
}

TransformChannelState TransformChannelState::Socket()
{
    TransformChannelState state;
    state.name = kSocketTransformsName;
    state.range = &FrameDirectoryEntry::socketTransformsRange;
    return state;
}

ResultCode ChannelSectionError(std::string_view channelName, std::string_view condition, std::string& error)
{
    error = "The ";
    error += channelName;
    error += " section ";
    error += condition;
    return ResultCode::FileCorrupted;
}

ResultCode ReadTransformSection(const ChannelSectionSource& source, TransformChannelState& state, uint64_t recordCount,
    uint32_t frameIndex, const FrameDirectoryEntry& entry, TransformRecords& records, std::string& error)
{
    if (recordCount == 0) {
        records = TransformRecords();
        // `entry` serves this check alone; the blocks themselves are found through
        // `source.entries`.
        if (!(entry.*state.range).Empty())
            return ChannelSectionError(state.name, "is present without anything to transform", error);
        return ResultCode::Success;
    }
    std::vector<uint32_t> table;
    const ResultCode result = ReadPredictedSection(source, state, recordCount, frameIndex, table, error);
    if (result != ResultCode::Success)
        return result;
    // The history already holds this table, so asking again for a frame refused here decodes the
    // same words and is refused again.
    if (!DecodeTransformRecords(table, state, recordCount, records))
        return ChannelSectionError(state.name, "has an invalid transform record", error);
    return ResultCode::Success;
}

ResultCode ReadPredictedSection(const ChannelSectionSource& source, TransformChannelState& state, uint64_t recordCount,
    uint32_t frameIndex, std::vector<uint32_t>& table, std::string& error)
{
    // Signed and 64 bits wide, so that it compares with the -1 of an empty slot without wrapping.
    const int64_t target = frameIndex;
    if (target == state.last.frameIndex) {
        table = state.last.table;
        return ResultCode::Success;
    }

    // With groups of 16, frame 37 gives 37 - 5 = 32.
    const uint32_t keyFrame = uint32_t(frameIndex - frameIndex % kChannelKeyFrameInterval);
    std::vector<uint32_t> previous;
    std::vector<uint32_t> beforePrevious;
    uint32_t first = keyFrame;
    // An empty history has -1 + 1 = 0 and would pass as the predecessor of frame 0; the key frame
    // test rules that out.
    if (frameIndex != keyFrame && target == state.last.frameIndex + 1) {
        first = frameIndex;
        // Copied, not moved: decoding shifts these tables, and a failure must leave the history as
        // it was.
        previous = state.last.table;
        if (state.previous.frameIndex + 1 == state.last.frameIndex)
            beforePrevious = state.previous.table;
    }

    bool doesNotFit = false;
    ResultCode result = DecodePredictedSection(
        source, state, recordCount, first, frameIndex, previous, beforePrevious, doesNotFit, error);
    if (result != ResultCode::Success)
        return result;
    // Only a walk that began from the history gets a second try. The callee resets `doesNotFit`,
    // so afterwards the flag speaks for the second walk alone.
    if (doesNotFit && first == frameIndex && first != keyFrame) {
        // The history lacks a table the block needs; the key frame always has it.
        previous.clear();
        beforePrevious.clear();
        result = DecodePredictedSection(
            source, state, recordCount, keyFrame, frameIndex, previous, beforePrevious, doesNotFit, error);
        if (result != ResultCode::Success)
            return result;
    }
    if (doesNotFit)
        return ChannelSectionError(state.name, "does not decode", error);

    // The caller's copy has to be taken before the table moves into the history. Both slots change
    // only here, behind every failure return. After a key frame decoded alone, `previous` gets an
    // empty table, which the size check in DecodePredictedSection refuses as history; for frame 0
    // its index becomes -1, the mark of an empty slot.
    table = previous;
    state.previous = { target - 1, std::move(beforePrevious) };
    state.last = { target, std::move(previous) };
    return ResultCode::Success;
}

ResultCode DecodePredictedSection(const ChannelSectionSource& source, const TransformChannelState& state,
    uint64_t recordCount, uint32_t firstFrame, uint32_t targetFrame, std::vector<uint32_t>& previous,
    std::vector<uint32_t>& beforePrevious, bool& doesNotFit, std::string& error)
{
    const uint64_t rowWords = TransformRowWords(state.geometryAttributes);
    doesNotFit = false;
    std::vector<uint8_t> bytes;
    // The 64-bit counter lets the loop end even when `targetFrame` is the largest 32-bit value.
    for (uint64_t i = firstFrame; i <= targetFrame; ++i) {
        if (i >= source.entries.size())
            return ChannelSectionError(state.name, "references an invalid frame", error);
        const FrameDirectoryEntry& entry = source.entries[i];
        const ResultCode read = source.readSection(entry.*state.range, bytes);
        if (read != ResultCode::Success) {
            error = state.name + ": " + ResultToString(read);
            return read;
        }

        uint8_t storedPredictor = 0;
        std::vector<uint32_t> values;
        if (!DecodeIntegerBlock(bytes, recordCount, rowWords, storedPredictor, values))
            return ChannelSectionError(state.name, "does not decode", error);
        const ChannelPredictor predictor = ChannelPredictor(storedPredictor);
        if (predictor != ChannelPredictor::None) {
            // The phase is the number of frames since the key frame, and so the number of tables a
            // block may refer to. Frame 33 has phase 1: Delta may use frame 32, but Linear would
            // also need frame 31 from the group before and is refused.
            const uint64_t phase = i % kChannelKeyFrameInterval;
            const uint64_t history = predictor == ChannelPredictor::Linear ? 2 : 1;
            if (phase < history)
                return ChannelSectionError(state.name, "has residuals against a frame before its key frame", error);
            // RestoreSourceValues relies on these sizes. This return comes before the shift below,
            // so the tables still belong to the frames before `i`.
            if (previous.size() != values.size()
                || (predictor == ChannelPredictor::Linear && beforePrevious.size() != values.size())) {
                doesNotFit = true;
                return ResultCode::Success;
            }
            RestoreSourceValues(predictor, previous, beforePrevious, values);
        }
        // The older table must be handed on before `previous` is overwritten.
        beforePrevious = std::move(previous);
        previous = std::move(values);
    }
    return ResultCode::Success;
}

// The output is reset before the table is checked, so after false the records are partly filled
// and not to be used.
bool DecodeTransformRecords(std::span<const uint32_t> table, const TransformChannelState& state, uint64_t recordCount,
    TransformRecords& records)
{
    records.transforms.resize(recordCount, TransformMatrix {});
    records.attributeMasks.assign(recordCount, 0);
    records.attributeValues.resize(recordCount);
    // Clearing each list keeps its capacity, which spares allocations when the same records object
    // is used for frame after frame.
    for (std::vector<uint32_t>& values : records.attributeValues)
        values.clear();

    const uint64_t rowWords = TransformRowWords(state.geometryAttributes);
    // The first test also keeps the divisor from being zero. Dividing avoids the product
    // `recordCount * rowWords`, which could overflow: 36 words in rows of 12 hold at most 3
    // records.
    if (rowWords * 4 < kTransformWords * 4 || table.size() / rowWords < recordCount)
        return false;
    const bool withAttributes = !state.geometryAttributes.empty();
    const uint64_t attributeCount = state.geometryAttributes.size();
    for (uint64_t record = 0; record < recordCount; ++record) {
        const std::span<const uint32_t> row = table.subspan(record * rowWords, rowWords);
        TransformMatrix& transform = records.transforms[record];
        // Puts back the element of each column that is not stored. Word 10 is column 3, i 1, and
        // lands in element 13, matching `kStoredTransformElements`.
        for (uint64_t column = 0; column < 4; ++column) {
            for (uint64_t i = 0; i < 3; ++i)
                transform[column * 4 + i] = std::bit_cast<float>(row[column * 3 + i]);
            transform[column * 4 + 3] = column == 3 ? 1.0f : 0.0f;
        }
        if (!withAttributes)
            continue;

        if (rowWords < kFirstAttributeSlotWord)
            return false;
        const uint64_t mask = uint64_t(row[kAttributeMaskWord]) | uint64_t(row[kAttributeMaskWord + 1]) << 32;
        // A bit without an attribute is refused: with 3 attributes, mask 8 leaves 1 after the
        // shift. The count is tested first because shifting a 64-bit value by 64 is undefined.
        if (attributeCount < 64 && (mask >> attributeCount) != 0)
            return false;
        records.attributeMasks[record] = mask;
        std::vector<uint32_t>& values = records.attributeValues[record];
        uint64_t slot = kFirstAttributeSlotWord;
        for (uint64_t k = 0; k < attributeCount; ++k) {
            const uint64_t components = state.geometryAttributes[k].componentCount;
            // `slot` never passes `rowWords`, so the subtraction cannot wrap.
            if (rowWords - slot < components)
                return false;
            if (k < 64 && (mask >> k & 1) != 0)
                values.insert(values.end(), row.begin() + ptrdiff_t(slot), row.begin() + ptrdiff_t(slot + components));
            // Slots advance whether or not their bit is set. With widths 3 and 2 and mask 2, words
            // 14 to 16 are passed over and words 17 and 18 become the record's values.
            slot += components;
        }
    }
    return true;
}

} // namespace Orvalo::QRV::Encoding
