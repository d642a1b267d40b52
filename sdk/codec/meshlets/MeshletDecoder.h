// The meshlet decoder: turns an OrvaloMesh back into an index buffer and
// per-component vertex values, every meshlet on its own from its start bits,
// meshlets in parallel. A dynamic mesh can replace the values of some
// components of a chosen set of meshlets.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/meshlets/OrvaloMesh.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Orvalo::QRV {

// Where one component's decoded values go. Vertex v of the mesh (numbered
// across meshlets in meshlet order) writes its 32-bit value (a float, or an
// int32 for an int32 component) at pointer + v * stride values. A null
// pointer means the component is neither decoded nor written.
struct ComponentOutput {
    void* pointer = nullptr;
    uint64_t stride = 0; // in 32-bit values
};

// Dequantisation of one component, from its ComponentStats.
struct ComponentDequant {
    float step = 0.0f; // QuantizationStep(bits)
    float range = 0.0f; // max - min
    float min = 0.0f;
    int32_t intMin = 0; // the 32 bits of min, for an int32 component
    bool wide = false; // bits > 21: first values take three symbols
};

// A meshlet whose values come partly from a dynamic mesh: the dynamic mesh,
// the meshlet's index in it and, per base component, the dynamic component
// that replaces it or -1.
struct DynamicMeshletSource {
    const OrvaloMesh* mesh = nullptr;
    uint32_t meshlet = 0;
    std::span<const int32_t> mapping;
};

// Decodes every meshlet. With a dynamic mesh, the meshlets selected by the
// mask take the mapped components' values from it. triangles, when not null,
// receives 3 * triangleCount mesh vertex indices in meshlet order. row, when
// not -1, names a component whose output holds octahedral pairs at stride 3,
// expanded to unit vectors x, y, z. On failure: FileCorrupted with the
// reason in message; the outputs may be partly written.
ResultCode DecodeMesh(const OrvaloMesh& base, const OrvaloMesh* dynamic, const std::vector<uint32_t>& dynamicMask,
    std::span<const int32_t> mapping, uint32_t* triangles, std::span<const ComponentOutput> outputs, int32_t row,
    std::string& message);

// Decodes again only the meshlets the mask selects, taking the mapped
// components from the dynamic mesh and the others from the base mesh; writes
// no triangles.
ResultCode DecodeMaskedMeshlets(const OrvaloMesh& base, const OrvaloMesh& dynamic,
    const std::vector<uint32_t>& dynamicMask, std::span<const int32_t> mapping,
    std::span<const ComponentOutput> outputs, int32_t row, std::string& message);

// Checks the mapping and the mask against both meshes and fills, per base
// meshlet, its index in the dynamic mesh or -1.
ResultCode CheckDynamicMapping(const OrvaloMesh& base, const OrvaloMesh& dynamic,
    const std::vector<uint32_t>& dynamicMask, std::span<const int32_t> mapping,
    std::vector<int32_t>& dynamicMeshletIndex, std::string& message);

// Decodes the listed base meshlets in parallel; every meshlet is attempted
// even when others fail.
ResultCode DecodeMeshlets(const OrvaloMesh& base, std::span<const uint32_t> meshlets, const OrvaloMesh* dynamic,
    std::span<const int32_t> dynamicMeshletIndex, std::span<const int32_t> mapping, uint32_t* triangles,
    std::span<const ComponentOutput> outputs, int32_t row, std::string& message);

// Decodes one meshlet whose first triangle and first vertex in the mesh are
// given. False when its streams are inconsistent; no stream content makes it
// read or write outside its scratch, its triangle range or its vertex range.
bool DecodeMeshlet(const OrvaloMesh& base, uint32_t meshlet, uint32_t firstTriangle, uint32_t firstVertex,
    const DynamicMeshletSource* dynamic, std::span<const ComponentDequant> baseDequant,
    std::span<const ComponentDequant> dynamicDequant, uint32_t* triangles, std::span<const ComponentOutput> outputs,
    int32_t row);

// One record per entry of the mesh's componentStats.
std::vector<ComponentDequant> BuildDequantizationTable(const OrvaloMesh& mesh);

} // namespace Orvalo::QRV
