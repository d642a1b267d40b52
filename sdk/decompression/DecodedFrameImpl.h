// A decoded frame as one allocation: the public DecodedFrame record the host reads,
// followed by the private part that owns or shares everything the record points to.
// Frames from the reader and welded frames are both made of it; the helpers here
// finish a frame's attribute names and its public view.
#pragma once

#include "OrvaloQRVSDK.h"
#include "decompression/DecodedMesh.h"
#include "decompression/DefaultInitAllocator.h"
#include "file/format/EncodedFrame.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AttributeRegistry;

namespace Orvalo::QRV::Decompression {

// What a geometry or socket without a stored transform gets.
inline constexpr TransformMatrix kIdentityTransform = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

// The public record is the base, so a DecodedFrame* handed to the host converts
// back to its DecodedFrameImpl. Nothing here points into a reader: the frame stays
// valid after the reader that made it is released.
struct DecodedFrameImpl final : DecodedFrame {
    // Zeros and null spans, with an empty box.
    DecodedFrameImpl();
    DecodedFrameImpl(const DecodedFrameImpl&) = delete;
    DecodedFrameImpl& operator=(const DecodedFrameImpl&) = delete;

    // Three vertex indices per triangle; null for a frame without a mesh.
    std::shared_ptr<const std::vector<uint32_t>> indices;
    // One per entry of `attributes`.
    std::vector<std::shared_ptr<const AttributeArray>> attributeArrays;
    // What the frame was decoded from; null for a frame without a mesh and for a
    // welded frame. Its arrays are the frame's unless expansion replaced them.
    std::shared_ptr<const DecodedMesh> mesh;
    // The frame's own attribute list, float spans over the arrays. Types stay
    // unclamped until AssignAttributeNames clamps them; attributeTypes keeps them.
    std::vector<AttributeDesc> attributes;
    // One material id per triangle; null for a frame without a mesh.
    std::shared_ptr<const std::vector<uint32_t>> materialIds;
    std::vector<DecodedPart> parts;
    // One per geometry name of the sequence.
    std::vector<TransformMatrix> geometryTransforms;
    // One per socket name of the sequence.
    std::vector<TransformMatrix> socketTransforms;
    // One per geometry: bit k, the geometry has a value for geometry attribute k.
    std::vector<uint64_t> geometryAttributeMasks;
    // Per geometry every geometry attribute component of the sequence, as 32-bit
    // values, zeros where its mask lacks the attribute.
    std::vector<uint32_t> geometryValues;
    // The same split by data type, geometry after geometry.
    std::vector<float> floatGeometryValues;
    std::vector<int32_t> intGeometryValues;
    uint32_t floatComponentsPerGeometry = 0;
    uint32_t intComponentsPerGeometry = 0;
    // Per geometry the attribute types (bit = type) its meshlets carry per vertex.
    std::vector<uint64_t> geometryTypeMasks;
    // Per attribute its name ("" when the sequence has none) and unclamped type.
    std::vector<std::string> attributeNames;
    std::vector<uint32_t> attributeTypes;
    std::vector<DecodedGeometry> geometries;
    // What attributesBegin/End span: the own list, with an int32 attribute's values
    // in its int32 copy.
    std::vector<AttributeDesc> publicAttributes;
    std::vector<std::vector<int32_t>> intCopies;
    std::vector<Encoding::MetadataPair> metadata;
    std::vector<MetadataEntry> metadataEntries;
};

// The frame's index list, or one process-wide empty list when it has none.
const std::vector<uint32_t>& FrameIndexBuffer(const DecodedFrameImpl& frame);

// The frame's material list, or one process-wide empty list when it has none.
const std::vector<uint32_t>& FrameMaterialIds(const DecodedFrameImpl& frame);

// Takes the transforms as the frame's socket transforms, one per socket name:
// extra ones dropped, missing ones identities, so that a host reading one per socket
// name never reads past the list.
void SetSocketTransforms(std::vector<TransformMatrix>&& transforms, uint64_t socketCount, DecodedFrameImpl& frame);

// Points the float span of every entry of `attributes` at the whole of its array.
void BindAttributeArrays(DecodedFrameImpl& frame);

// Names every attribute from the registry ("" when it has no name), records the
// unclamped types, then clamps the custom types (7 and 10 to 63) to 7.
void AssignAttributeNames(const AttributeRegistry& registry, DecodedFrameImpl& frame);

// The public attribute list: the frame's own, with every int32 attribute's values
// copied into an int32 list the frame owns and spanned there instead.
void BuildPublicAttributes(DecodedFrameImpl& frame);

// Fills every public field but the bounds from the private part.
void BuildFrameView(DecodedFrameImpl& frame);

} // namespace Orvalo::QRV::Decompression
