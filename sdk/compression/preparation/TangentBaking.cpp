// Tangent baking through the tangent-space callbacks, one corner at a time.
#include "compression/preparation/TangentBaking.h"

#include "compression/preparation/PositionExpansion.h"
#include "compression/preparation/TangentSpace.h"

#include <climits>
#include <vector>

namespace Orvalo::QRV::Compression {
namespace {

    // Bakes one tangent of four floats per vertex with MikkTSpace and appends it to the frame as a
    // new attribute. GenerateTangents checks the frame, gathers pointers and strides in a
    // TangentMeshView and lets FlipFlags choose the triangles to hand over reversed. The library
    // then calls back by face and corner, and reads and writes find their vertex through the same
    // CornerVertex mapping. The view owns nothing: the arrays behind it must stay in place until
    // the library returns.
    constexpr uint32_t kTangentComponents = 4;

    // Leaves index untouched when the type is absent, so the returned pointer has to be tested
    // first. It points into frame.attributes and is lost when that vector grows.
    const AttributeDesc* FirstOfType(const RawFrame& frame, uint32_t type, size_t& index)
    {
        for (size_t i = 0; i < frame.attributes.size(); ++i) {
            if (frame.attributes[i].type == type) {
                index = i;
                return &frame.attributes[i];
            }
        }
        return nullptr;
    }

    // What the callbacks read and write.
    struct TangentMeshView {
        const std::vector<Triangle>* triangles;
        // Per triangle: corners 1 and 2 are handed over swapped.
        const std::vector<uint8_t>* flipped;
        const float* positions;
        // Strides in this view count floats, not bytes: positions of four components have stride
        // 4.
        size_t positionStride;
        const float* normals;
        size_t normalStride;
        const float* texcoords;
        size_t texcoordStride;
        float* tangents;
    };

    // The cast holds only while GenerateTangents stores a TangentMeshView as the user data.
    const TangentMeshView& View(const SMikkTSpaceContext* context)
    {
        return *static_cast<const TangentMeshView*>(context->m_pUserData);
    }

    size_t CornerVertex(const TangentMeshView& view, int face, int corner)
    {
        const Triangle& triangle = (*view.triangles)[size_t(face)];
        // Corner 0 stays and 3 - corner swaps 1 with 2, which reverses the winding. A flipped
        // triangle 7, 8, 9 is presented as 7, 9, 8, while the frame's indices stay unchanged.
        if ((*view.flipped)[size_t(face)] != 0 && corner != 0)
            corner = 3 - corner;
        return triangle[size_t(corner)];
    }

    // The narrowing to int loses nothing, since GenerateTangents turns away larger triangle
    // counts.
    int NumFaces(const SMikkTSpaceContext* context) { return int(View(context).triangles->size()); }

    int NumVerticesOfFace(const SMikkTSpaceContext*, const int) { return 3; }

    void Position(const SMikkTSpaceContext* context, float out[], const int face, const int corner)
    {
        const TangentMeshView& view = View(context);
        const float* value = view.positions + CornerVertex(view, face, corner) * view.positionStride;
        // Three floats are read whatever the stride, which is why narrower positions are expanded
        // beforehand.
        out[0] = value[0];
        out[1] = value[1];
        out[2] = value[2];
    }

    void Normal(const SMikkTSpaceContext* context, float out[], const int face, const int corner)
    {
        const TangentMeshView& view = View(context);
        const float* value = view.normals + CornerVertex(view, face, corner) * view.normalStride;
        out[0] = value[0];
        out[1] = value[1];
        out[2] = value[2];
    }

    void TexCoord(const SMikkTSpaceContext* context, float out[], const int face, const int corner)
    {
        const TangentMeshView& view = View(context);
        const float* value = view.texcoords + CornerVertex(view, face, corner) * view.texcoordStride;
        out[0] = value[0];
        out[1] = value[1];
    }

    // Corners that share a vertex write to the same four floats without averaging, so the corner
    // stored last decides.
    void StoreTangent(
        const SMikkTSpaceContext* context, const float tangent[], const float sign, const int face, const int corner)
    {
        const TangentMeshView& view = View(context);
        float* value = view.tangents + CornerVertex(view, face, corner) * kTangentComponents;
        value[0] = tangent[0];
        value[1] = tangent[1];
        value[2] = tangent[2];
        // The sign lets a shader rebuild the bitangent as sign * cross(normal, tangent).
        value[3] = sign;
    }

    // A triangle is flipped when the sum of its corner normals points against the normal of
    // its winding, all in float32.
    std::vector<uint8_t> FlipFlags(const TangentMeshView& view)
    {
        // Runs before view.flipped is set, so it indexes the triangles directly and must not go
        // through CornerVertex.
        const std::vector<Triangle>& triangles = *view.triangles;
        std::vector<uint8_t> flipped(triangles.size());
        for (size_t t = 0; t < triangles.size(); ++t) {
            const float* p0 = view.positions + size_t(triangles[t][0]) * view.positionStride;
            const float* p1 = view.positions + size_t(triangles[t][1]) * view.positionStride;
            const float* p2 = view.positions + size_t(triangles[t][2]) * view.positionStride;
            const float* n0 = view.normals + size_t(triangles[t][0]) * view.normalStride;
            const float* n1 = view.normals + size_t(triangles[t][1]) * view.normalStride;
            const float* n2 = view.normals + size_t(triangles[t][2]) * view.normalStride;
            const float e1[3] = { p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2] };
            const float e2[3] = { p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2] };
            const float cross[3]
                = { e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0] };
            // The sum is not normalised because only the sign of the dot product matters.
            const float normal[3] = { n0[0] + n1[0] + n2[0], n0[1] + n1[1] + n2[1], n0[2] + n1[2] + n2[2] };
            // Corners (0,0,0), (1,0,0), (0,1,0) give the cross product (0,0,1); three normals of
            // (0,0,-1) sum to (0,0,-3), so the dot product is -3 and the flag is 1. A triangle
            // without area gives 0 and is not flipped, and a NaN compares false too.
            flipped[t] = normal[0] * cross[0] + normal[1] * cross[1] + normal[2] * cross[2] < 0.0f ? 1 : 0;
        }
        return flipped;
    }

} // namespace

// Normals already reduced to two octahedral components fail this test, so baking has to come
// before that encoding.
bool CanBakeTangents(uint32_t normalComponents, uint32_t texcoordComponents)
{
    return normalComponents >= 3 && texcoordComponents >= 2;
}

ResultCode GenerateTangents(RawFrame& frame, std::string& error)
{
    // Tangents the frame brings along are kept, not baked again.
    if (frame.triangles.empty() || frame.attributes.empty()
        || (AttributeTypeMask(frame) & (uint64_t(1) << ORVALO_QRV_ATTRIBUTE_TANGENT)) != 0)
        return ResultCode::Success;
    size_t positionIndex = 0;
    size_t normalIndex = 0;
    size_t texcoordIndex = 0;
    const AttributeDesc* position = FirstOfType(frame, ORVALO_QRV_ATTRIBUTE_POSITION, positionIndex);
    const AttributeDesc* normal = FirstOfType(frame, ORVALO_QRV_ATTRIBUTE_NORMAL, normalIndex);
    const AttributeDesc* texcoord = FirstOfType(frame, ORVALO_QRV_ATTRIBUTE_TEXCOORD, texcoordIndex);
    // Missing positions are an error, whereas unsuitable normals or texture coordinates below only
    // mean that no tangents are made.
    if (position == nullptr) {
        error = "Tangents cannot be baked without positions.";
        return ResultCode::Unexpected;
    }
    // An absent attribute counts as 0 components and fails, so normal and texcoord are not null
    // past this point. The zero test protects the division for vertexCount, and equal array counts
    // make the three indices valid in attributeData.
    if (!CanBakeTangents(normal != nullptr ? normal->components : 0, texcoord != nullptr ? texcoord->components : 0)
        || position->components == 0 || frame.attributeData.size() != frame.attributes.size())
        return ResultCode::Success;
    const std::vector<float>& positionData = frame.attributeData[positionIndex];
    const std::vector<float>& normalData = frame.attributeData[normalIndex];
    const std::vector<float>& texcoordData = frame.attributeData[texcoordIndex];
    const uint64_t vertexCount = positionData.size() / position->components;
    // Every attribute holds the same vertex count; a frame that does not is not read past
    // its arrays.
    if (vertexCount == 0 || normalData.size() / normal->components < vertexCount
        || texcoordData.size() / texcoord->components < vertexCount)
        return ResultCode::Success;

    // The callbacks number faces with an int.
    if (frame.triangles.size() > size_t(INT_MAX)) {
        error = "MikkTSpace failed to generate tangents.";
        return ResultCode::GeneralFailure;
    }

    // Has to outlive the genTangSpaceDefault call, as view.positions may point into it.
    std::vector<float> expanded;
    TangentMeshView view {};
    view.triangles = &frame.triangles;
    if (position->components >= 3) {
        view.positions = positionData.data();
        view.positionStride = position->components;
    } else {
        expanded = ExpandPositions(positionData.data(), vertexCount, position->components);
        view.positions = expanded.data();
        view.positionStride = 3;
    }
    view.normals = normalData.data();
    view.normalStride = normal->components;
    view.texcoords = texcoordData.data();
    view.texcoordStride = texcoord->components;
    // The zero fill is what a vertex used by no triangle ends up with.
    std::vector<float> tangents(size_t(vertexCount) * kTangentComponents, 0.0f);
    view.tangents = tangents.data();
    // Needs the position and normal pointers and strides set above.
    const std::vector<uint8_t> flipped = FlipFlags(view);
    view.flipped = &flipped;

    SMikkTSpaceInterface callbacks {};
    callbacks.m_getNumFaces = NumFaces;
    callbacks.m_getNumVerticesOfFace = NumVerticesOfFace;
    callbacks.m_getPosition = Position;
    callbacks.m_getNormal = Normal;
    callbacks.m_getTexCoord = TexCoord;
    callbacks.m_setTSpaceBasic = StoreTangent;
    // Stays null because the basic setter already delivers the tangent and sign that are stored.
    callbacks.m_setTSpace = nullptr;
    const SMikkTSpaceContext context { &callbacks, &view };
    // A failure here leaves the frame's attributes unchanged, since the results are still in the
    // local array.
    if (!genTangSpaceDefault(&context)) {
        error = "MikkTSpace failed to generate tangents.";
        return ResultCode::GeneralFailure;
    }

    AttributeDesc tangent {};
    tangent.type = ORVALO_QRV_ATTRIBUTE_TANGENT;
    tangent.components = kTangentComponents;
    tangent.dataType = ORVALO_QRV_DATA_FLOAT32;
    // Descriptor and values are appended together to keep both arrays parallel. Growing them can
    // invalidate position, normal, texcoord and the data references above, so none of these may be
    // used from here on.
    frame.attributes.push_back(tangent);
    frame.attributeData.push_back(std::move(tangents));
    RepointAttributeData(frame);
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
