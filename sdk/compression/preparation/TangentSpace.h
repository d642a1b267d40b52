// Per-corner tangent spaces by Mikkelsen's algorithm, behind the callback
// interface that tools exchanging tangent-space normal maps know by these names.
#pragma once

namespace Orvalo::QRV {

typedef int tbool;

struct SMikkTSpaceContext;

// The mesh is read and the results are written through these callbacks, each
// called with the context passed to genTangSpace. Faces of 3 and 4 corners
// take part; faces of any other size are skipped and get no result. Getters
// must return the same values every time they are asked for a corner; normals
// are expected to be unit length. Either setter may be null.
struct SMikkTSpaceInterface {
    int (*m_getNumFaces)(const SMikkTSpaceContext* context);
    int (*m_getNumVerticesOfFace)(const SMikkTSpaceContext* context, const int face);
    void (*m_getPosition)(const SMikkTSpaceContext* context, float positionOut[], const int face, const int vertex);
    void (*m_getNormal)(const SMikkTSpaceContext* context, float normalOut[], const int face, const int vertex);
    void (*m_getTexCoord)(const SMikkTSpaceContext* context, float texCoordOut[], const int face, const int vertex);
    // The unit tangent and the sign of the bitangent: +1 where the texture
    // mapping preserves the triangle's orientation, -1 where it mirrors it
    // (bitangent = sign × cross(normal, tangent)).
    void (*m_setTSpaceBasic)(
        const SMikkTSpaceContext* context, const float tangent[], const float sign, const int face, const int vertex);
    // The full frame: unit tangent and bitangent, the magnitudes of the
    // position derivatives along s and t, and the orientation flag.
    void (*m_setTSpace)(const SMikkTSpaceContext* context, const float tangent[], const float bitangent[],
        const float magnitudeS, const float magnitudeT, const tbool orientationPreserving, const int face,
        const int vertex);
};

struct SMikkTSpaceContext {
    SMikkTSpaceInterface* m_pInterface;
    void* m_pUserData;
};

// genTangSpace with an angular threshold of 180 degrees: within a smooth group
// only exactly opposite tangents are kept apart.
tbool genTangSpaceDefault(const SMikkTSpaceContext* context);

// Computes a tangent space for every corner of every triangle and quad and
// hands each corner's result once to the setters, face by face in order.
// Corners with equal position, normal and texture coordinate are one vertex;
// at a vertex, the corners whose triangles are joined through shared edges,
// have the same texture winding and whose tangents lie within the angular
// threshold (degrees) of each other share one angle-weighted average; past 256
// such triangles around one vertex (a pole or an apex) whose tangents spread
// too far for a quick check, the threshold is not applied and all of them
// share one average, which keeps the work linear in the fan's size.
// Returns false, calling no setter, when an interface pointer or a getter is
// missing, when the mesh has no triangle or quad, or when memory runs out.
// Internally every count is 64-bit, so any face count the interface can give
// is addressed. All state is local to the call.
tbool genTangSpace(const SMikkTSpaceContext* context, const float angularThreshold);

} // namespace Orvalo::QRV
