// The working copy of a frame: attribute types resolved through the sequence's registry,
// attribute masks rewritten from positions to types.
#include "compression/intake/PreparedFrame.h"

#include "codec/values/AttributeVocabulary.h"
#include "compression/engine/GeometrySequenceCompressor.h"
#include "compression/engine/HostSpans.h"
#include "compression/intake/FrameLabel.h"

namespace Orvalo::QRV::Compression {
namespace {

    // Copies a host frame into vectors that can be edited, then points the frame's array fields at
    // those vectors. The frame's attributes are registered first, because the resulting list of
    // types is what later translates the vertex masks and the piece change masks from attribute
    // positions. Geometry attributes go through the same registry and are gathered into one flat
    // vector that the geometries share. The first failure ends the work with a message that starts
    // with the frame's label.
    constexpr uint64_t kEveryAttribute = ~uint64_t(0);

    // All ones means every attribute; any other mask must stay below the frame's attribute
    // count, which a frame of 64 attributes or more cannot exceed.
    bool MaskFitsAttributes(uint64_t mask, uint64_t attributeCount)
    {
        // The test for 64 has to come before the shift, since shifting a 64-bit value by 64 is
        // undefined. With 3 attributes, mask 0b101 shifts to 0 and fits, while 0b1000 shifts to 1
        // and is refused.
        return mask == kEveryAttribute || attributeCount >= 64 || (mask >> attributeCount) == 0;
    }

    uint64_t RewriteToTypes(uint64_t mask, std::span<const uint32_t> types)
    {
        // Bit i stands for the frame's attribute i, so with types { 0, 12 } the mask 0b10 becomes
        // bit 12 alone. All ones is passed through because it means every attribute, not a list of
        // positions.
        return mask == kEveryAttribute ? kEveryAttribute : AttributeMaskToTypeMask(mask, types);
    }

} // namespace

// On failure `prepared` is left partly rewritten, with some pointers still at the host's arrays,
// so it may be used only after Success.
ResultCode GeometrySequenceCompressor::PrepareFrameInput(
    const FrameData& frame, PreparedFrame& prepared, std::string& message)
{
    const std::string prefix = FrameLabel(frame.frameNumber);
    // Copies the record but not the arrays behind it; a field not replaced below keeps pointing at
    // the host's memory, which must outlive `prepared`.
    prepared.frame = frame;

    // Registration is permanent: a name registered here keeps its type even when a later
    // check refuses the frame.
    const std::span<const AttributeDesc> attributes = HostSpan(frame.attributesBegin, frame.attributesEnd);
    prepared.attributes.assign(attributes.begin(), attributes.end());
    std::vector<uint32_t> types(attributes.size());
    for (size_t i = 0; i < attributes.size(); ++i) {
        AttributeDesc& attribute = prepared.attributes[i];
        std::string text;
        if (attributeRegistry->RegisterAttribute(attribute.type, attribute.name, attribute.dataType, types[i], text)
            != ResultCode::Success) {
            message = prefix + "attribute " + std::to_string(i) + ": " + text + ".";
            return ResultCode::InvalidArguments;
        }
        // From here on the type alone identifies the attribute, so the copy does not depend on the
        // host's name string.
        attribute.type = types[i];
        attribute.name = nullptr;
    }
    prepared.frame.attributesBegin = prepared.attributes.data();
    prepared.frame.attributesEnd = prepared.attributes.data() + prepared.attributes.size();

    const std::span<const GeometryData> geometries = HostSpan(frame.geometriesBegin, frame.geometriesEnd);
    prepared.geometries.assign(geometries.begin(), geometries.end());
    uint64_t geometryAttributeCount = 0;
    for (const GeometryData& geometry : geometries)
        geometryAttributeCount += HostSpanCount(geometry.attributesBegin, geometry.attributesEnd);
    // Reserved whole, so the lists' pointers into it stay valid while it fills.
    prepared.geometryAttributes.clear();
    prepared.geometryAttributes.reserve(geometryAttributeCount);
    std::vector<size_t> firstAttribute(geometries.size());
    for (size_t g = 0; g < geometries.size(); ++g) {
        GeometryData& geometry = prepared.geometries[g];
        if (!MaskFitsAttributes(geometry.vertexAttributeMask, attributes.size())) {
            message = prefix + "geometry " + std::to_string(g) + " has vertex attribute mask bits beyond the frame's "
                + std::to_string(attributes.size()) + " attributes.";
            return ResultCode::InvalidArguments;
        }
        // The range check above must come first: a bit beyond the attribute list has no type to
        // become.
        geometry.vertexAttributeMask = RewriteToTypes(geometry.vertexAttributeMask, types);
        firstAttribute[g] = prepared.geometryAttributes.size();
        // This geometry is the working copy, but its list pointers are still the host's until the
        // last loop over the geometries replaces them.
        const std::span<const GeometryAttribute> list = HostSpan(geometry.attributesBegin, geometry.attributesEnd);
        for (size_t j = 0; j < list.size(); ++j) {
            GeometryAttribute attribute = list[j];
            std::string text;
            uint32_t type = 0;
            if (attributeRegistry->RegisterAttribute(attribute.type, attribute.name, attribute.dataType, type, text)
                != ResultCode::Success) {
                message
                    = prefix + "geometry " + std::to_string(g) + " attribute " + std::to_string(j) + ": " + text + ".";
                return ResultCode::InvalidArguments;
            }
            attribute.type = type;
            attribute.name = nullptr;
            prepared.geometryAttributes.push_back(attribute);
        }
    }
    // A geometry's list ends where the next one starts, and the last ends with the vector. Lists
    // of 2, 0 and 3 attributes start at 0, 2 and 2 and end at 2, 2 and 5, so the empty one gets
    // equal pointers.
    for (size_t g = 0; g < geometries.size(); ++g) {
        GeometryData& geometry = prepared.geometries[g];
        const size_t end = g + 1 < geometries.size() ? firstAttribute[g + 1] : prepared.geometryAttributes.size();
        geometry.attributesBegin = prepared.geometryAttributes.data() + firstAttribute[g];
        geometry.attributesEnd = prepared.geometryAttributes.data() + end;
    }
    prepared.frame.geometriesBegin = prepared.geometries.data();
    prepared.frame.geometriesEnd = prepared.geometries.data() + prepared.geometries.size();

    prepared.pieceChanges.clear();
    // A null begin means no piece changes were given; the copied record then already says so and
    // needs no new pointers.
    if (frame.pieceChangesBegin != nullptr) {
        const std::span<const PieceChange> changes = HostSpan(frame.pieceChangesBegin, frame.pieceChangesEnd);
        prepared.pieceChanges.assign(changes.begin(), changes.end());
        for (PieceChange& change : prepared.pieceChanges) {
            if (!MaskFitsAttributes(change.changedAttributeMask, attributes.size())) {
                message = prefix + "piece " + std::to_string(change.piece)
                    + " has changed attribute mask bits beyond the frame's " + std::to_string(attributes.size())
                    + " attributes.";
                return ResultCode::InvalidArguments;
            }
            // Changed masks count positions in the frame's attribute list, like the vertex masks,
            // so the same types translate them.
            change.changedAttributeMask = RewriteToTypes(change.changedAttributeMask, types);
        }
        if (prepared.pieceChanges.empty()) {
            // Given but empty still counts as given.
            prepared.frame.pieceChangesBegin = frame.pieceChangesBegin;
            prepared.frame.pieceChangesEnd = frame.pieceChangesBegin;
        } else {
            prepared.frame.pieceChangesBegin = prepared.pieceChanges.data();
            prepared.frame.pieceChangesEnd = prepared.pieceChanges.data() + prepared.pieceChanges.size();
        }
    }
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
