// Triangles that repeat a vertex, and the corners of theirs that get a vertex
// of their own: the stream takes a meshlet's first three slots as three new
// vertices, so a meshlet whose every triangle repeats a vertex cannot begin
// its strips without copies.
#pragma once

#include "codec/topology/AdjacencyMesh.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV {

// Whether corner k (0 to 2) of t repeats an earlier corner of t.
inline bool CornerRepeats(const Triangle& t, int k) { return (k >= 1 && t[k] == t[0]) || (k == 2 && t[2] == t[1]); }

inline bool RepeatsVertex(const Triangle& t) { return t[0] == t[1] || t[1] == t[2] || t[2] == t[0]; }

// Which repeated corners of a meshlet get a vertex of their own (with the
// same values). Copies are numbered after the meshlet's first-use ids,
// triangle by triangle in list order, corners 1 then 2.
enum class CornerCopyRule : uint8_t {
    None,
    // Every repeated corner of every triangle.
    EveryCorner,
    // Only those of the lead triangle: the fewest copies that give the strips
    // a triangle of three distinct vertices to begin with.
    LeadTriangle,
};

// The repeated corners of one meshlet's triangle list.
struct CornerCopies {
    // Over all triangles.
    uint32_t everyCorner = 0;
    // List position of the lead triangle: the first with one repeated corner,
    // else the first with two.
    uint32_t leadTriangle = 0;
    // Its repeated corners; 0 when some triangle has three distinct vertices.
    uint32_t leadCorners = 0;
};

CornerCopies CountCornerCopies(std::span<const Triangle> triangles);
// The same for the triangles meshTriangles[t] for t in triangleList.
CornerCopies CountCornerCopies(std::span<const Triangle> meshTriangles, std::span<const uint32_t> triangleList);

// Copies the rule makes: 0, everyCorner or leadCorners.
uint32_t CopyCount(const CornerCopies& copies, CornerCopyRule rule);

// The rule for a new meshlet of `vertexCount` vertices whose strips cannot
// begin (every triangle repeats a vertex): every corner while that stays
// within the meshlet limit, the form such meshlets have always had, else the
// lead triangle's corners.
CornerCopyRule RuleForNewMeshlet(const CornerCopies& copies, uint32_t vertexCount);

// The rule under which a meshlet of `vertexCount` vertices has the
// `recordVertexCount` vertices of a record made from the same triangle list;
// false when none gives that count.
bool RuleForRecord(const CornerCopies& copies, uint32_t vertexCount, uint32_t recordVertexCount, CornerCopyRule& rule);

// Gives the corners the rule picks their own vertices in a meshlet adjacency
// mesh whose edge adjacency is not built yet: its triangles point to the
// copies, its values and vertex count grow.
void CopyCorners(AdjacencyMesh& local, const CornerCopies& copies, CornerCopyRule rule);

// Appends the mesh vertex of every copy CopyCorners makes, in its order.
void AppendCopiedCorners(std::span<const Triangle> meshTriangles, std::span<const uint32_t> triangleList,
    const CornerCopies& copies, CornerCopyRule rule, std::vector<uint32_t>& vertices);

// Cuts every meshlet of a computed partition whose triangles all repeat a
// vertex and that would pass the meshlet limit even with only its lead
// triangle's copies into runs of its triangle list that fit, in place.
// Other meshlets stay as they are.
void CutMeshletsOfRepeatedVertices(std::vector<std::vector<uint32_t>>& partition, std::span<const Triangle> triangles);

} // namespace Orvalo::QRV
