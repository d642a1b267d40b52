// A frame's mesh decoded into an index list, attribute arrays, a material per
// triangle and its part runs: built once per stored mesh and shared by every frame
// that uses it, and the copy a dynamic frame makes of the attributes it changes.
#pragma once

#include "OrvaloQRVSDK.h"
#include "decompression/DefaultInitAllocator.h"
#include "file/format/EncodedFrame.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

class AttributeRegistry;
class OrvaloMesh;

namespace Orvalo::QRV::Decompression {

struct WeldedMesh;

// Never changed once built, apart from the weld cache: the reader's cache and any
// number of frames on any threads read it at once.
struct DecodedMesh {
    // Three vertex indices per triangle.
    std::shared_ptr<const std::vector<uint32_t>> indices;
    // One per attribute, vertex count x the attribute's components values each.
    std::vector<std::shared_ptr<const AttributeArray>> attributeArrays;
    // Per attribute its unclamped type, decoded components (3 for an octahedral
    // normal) and data type; spans and name empty.
    std::vector<AttributeDesc> attributes;
    // One material id per triangle.
    std::shared_ptr<const std::vector<uint32_t>> materialIds;
    std::vector<DecodedPart> parts;
    // Guards weldCache and nothing else; held only to read or replace the
    // reference, never while a weld is computed.
    mutable std::mutex weldMutex;
    // The weld of the frames made from this mesh, once one has been asked for.
    mutable std::shared_ptr<const WeldedMesh> weldCache;
};

// Decodes every meshlet of the mesh: one attribute per run of components of one
// type, an octahedral normal widened to x, y, z. On failure the decoder's code and
// message; `decoded` is then left empty.
ResultCode BuildDecodedMesh(const OrvaloMesh& mesh, const AttributeRegistry& registry,
    std::shared_ptr<DecodedMesh>& decoded, std::string& message);

// The material list and part runs of the mesh's meshlets. False when a run names a
// part the sequence lacks or reaches past the mesh's triangles.
bool BuildPartTable(const OrvaloMesh& mesh, std::span<const SequencePart> parts, DecodedMesh& decoded);

// A new mesh for a dynamic frame: the arrays of the attributes its replaced meshlets
// change are copies with those meshlets decoded again, every other list is the
// base's, shared. `base` must have been built from the frame's mesh.
ResultCode ApplyDynamicMeshlets(
    const EncodedFrame& frame, const DecodedMesh& base, std::shared_ptr<DecodedMesh>& decoded, std::string& message);

} // namespace Orvalo::QRV::Decompression
