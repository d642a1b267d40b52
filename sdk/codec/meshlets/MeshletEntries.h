// Per-meshlet work of the encoder over all meshlets of a mesh, in parallel
// chunks of 64: strips, records, residuals and bounds built anew, or the
// topology of earlier records taken over with only residuals and bounds
// computed for the new values.
#pragma once

#include "codec/meshlets/OrvaloMesh.h"
#include "codec/topology/AdjacencyMesh.h"
#include "codec/topology/MeshletRecord.h"

#include "OrvaloQRVSDK.h"

#include <array>
#include <cfloat>
#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV {

// Meshlets per parallel task; each task sets its scratch up once.
inline constexpr size_t kMeshletChunkSize = 64;

inline constexpr std::array<float, 6> kEmptyQuantizedBox = { FLT_MAX, FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX };

// One meshlet built anew.
struct MeshletEntry {
    // Holds topology only once FinishMeshletEntry has run.
    MeshletRecord record;
    // Component 0's V residuals, then component 1's, and so on.
    std::vector<uint32_t> residualArray;
    // Centre x, y, z and radius of the sphere around the unit face normals.
    std::array<float, 4> normalSphere = { 0.0f, 0.0f, 0.0f, 0.0f };
    // Min x, y, z, max x, y, z of the quantised positions of the corners.
    std::array<float, 6> quantizedBox = kEmptyQuantizedBox;
};

// One meshlet as the encoder writes it. Points into storage it does not own:
// a MeshletEntry, a base record, or the caller's residual buffer.
struct MeshletResult {
    const MeshletRecord* record = nullptr;
    // Component after component, record->vertexCount values each.
    const uint32_t* residuals = nullptr;
    std::array<float, 4> normalSphere = { 0.0f, 0.0f, 0.0f, 0.0f };
    std::array<float, 6> quantizedBox = kEmptyQuantizedBox;
};

// What an encoding takes over from an earlier one. Everything pointed to
// belongs to the caller and must outlive the encoding.
struct MeshletReuseInfo {
    // Per meshlet its triangle indices, or null to partition anew.
    const std::vector<std::vector<uint32_t>>* partition = nullptr;
    // Records whose topology (strips, references, numbering, part) the
    // meshlets take over, or null. Their values and residuals are not read.
    const std::vector<MeshletRecord>* baseRecords = nullptr;
    // Per meshlet the index of its base record, or null for record i. When
    // present the mesh stores no topology: the decoder takes the base mesh's.
    const std::vector<uint32_t>* baseIndices = nullptr;
    // Keep the partition and the records in the mesh for later reuse.
    bool keepTopology = false;
};

// Builds every meshlet of the partition from the whole-mesh adjacency mesh
// `source`, whose edge adjacency must be built (BuildEdgeAdjacency without
// links): strips and a new record, or, when reuse has base records, a copy
// of the base record's topology. On success `out` holds one entry per
// meshlet in partition order; on failure `out` is untouched and mesh.error
// says why. The partition and the base records are checked first.
bool BuildTriangleStrips(OrvaloMesh& mesh, const std::vector<std::vector<uint32_t>>& partition,
    const AdjacencyMesh& source, const CompressionSettings& settings, const MeshletReuseInfo& reuse,
    std::vector<MeshletEntry>& out);

// Fills the entry's normal sphere, quantised box and residual array from the
// finished record, strips the record down to its topology and moves it in.
void FinishMeshletEntry(MeshletEntry& entry, MeshletRecord&& record, const AdjacencyMesh& source,
    std::span<const ComponentStats> componentStats);

// Takes the topology of reuse's base records for the meshlets of reuse's
// partition and computes residuals (with the mesh's prediction mode) and
// bounds of the new values. componentValues[c][v] is component c of mesh
// vertex v; every vertex index of meshTriangles must lie below each array's
// length. On success `out` holds one result per meshlet in partition order,
// pointing into residualBuffer and at the base records; on failure `out` is
// untouched and mesh.error says why.
bool ReuseMeshletTopology(OrvaloMesh& mesh, std::span<const Triangle> meshTriangles,
    const std::vector<std::vector<uint32_t>>& componentValues, const MeshletReuseInfo& reuse,
    uint32_t positionComponentCount, std::vector<uint32_t>& residualBuffer, std::vector<MeshletResult>& out);

} // namespace Orvalo::QRV
