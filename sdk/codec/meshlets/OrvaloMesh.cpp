// Assembling a compressed mesh from stored parts, and the part and type masks
// derived from it.
#include "codec/meshlets/OrvaloMesh.h"

#include <algorithm>

using Orvalo::QRV::ComponentStats;
using Orvalo::QRV::Encoding::ComponentStreams;
using Orvalo::QRV::Encoding::TopologyStreams;

// Counts and list lengths are taken as given and not compared, which is why the mask functions
// below bound their loops by the lists as well. The new mesh has no part ids yet: until
// SetMeshletPartIds succeeds, ComputePartTypeMasks visits no meshlet and returns 0 for each slot.
std::unique_ptr<OrvaloMesh> AssembleOrvaloMesh(TopologyStreams&& topology,
    std::vector<ComponentStreams>&& componentStreams, std::vector<uint32_t>&& topologyStartBits,
    std::vector<std::vector<uint32_t>>&& componentStartBits, std::vector<ComponentStats>&& componentStats,
    const std::vector<uint32_t>& componentTypes, const std::vector<uint32_t>& componentDataTypes, uint32_t meshletCount,
    uint32_t triangleCount, uint32_t vertexCount, uint32_t componentCount, const MeshBounds& bounds,
    std::vector<uint32_t>&& meshletDescriptors, bool predictFromPreviousVertex)
{
    auto mesh = std::make_unique<OrvaloMesh>();
    mesh->topology = std::move(topology);
    mesh->topologyStartBits = std::move(topologyStartBits);
    mesh->componentStreams = std::move(componentStreams);
    mesh->componentStartBits = std::move(componentStartBits);
    mesh->componentStats = std::move(componentStats);
    mesh->componentTypes = componentTypes;
    mesh->componentDataTypes = componentDataTypes;
    mesh->meshletCount = meshletCount;
    mesh->triangleCount = triangleCount;
    mesh->vertexCount = vertexCount;
    mesh->componentCount = componentCount;
    mesh->bounds = bounds;
    mesh->meshletDescriptors = std::move(meshletDescriptors);
    mesh->predictFromPreviousVertex = predictFromPreviousVertex;
    return mesh;
}

bool SetMeshletPartIds(OrvaloMesh& mesh, std::span<const uint32_t> meshletCountsPerPart)
{
    uint64_t total = 0;
    for (uint32_t count : meshletCountsPerPart) {
        total += count;
        // Checking after each addition keeps total at or below meshletCount between steps, so the
        // 64-bit sum cannot wrap however many counts follow.
        if (total > mesh.meshletCount) {
            return false;
        }
    }
    // The loop rejects only too many; counts of 2 and 2 for 5 meshlets end here. An empty span
    // passes only for a mesh of 0 meshlets.
    if (total != mesh.meshletCount) {
        return false;
    }
    std::vector<uint32_t> partIds;
    partIds.reserve(mesh.meshletCount);
    for (size_t part = 0; part < meshletCountsPerPart.size(); ++part) {
        // A part with count 0 uses up its number without an entry: counts 2, 0, 3 give 0, 0, 2, 2,
        // 2.
        partIds.insert(partIds.end(), meshletCountsPerPart[part], uint32_t(part));
    }
    mesh.meshletPartIds = std::move(partIds);
    return true;
}

uint64_t ComponentMaskToTypeMask(const OrvaloMesh& mesh, uint64_t componentMask)
{
    // The type list may be shorter than the count in a damaged mesh: read only
    // what is there.
    const size_t components = std::min<size_t>(mesh.componentCount, mesh.componentTypes.size());
    uint64_t typeMask = 0;
    for (size_t i = 0; i < components; ++i) {
        if ((componentMask >> (i % 64)) & 1u) {
            // Components of one type share a bit: mask 5 with types 0, 3, 3 sets bits 0 and 3, so
            // 9. Both remainders keep the shifts below 64, from where on C++ leaves them
            // undefined.
            typeMask |= uint64_t(1) << (mesh.componentTypes[i] % 64);
        }
    }
    return typeMask;
}

std::vector<uint64_t> ComputePartTypeMasks(
    const OrvaloMesh& mesh, std::span<const uint32_t> partSlots, uint32_t slotCount)
{
    std::vector<uint64_t> slotMasks(slotCount, 0);
    const uint64_t fullTypeMask = ComponentMaskToTypeMask(mesh, FullComponentMask(mesh.componentCount));
    const size_t meshlets = std::min<size_t>(mesh.meshletCount, mesh.meshletPartIds.size());
    for (size_t m = 0; m < meshlets; ++m) {
        const uint32_t part = mesh.meshletPartIds[m];
        // The size test must come first, as it guards the lookup in partSlots.
        if (part >= partSlots.size() || partSlots[part] >= slotCount) {
            continue;
        }
        const uint64_t typeMask = m < mesh.meshletComponentMasks.size()
            ? ComponentMaskToTypeMask(mesh, mesh.meshletComponentMasks[m])
            : fullTypeMask;
        // Parts mapped to the same slot merge here, and a slot that no meshlet reaches keeps 0.
        slotMasks[partSlots[part]] |= typeMask;
    }
    return slotMasks;
}
