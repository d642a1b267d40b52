// Whether a meshlet partition and the meshlet records of a mesh whose topology is reused
// fit the mesh being compressed: checked before the encoder takes them over, so that a
// misfit is refused rather than read out of range or encoded as a different mesh.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/topology/AdjacencyMesh.h"
#include "codec/topology/MeshletRecord.h"
#include "compression/single/CompressedMeshImpl.h"

#include <cstdint>
#include <span>
#include <string>

namespace Orvalo::QRV::Compression {

// Every meshlet lists at least one triangle, and the meshlets together list every one of
// the mesh's triangles exactly once. InvalidArguments otherwise, the message naming the
// partition.
ResultCode CheckMeshletPartition(const MeshletTriangleLists& partition, uint64_t triangleCount, std::string& message);

// The records predict in the settings' mode (all records of one mesh share it).
ResultCode CheckTopologyPredictionMode(
    std::span<const MeshletRecord> records, bool predictFromPreviousVertex, std::string& message);

// Meshlet i takes over record i: there is one for every meshlet, it has the meshlet's
// triangle count and the vertex count the encoder gives the meshlet (its distinct
// vertices, or those plus a vertex of its own for every repeated corner of a triangle,
// which a meshlet gets when its strips could not start otherwise), and its strips hold
// exactly the meshlet's triangles in their winding, so that the meshlet decodes as given.
// Every index of the listed triangles lies below vertexCount, every listed triangle below
// the triangle count. computed: the meshlets were cut by the encoder for this mesh rather
// than given by the caller, which the message says.
ResultCode CheckMeshletsFitRecords(std::span<const Triangle> triangles, const MeshletTriangleLists& meshlets,
    std::span<const MeshletRecord> records, uint64_t vertexCount, bool computed, std::string& message);

} // namespace Orvalo::QRV::Compression
