// What the sequence file stores about one frame: its number, its compressed mesh
// with the replacement meshlets of a dynamic frame, transforms, per-geometry
// attribute values, metadata and bounds.
#pragma once

#include "file/format/MetadataPair.h"

#include <array>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <vector>

class OrvaloMesh;

namespace Orvalo::QRV {

// 16 floats, column-major, translation in elements 12 to 14.
using TransformMatrix = std::array<float, 16>;

// Copies share the two meshes; nothing here writes a mesh.
struct EncodedFrame {
    // Strictly increasing over the frames of a file; gaps are allowed.
    int32_t frameNumber = 0;
    // Frames of a run that did not change share one object; the writer stores
    // its sections once per object.
    std::shared_ptr<const OrvaloMesh> mesh;
    // A dynamic frame's replacement meshlets: same topology as the base meshlets
    // they replace, a subset of the base components in base component order.
    std::shared_ptr<const OrvaloMesh> dynamicMesh;
    // One bit per meshlet of `mesh` (bit m in word m / 32, from the least
    // significant bit): set when the meshlet is replaced; the k-th set bit belongs
    // to meshlet k of `dynamicMesh`. Empty unless the frame is dynamic.
    std::vector<uint32_t> dynamicMeshletMask;
    // Per component of `mesh`: the `dynamicMesh` component with its new values,
    // or 0xFFFFFFFF when it does not change. Empty unless the frame is dynamic.
    std::vector<uint32_t> dynamicComponentMapping;
    // One per geometry in geometry order; missing ones count as the identity.
    std::vector<TransformMatrix> geometryTransforms;
    // One per geometry; bit k: the geometry carries geometry attribute k. A
    // missing entry counts as 0.
    std::vector<uint64_t> geometryAttributeMasks;
    // Raw 32-bit patterns, geometry after geometry, attribute after attribute,
    // the components of every attribute whose mask bit is set.
    std::vector<uint32_t> geometryAttributeValues;
    // One per socket name in order; missing ones count as the identity.
    std::vector<TransformMatrix> socketTransforms;
    std::vector<Encoding::MetadataPair> metadata;
    // Empty box by default. A box whose min x is above its max x, or that has a
    // NaN there, makes the writer take the mesh's own bounds.
    std::array<float, 3> boundsMin = { FLT_MAX, FLT_MAX, FLT_MAX };
    std::array<float, 3> boundsMax = { -FLT_MAX, -FLT_MAX, -FLT_MAX };
};

// Back to the initial state: frame number 0, no meshes, empty lists, empty box.
void InitEncodedFrame(EncodedFrame& frame);

// True when the frame has no mesh or its mesh has no meshlet.
bool FrameHasNoMesh(const EncodedFrame& frame);

// True exactly for a dynamic frame: a mesh with meshlets and a dynamic mesh
// with meshlets.
bool FrameHasMeshData(const EncodedFrame& frame);

} // namespace Orvalo::QRV
