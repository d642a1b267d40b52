// Transform channels, writing side: every frame's table of transform rows, then
// every frame's integer block predicted from the tables before it.
#include "file/format/TransformChannels.h"

#include "file/format/IntegerChannel.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <bit>

namespace Orvalo::QRV::Encoding {

namespace {

    // Turns a run of frames into one integer block per frame. BuildTransformRows flattens a frame
    // into a table of equally wide rows, using this identity where a transform is missing, and
    // EncodeChannels gathers the tables in one IntegerChannel that PredictChannel then works on.
    // The row width comes from one formula for both the writer's and the file's attribute types,
    // so the two sides agree on the layout.
    constexpr TransformMatrix kIdentity = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

    // The callable hides that the two attribute types name their component field differently.
    // Components of 3 and 2 give 14 + 3 + 2 = 19 words; an empty list gives 12, without mask
    // words.
    template <class Attribute, class Components>
    uint64_t RowWords(std::span<const Attribute> attributes, Components components)
    {
        if (attributes.empty())
            return kTransformWords;
        uint64_t words = kFirstAttributeSlotWord;
        for (const Attribute& attribute : attributes)
            words += components(attribute);
        return words;
    }

} // namespace

uint64_t TransformRowWords(std::span<const GeometryAttribute> attributes)
{
    return RowWords(attributes, [](const GeometryAttribute& attribute) { return uint64_t(attribute.components); });
}

uint64_t TransformRowWords(std::span<const GeometryAttributeEntry> attributes)
{
    return RowWords(
        attributes, [](const GeometryAttributeEntry& attribute) { return uint64_t(attribute.componentCount); });
}

std::vector<uint32_t> BuildTransformRows(
    const EncodedFrame& frame, TransformList list, uint64_t rowCount, std::span<const GeometryAttribute> attributes)
{
    const std::vector<TransformMatrix>& transforms = frame.*list;
    const uint64_t rowWords = TransformRowWords(attributes);
    // Zero-filled, so slots skipped below need no writing.
    std::vector<uint32_t> table(rowCount * rowWords, 0);
    // The values of all geometries follow one another, so one position runs
    // through the whole frame.
    uint64_t valuePosition = 0;
    for (uint64_t row = 0; row < rowCount; ++row) {
        uint32_t* words = table.data() + row * rowWords;
        const TransformMatrix& transform = row < transforms.size() ? transforms[row] : kIdentity;
        for (uint64_t i = 0; i < kTransformWords; ++i)
            words[i] = std::bit_cast<uint32_t>(transform[kStoredTransformElements[i]]);
        if (attributes.empty())
            continue;
        const uint64_t mask = row < frame.geometryAttributeMasks.size() ? frame.geometryAttributeMasks[row] : 0;
        words[kAttributeMaskWord] = uint32_t(mask);
        words[kAttributeMaskWord + 1] = uint32_t(mask >> 32);
        uint64_t slot = kFirstAttributeSlotWord;
        for (uint64_t k = 0; k < attributes.size(); ++k) {
            const uint64_t components = attributes[k].components;
            // Only a set bit consumes values, while the slot advances either way, so an attribute
            // keeps its column in every row. With components 3 and 1, a row with mask 1 takes
            // values 0 to 2; the next, with mask 3, takes 3 to 5 and then 6. Attributes from the
            // 65th on have no mask bit and stay zero.
            if (k < 64 && (mask >> k & 1) != 0) {
                // `count` is capped by what is left, so `valuePosition` cannot pass the end and
                // this difference cannot wrap.
                const uint64_t available = frame.geometryAttributeValues.size() - valuePosition;
                const uint64_t count = std::min(components, available);
                std::copy_n(frame.geometryAttributeValues.begin() + ptrdiff_t(valuePosition), count, words + slot);
                valuePosition += count;
            }
            slot += components;
        }
    }
    return table;
}

std::vector<std::vector<uint8_t>> EncodeChannels(std::span<const EncodedFrame* const> frames, TransformList list,
    uint64_t rowCount, std::span<const GeometryAttribute> attributes)
{
    IntegerChannel channel;
    channel.rowWords = TransformRowWords(attributes);
    // Both vectors get their full length before the parallel passes, so each table task assigns
    // its own element and nothing reallocates meanwhile.
    channel.sourceTables.resize(frames.size());
    channel.blocks.resize(frames.size());
    // Prediction reads the tables of the two frames before, so every table must
    // exist before the first block is chosen.
    Orvalo::Platform::ParallelFor(frames.size(),
        [&](size_t i) { channel.sourceTables[i] = BuildTransformRows(*frames[i], list, rowCount, attributes); });
    Orvalo::Platform::ParallelFor(frames.size(), [&](size_t i) { PredictChannel(channel, i); });
    // A member of a local is not moved implicitly on return; without the move every block would be
    // copied.
    return std::move(channel.blocks);
}

} // namespace Orvalo::QRV::Encoding
