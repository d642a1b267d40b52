// Triangle strips of one meshlet: link selection between edge-adjacent
// triangles, the walk that cuts the selected chains into strips, and the
// numbering that writes a MeshletRecord.
#pragma once

#include "codec/topology/AdjacencyMesh.h"
#include "codec/topology/MeshletRecord.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV {

// Storage the strip builder keeps from meshlet to meshlet, so that building a
// meshlet's strips allocates nothing once it has grown.
struct StripScratch {
    // Link selection.
    struct Candidate {
        float weight;
        uint32_t triangle;
        uint32_t link;
    };
    std::vector<Candidate> candidates;
    std::vector<uint8_t> degree;
    std::vector<uint8_t> linkFlags;
    std::vector<uint8_t> onPath;
    std::vector<uint32_t> path;
    std::vector<uint32_t> pathLinks;
    std::vector<uint32_t> searchStack;
    // Strip walk.
    std::vector<uint8_t> selected;
    std::vector<uint8_t> visited;
    std::vector<uint32_t> chain;
    std::vector<Triangle> stripTriangles;
    std::vector<uint32_t> stripEnds;
    std::vector<Triangle> reordered;
    std::vector<uint32_t> reorderedEnds;
};

// Selects strip links among the triangle pairs of a meshlet adjacency mesh
// built with recorded links and centroid values: a greedy pass by the
// distance of the triangles' centroid values, then at
// most `steps` augmenting paths that join chain ends. Afterwards a DualEdge
// flag is 1 exactly for a selected link, and no triangle has more than two.
void PairOddVertices(AdjacencyMesh& adjacency, uint32_t steps);
void PairOddVertices(AdjacencyMesh& adjacency, uint32_t steps, StripScratch& scratch);

// Walks the selected links into strips and numbers the vertices; the result is
// finished (residuals filled) or has stripFailed set.
MeshletRecord BuildMeshletRecord(const AdjacencyMesh& adjacency, bool predictFromPreviousVertex);

// The same record with only its topology: values, residuals and component
// count stay empty (FinishMeshletRecord is not run), so that the caller can
// compute residuals where it keeps them. stripFailed as above.
MeshletRecord BuildMeshletTopology(
    const AdjacencyMesh& adjacency, bool predictFromPreviousVertex, StripScratch& scratch);

} // namespace Orvalo::QRV
