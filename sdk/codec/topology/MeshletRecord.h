// One meshlet as triangle strips: vertex slots, new-vertex/restart/flip bits,
// references to repeated vertices, the strip-order numbering of its vertices,
// and the prediction rule that turns quantised values into residuals.
#pragma once

#include "codec/topology/AdjacencyMesh.h"
#include "codec/values/Quantization.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV {

// Walking a meshlet's strips in order, the first triangle of a strip takes
// three vertex slots (a, b, c) and every continuing triangle one (its c). A
// continuing triangle is (prev.c, prev.b, c) with flip bit 1 or
// (prev.a, prev.c, c) with flip bit 0. Record-local vertex ids follow the slot
// that first holds each vertex; meshlet-local ids follow first use along the
// meshlet's triangle list.
struct MeshletRecord {
    // Bit k: slot k + 3 introduces a new vertex. Slots 0 to 2 have no bit.
    std::vector<uint32_t> newVertexBits;
    // Bit i - 1 for triangle i >= 1 (strip order): triangle i begins a strip.
    std::vector<uint32_t> restartBits;
    // Bit i - 1: continuing triangle i is attached across prev's (b, c);
    // 0 for (c, a) and for restart triangles.
    std::vector<uint32_t> flipBits;
    // Record-local id of the vertex of every slot that repeats one.
    std::vector<uint32_t> stripRefs;
    // values[component][vertex]: meshlet-local order until FinishMeshletRecord,
    // record-local order after it.
    std::vector<std::vector<uint32_t>> values;
    // residuals[component][record-local vertex], zigzag-coded.
    std::vector<std::vector<uint32_t>> residuals;
    // Strip-order index of the triangle that introduced each record-local vertex.
    std::vector<uint32_t> firstTriangle;
    // Triangles in strip order, as record-local ids.
    std::vector<Triangle> triangles;
    // The mesh's component statistics while the meshlet's bounds are computed.
    std::vector<ComponentStats> componentStats;
    // Record-local id of each meshlet-local vertex; -1 while unnumbered.
    std::vector<int32_t> localIndex;
    uint32_t vertexCounter = 0;
    uint32_t newVertexBitCount = 0;
    uint32_t triangleCount = 0;
    uint32_t vertexCount = 0;
    uint32_t componentCount = 0;
    // Slots after the first three: triangleCount + 2 * strips - 3.
    uint32_t slotBitCount = 0;
    uint32_t part = 0;
    // Leading components that are position x, y, z.
    uint32_t positionComponentCount = 3;
    bool predictFromPreviousVertex = false;
    // The strips came out inconsistent (or the input did not fit); unusable.
    bool stripFailed = false;
};

// A record with base's topology and these values (meshlet-local order, one
// array per component, base.vertexCount entries each), finished. Values that
// do not fit base's numbering give a record with stripFailed set.
MeshletRecord CopyMeshletRecord(const MeshletRecord& base, std::vector<std::vector<uint32_t>>&& values);

// Puts values into record-local order and fills residuals. A record whose
// values or numbering do not match vertexCount gets stripFailed instead.
void FinishMeshletRecord(MeshletRecord& record);

// Prediction of values[index] (record-local order) from values of vertices
// with smaller ids: parallelogram across the strip, or the previous vertex.
// Sums wrap modulo 2^32.
uint32_t PredictVertexValue(const MeshletRecord& record, std::span<const uint32_t> values, uint32_t index);

// PredictVertexValue of every vertex but the first, as x[a] + x[b] - x[c]
// (the previous vertex as x[j - 1] + x[0] - x[0]), so that the residuals of
// many components are computed from one walk of the topology. Entry 0 is
// unused: the first vertex is predicted by 0.
struct PredictionTerms {
    uint32_t a;
    uint32_t b;
    uint32_t c;
};

// The record's topology must be consistent, as FinishMeshletRecord checks.
void ComputePredictionTerms(const MeshletRecord& record, std::vector<PredictionTerms>& terms);

// The zigzag residuals of one component, from values in record-local order.
void ComputeResiduals(
    std::span<const PredictionTerms> terms, std::span<const uint32_t> values, std::span<uint32_t> residuals);

} // namespace Orvalo::QRV
