// The checks a frame passes before the compressor accepts it, against itself and against
// what earlier frames fixed for the sequence. The first failure ends them; every failure is
// InvalidArguments with a message that starts with the frame's label.
#include "compression/intake/FrameValidation.h"

#include "codec/values/AttributeVocabulary.h"
#include "compression/engine/GeometrySequenceCompressor.h"
#include "compression/engine/HostSpans.h"
#include "compression/intake/FrameGeometry.h"
#include "compression/intake/FrameLabel.h"
#include "compression/intake/MeshDataValidation.h"
#include "compression/intake/PreparedFrame.h"
#include "compression/intake/TransformedValues.h"
#include "compression/preparation/FrameMeshPreparation.h"

#include <bit>
#include <unordered_set>

namespace Orvalo::QRV::Compression {
namespace {

    // Checks one frame in an order where each step relies on the ones before it: attributes, mesh
    // data, optional per-vertex and per-triangle ids, materials, geometries, then per-geometry
    // values. ValidateFrame drives this and calls ValidateGeometries and
    // ValidateGeometryAttributes on the way; ValidateSockets stands apart and needs the number of
    // frames added before. The methods read what the sequence has fixed (component counts, input
    // modes, socket names) but do not write it here, so a refused frame leaves that state as it
    // was. Results leave through the return code, the message and, for a frame that passes,
    // lacksTangentInputs.
    constexpr uint32_t kComponentLimit = 64;
    constexpr uint32_t kIntComponentLimit = 4;
    constexpr uint32_t kMaterialSlotLimit = 65536;
    constexpr uint32_t kNoGeometry = 0xFFFFFFFFu;

    // The modulo keeps the shift below 64, as shifting a 64-bit value by 64 or more is undefined.
    // Types 64 apart share a bit: 70 maps to bit 6.
    uint64_t TypeBit(uint32_t type) { return uint64_t(1) << (type % 64); }

    // Returning the code as well as filling the message lets each check fail in one return
    // statement.
    ResultCode Refuse(std::string& message, std::string text)
    {
        message = std::move(text);
        return ResultCode::InvalidArguments;
    }

    // A finite transform of the host's whose product with the sequence transform overflows.
    constexpr const char* kComposedNotFiniteText = "has a non-finite transform after the sequence transform.";

    // Infinity and NaN are the floats with all eight exponent bits set, so one mask finds both.
    // For 1.0f the bits are 0x3F800000, the masked value differs from 0x7F800000 and the result is
    // false.
    bool AllExponentBitsSet(float value) { return (std::bit_cast<uint32_t>(value) & 0x7F800000u) == 0x7F800000u; }

    // The first attribute of the type, or null; a dropped VELOCITY does not count when
    // skipDroppedVelocity is set.
    const AttributeDesc* FindAttribute(
        std::span<const AttributeDesc> attributes, uint32_t type, bool skipDroppedVelocity = false)
    {
        if (skipDroppedVelocity && type == ORVALO_QRV_ATTRIBUTE_VELOCITY)
            return nullptr;
        for (const AttributeDesc& attribute : attributes) {
            if (attribute.type == type)
                return &attribute;
        }
        return nullptr;
    }

} // namespace

// The results are string literals, so the pointer stays valid after the call. Each is the end of a
// sentence, and the caller puts the frame, the item and its name in front of it.
// FindTransformFault tests for non-finite elements first, so a NaN in the last column is reported
// as non-finite and not as projective.
const char* CheckTransform(TransformView transform)
{
    switch (FindTransformFault(transform)) {
    case TransformFault::NonFinite:
        return "has a non-finite transform.";
    case TransformFault::Projective:
        return "has a projective transform; its last column must be 0, 0, 0, 1.";
    case TransformFault::None:
        break;
    }
    return nullptr;
}

std::string AttributeTypeLabel(const AttributeRegistry& registry, uint32_t type)
{
    if (const char* name = registry.TypeName(type))
        return name;
    return "attribute " + std::to_string(type);
}

// The text goes in unchanged: a double quote inside a name is not escaped. The two extra bytes
// reserved are for the surrounding quotes.
std::string Quoted(std::string_view text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    quoted += text;
    quoted += '"';
    return quoted;
}

// The first frame may bring any set of uniquely named sockets. Later frames must bring the same
// set, in any order: equal count, no repeats and every name known together leave no room for a
// missing socket. With "a" and "b" fixed, "b", "a" passes, "a", "a" fails as a repeat and "a", "c"
// fails as unknown.
ResultCode GeometrySequenceCompressor::ValidateSockets(
    uint32_t framesAddedBefore, const FrameData& frame, std::string& message)
{
    const std::string prefix = FrameLabel(frame.frameNumber);
    const std::span<const SocketData> sockets = HostSpan(frame.socketsBegin, frame.socketsEnd);
    if (framesAddedBefore > 0 && sockets.size() != socketNames.size()) {
        return Refuse(message,
            prefix + std::to_string(sockets.size()) + " sockets, the sequence has " + std::to_string(socketNames.size())
                + ".");
    }
    // The views point into the host's name strings and copy nothing, so those strings must stay in
    // place until the loop ends.
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < sockets.size(); ++i) {
        const std::string label = prefix + "socket " + std::to_string(i) + " ";
        const SocketData& socket = sockets[i];
        // Must come before the string_view below, because building one from a null pointer is
        // undefined.
        if (socket.name == nullptr)
            return Refuse(message, label + "has a null name.");
        const std::string_view name = socket.name;
        if (!seen.insert(name).second)
            return Refuse(message, label + "repeats the name " + Quoted(name) + ".");
        if (framesAddedBefore > 0 && socketIndex.find(std::string(name)) == socketIndex.end())
            return Refuse(message, label + Quoted(name) + " is not a socket of the first frame.");
        if (const char* tail = CheckTransform(socket.transform))
            return Refuse(message, label + Quoted(name) + " " + tail);
        // Two finite matrices can still multiply to infinity: scales of 1e30 and 1e30 give 1e60,
        // far above the largest float of about 3.4e38. The host's own matrix is judged first so
        // that the message names the right cause.
        if (!IsFiniteTransform(ComposeWithSequenceTransform(socket.transform, settings)))
            return Refuse(message, label + Quoted(name) + " " + kComposedNotFiniteText);
    }
    return ResultCode::Success;
}

// Names must be unique within the frame but are not compared with those of earlier frames. Across
// frames only the choice between giving geometries and giving none is held fixed. ValidateFrame
// relies on this having passed before it goes through geometry ids and quotes geometry names.
ResultCode GeometrySequenceCompressor::ValidateGeometries(const FrameData& frame, std::string& message)
{
    const std::string prefix = FrameLabel(frame.frameNumber);
    const std::span<const GeometryData> geometries = HostSpan(frame.geometriesBegin, frame.geometriesEnd);
    // An empty range counts as not given, so a frame with zero geometries cannot follow frames
    // that had some.
    const InputMode mode = geometries.empty() ? InputMode::NotGiven : InputMode::Given;
    // While the mode is Unset either choice passes. The mode is only compared here, not recorded.
    if (geometriesMode != InputMode::Unset && geometriesMode != mode)
        return Refuse(message, prefix + "geometries must be given for every frame or for none.");
    std::unordered_set<std::string_view> seen;
    for (size_t i = 0; i < geometries.size(); ++i) {
        const std::string label = prefix + "geometry " + std::to_string(i) + " ";
        const GeometryData& geometry = geometries[i];
        if (geometry.name == nullptr)
            return Refuse(message, label + "has a null name.");
        const std::string_view name = geometry.name;
        if (!seen.insert(name).second)
            return Refuse(message, label + "repeats the name " + Quoted(name) + ".");
        if (const char* tail = CheckTransform(geometry.transform))
            return Refuse(message, label + Quoted(name) + " " + tail);
        // Kept transforms are stored composed; baked ones never are (their vertices are
        // judged instead).
        if (!settings.bakeGeometryTransforms
            && !IsFiniteTransform(ComposeWithSequenceTransform(geometry.transform, settings)))
            return Refuse(message, label + Quoted(name) + " " + kComposedNotFiniteText);
    }
    return ResultCode::Success;
}

// Messages built here get the frame label from the refuse helper. The methods called with message
// itself add their own label, so their code is returned directly; the two helpers that fill a
// local text do not, and their text goes through refuse.
ResultCode GeometrySequenceCompressor::ValidateFrame(
    const PreparedFrame& prepared, bool& lacksTangentInputs, std::string& message)
{
    // Cleared first so that every refusal leaves it false; the real answer is written just before
    // success.
    lacksTangentInputs = false;
    const FrameData& frame = prepared.frame;
    const std::string prefix = FrameLabel(frame.frameNumber);
    const auto refuse = [&](const std::string& text) { return Refuse(message, prefix + text); };
    const std::span<const AttributeDesc> attributes = prepared.attributes;
    const std::span<const GeometryData> geometries = prepared.geometries;
    const bool dropVelocities = settings.velocityMode == ORVALO_QRV_DROP_VELOCITIES;
    const bool bakeTransforms = settings.bakeGeometryTransforms;

    if (attributes.empty())
        return refuse("no vertex attributes.");
    const AttributeDesc& position = attributes[0];
    // The test for zero components also protects the division that yields the vertex count. Later
    // code counts on POSITION being at index 0.
    if (position.type != ORVALO_QRV_ATTRIBUTE_POSITION || position.components == 0)
        return refuse("the first attribute must be POSITION with at least one component.");
    // POSITION alone decides the vertex count, and the other attributes, the indices and the
    // source ids are measured against it. The division rounds down: 9 values of 3 components make
    // 3 vertices.
    const uint64_t vertexCount = HostSpanCount(position.dataBegin, position.dataEnd) / position.components;
    if (vertexCount == 0)
        return refuse("triangles without vertices.");

    // A position of fewer than 3 components is baked in its own plane or line only.
    if (bakeTransforms && position.components < 3) {
        const TransformView sequence(settings.sequenceTransform);
        // The sequence transform is tested on its own first, which covers a frame without
        // geometries, and then its product with each geometry's transform. For 2 components a
        // matrix passes when elements 2, 6 and 14 are 0, so a shift of 5 along z is refused.
        bool keeps = TransformKeepsComponents(sequence, position.components);
        for (size_t g = 0; g < geometries.size() && keeps; ++g)
            keeps
                = TransformKeepsComponents(MultiplyTransforms(sequence, geometries[g].transform), position.components);
        if (!keeps) {
            return refuse("POSITION has " + std::to_string(position.components)
                + " components and baking the geometry transforms would move it out of them.");
        }
    }

    // One bit per vertex attribute type. It serves the duplicate test here, the tangent and baking
    // counts below, and ValidateGeometryAttributes at the end.
    uint64_t seenTypes = 0;
    uint64_t totalComponents = 0;
    for (size_t i = 0; i < attributes.size(); ++i) {
        const std::string label = "attribute " + std::to_string(i) + " ";
        const AttributeDesc& attribute = attributes[i];
        std::string text;
        if (ValidateAttributeData(attribute, vertexCount, text) != ResultCode::Success)
            return refuse(label + text);
        const uint32_t type = attribute.type;
        if ((seenTypes & TypeBit(type)) != 0)
            return refuse(label + "repeats the type " + AttributeTypeLabel(*attributeRegistry, type) + ".");
        // Set before the dropped VELOCITY is skipped, so a second VELOCITY is still refused as a
        // repeat even when velocities are dropped.
        seenTypes |= TypeBit(type);
        // A dropped VELOCITY needs valid data but neither has to match the sequence's component
        // count nor uses up any of the component limit.
        if (dropVelocities && type == ORVALO_QRV_ATTRIBUTE_VELOCITY)
            continue;
        // A count of 0 means that nothing has fixed this type yet, so any count passes. A count
        // fixed per vertex is preferred, and one fixed per geometry is used only when there is
        // none.
        const uint32_t expected
            = attributeComponents[type] != 0 ? attributeComponents[type] : geometryAttributeComponents[type];
        if (expected != 0 && expected != attribute.components) {
            return refuse(label + "has " + std::to_string(attribute.components) + " "
                + AttributeTypeLabel(*attributeRegistry, type) + " components, the sequence has "
                + std::to_string(expected) + ".");
        }
        // A 3-component vertex normal is stored as an octahedral pair, which a per-geometry
        // normal of 3 components can never match in the file.
        if (!bakeTransforms && type == ORVALO_QRV_ATTRIBUTE_NORMAL && attribute.components == 3
            && geometryAttributeIndex[type] != kNoLayoutEntry) {
            return refuse(label
                + "is normal with 3 components, which the file stores as 2 octahedral components; the sequence's "
                  "per-geometry normal has 3.");
        }
        totalComponents += attribute.components;
    }

    // Tangents the host supplies are kept, so baking is wanted only when the frame has no TANGENT.
    const bool wantsTangents = settings.bakeTangents && (seenTypes & TypeBit(ORVALO_QRV_ATTRIBUTE_TANGENT)) == 0;
    const AttributeDesc* normal = FindAttribute(attributes, ORVALO_QRV_ATTRIBUTE_NORMAL);
    const AttributeDesc* texcoord = FindAttribute(attributes, ORVALO_QRV_ATTRIBUTE_TEXCOORD);
    // A missing normal or texcoord is passed as 0 components, which lets one call judge both
    // absence and unsuitable size.
    const bool canBakeTangents
        = CanBakeTangents(normal != nullptr ? normal->components : 0, texcoord != nullptr ? texcoord->components : 0);
    // Baked tangents take 4 components each and count towards the limit. A frame with 3 for
    // position, 3 for normal and 2 for texcoord goes from 8 to 12.
    if (wantsTangents && canBakeTangents)
        totalComponents += 4;

    // Baked geometry attributes become vertex attributes, except where the frame already has
    // the type per vertex (baking fills that attribute instead).
    if (bakeTransforms) {
        // Types the sequence already has per geometry are counted even if this frame's geometries
        // do not carry them.
        for (const GeometryAttribute& entry : geometryAttributeLayout) {
            if ((seenTypes & TypeBit(entry.type)) == 0)
                totalComponents += entry.components;
        }
        // Several geometries may carry the same new type, yet it becomes one vertex attribute.
        // This mask makes it count once: two geometries with the same 3-component type add 3, not
        // 6.
        uint64_t countedTypes = 0;
        for (const GeometryAttribute& attribute : prepared.geometryAttributes) {
            const uint32_t type = attribute.type;
            // Skips velocities that will be dropped, types with an entry in the sequence's layout,
            // which the loop above handles, and types the frame has per vertex or that were
            // counted already.
            if ((dropVelocities && type == ORVALO_QRV_ATTRIBUTE_VELOCITY)
                || geometryAttributeIndex[type % 64] != kNoLayoutEntry
                || ((seenTypes | countedTypes) & TypeBit(type)) != 0)
                continue;
            countedTypes |= TypeBit(type);
            totalComponents += attribute.components;
        }
    }
    // The limit is inclusive: 64 components pass and 65 are refused. The sum is 64-bit, so large
    // 32-bit counts cannot wrap it back under the limit.
    if (totalComponents > kComponentLimit) {
        return refuse(std::to_string(totalComponents) + " attribute components, the limit is "
            + std::to_string(kComponentLimit) + ".");
    }

    const MeshData mesh { frame.indicesBegin, frame.indicesEnd, frame.attributesBegin, frame.attributesEnd,
        frame.materialIdsBegin, frame.materialIdsEnd };
    // Has to pass before the geometry loop below, which uses the indices as positions in a vector
    // of vertexCount entries.
    if (std::string text; ValidateMeshData(mesh, vertexCount, text) != ResultCode::Success)
        return refuse(text);
    const std::span<const uint32_t> indices = HostSpan(frame.indicesBegin, frame.indicesEnd);
    const uint64_t triangleCount = indices.size() / 3;

    // Zero ids means that the frame gives none, which is allowed. Otherwise there must be exactly
    // one per vertex; piece ids follow the same rule per triangle.
    const uint64_t sourceIdCount = HostSpanCount(frame.sourceVertexIdsBegin, frame.sourceVertexIdsEnd);
    if (sourceIdCount != 0 && sourceIdCount != vertexCount) {
        return refuse(
            std::to_string(sourceIdCount) + " source vertex ids for " + std::to_string(vertexCount) + " vertices.");
    }
    const uint64_t pieceIdCount = HostSpanCount(frame.pieceIdsBegin, frame.pieceIdsEnd);
    if (pieceIdCount != 0 && pieceIdCount != triangleCount) {
        return refuse(std::to_string(pieceIdCount) + " piece ids for " + std::to_string(triangleCount) + " triangles.");
    }
    if (frame.pieceChangesBegin != nullptr && pieceIdCount == 0)
        return refuse("piece changes need piece ids.");

    const std::span<const char* const> materialNames = HostSpan(frame.materialNamesBegin, frame.materialNamesEnd);
    const InputMode namesMode = materialNames.empty() ? InputMode::NotGiven : InputMode::Given;
    if (materialNamesMode != InputMode::Unset && materialNamesMode != namesMode)
        return refuse("material names must be given for every frame or for none.");
    // Comparing the largest id is enough to cover all of them. Without material ids it stays 0, so
    // a frame with at least one name passes the range test.
    uint32_t largestMaterial = 0;
    for (const uint32_t id : HostSpan(frame.materialIdsBegin, frame.materialIdsEnd))
        largestMaterial = std::max(largestMaterial, id);
    if (!materialNames.empty()) {
        // Ids index the names, so 4 names allow ids 0 to 3.
        if (largestMaterial >= materialNames.size()) {
            return refuse("material id " + std::to_string(largestMaterial) + " has no name, "
                + std::to_string(materialNames.size()) + " names given.");
        }
        for (size_t i = 0; i < materialNames.size(); ++i) {
            if (materialNames[i] == nullptr)
                return refuse("material name " + std::to_string(i) + " is null.");
        }
    } else if (largestMaterial >= kMaterialSlotLimit) {
        // Without names the fixed slot count is the bound: id 65535 passes and 65536 is refused.
        return refuse("material id " + std::to_string(largestMaterial) + " exceeds the "
            + std::to_string(kMaterialSlotLimit) + " material slots.");
    }

    if (const ResultCode code = ValidateGeometries(frame, message); code != ResultCode::Success)
        return code;

    const std::span<const uint32_t> geometryIds = HostSpan(frame.geometryIdsBegin, frame.geometryIdsEnd);
    if (!geometries.empty()) {
        // Once there are geometries every triangle must name one, so here an empty id range is
        // refused unless there are no triangles.
        if (geometryIds.size() != triangleCount) {
            return refuse(std::to_string(geometryIds.size()) + " geometry ids for " + std::to_string(triangleCount)
                + " triangles.");
        }
        // Every index is below vertexCount by now.
        std::vector<uint32_t> vertexGeometry(vertexCount, kNoGeometry);
        for (uint64_t t = 0; t < triangleCount; ++t) {
            const uint32_t geometry = geometryIds[t];
            // Tested before the id is stored as an owner. An accepted id indexes the frame's
            // geometries, which keeps it apart from the kNoGeometry marker.
            if (geometry >= geometries.size()) {
                return refuse("geometry id " + std::to_string(geometry) + " of triangle " + std::to_string(t)
                    + " is out of range for " + std::to_string(geometries.size()) + " geometries.");
            }
            for (uint64_t corner = 0; corner < 3; ++corner) {
                const uint32_t vertex = indices[3 * t + corner];
                const uint32_t owner = vertexGeometry[vertex];
                // The first triangle to use a vertex claims it for its geometry, and later
                // triangles must agree. If triangle (0, 1, 2) is in geometry 0 and (2, 3, 4) in
                // geometry 1, vertex 2 is refused; the host has to duplicate it. Vertices that no
                // triangle uses stay unowned and pass.
                if (owner != kNoGeometry && owner != geometry) {
                    return refuse("vertex " + std::to_string(vertex) + " belongs to geometries " + std::to_string(owner)
                        + " and " + std::to_string(geometry)
                        + "; a vertex is in the local space of one geometry only.");
                }
                vertexGeometry[vertex] = geometry;
            }
        }
    } else if (!geometryIds.empty()) {
        return refuse("geometry ids need geometries.");
    }

    // Comes after ValidateGeometries because its messages quote geometry names, which must not be
    // null by then.
    if (const ResultCode code = ValidateGeometryAttributes(prepared, seenTypes, message); code != ResultCode::Success)
        return code;
    if (const ResultCode code = ValidateTransformedValues(prepared, settings, message); code != ResultCode::Success)
        return code;
    // Missing inputs for tangents do not refuse the frame. It is accepted and the caller learns
    // that the tangents it asked for cannot be baked.
    lacksTangentInputs = wantsTangents && !canBakeTangents;
    return ResultCode::Success;
}

// Works on a copy of the sequence's per-geometry component counts and updates the copy as it goes.
// Geometries of one frame therefore have to agree with each other too: if the first gives a type 3
// components and the second gives it 4, the second is refused, while the sequence's own counts
// stay untouched.
ResultCode GeometrySequenceCompressor::ValidateGeometryAttributes(
    const PreparedFrame& prepared, uint64_t vertexTypes, std::string& message)
{
    const std::string prefix = FrameLabel(prepared.frame.frameNumber);
    const bool dropVelocities = settings.velocityMode == ORVALO_QRV_DROP_VELOCITIES;
    const AttributeDesc* vertexNormal = FindAttribute(prepared.attributes, ORVALO_QRV_ATTRIBUTE_NORMAL);
    // Component counts fixed so far, including by the frame's earlier geometries.
    std::array<uint32_t, 64> fixedComponents = geometryAttributeComponents;
    for (const GeometryData& geometry : prepared.geometries) {
        const std::span<const GeometryAttribute> list = HostSpan(geometry.attributesBegin, geometry.attributesEnd);
        // A geometry without attributes is done here, and its value pointers are not looked at.
        if (list.empty())
            continue;
        const std::string label = prefix + "geometry " + Quoted(geometry.name) + " ";
        // A bit in the geometry's mask counts only if the frame really has that vertex attribute.
        // POSITION is added regardless of the mask.
        const uint64_t perVertex
            = (geometry.vertexAttributeMask & vertexTypes) | TypeBit(ORVALO_QRV_ATTRIBUTE_POSITION);
        uint64_t seenTypes = 0;
        uint64_t floatCount = 0;
        uint64_t intCount = 0;
        for (size_t j = 0; j < list.size(); ++j) {
            const std::string attributeLabel = label + "attribute " + std::to_string(j) + " ";
            const GeometryAttribute& attribute = list[j];
            const uint32_t type = attribute.type % 64;
            const std::string typeLabel = AttributeTypeLabel(*attributeRegistry, type);
            if (type == ORVALO_QRV_ATTRIBUTE_POSITION)
                return Refuse(message, attributeLabel + "is POSITION, which is always per vertex.");
            // Whatever is not INT32 is treated as float, both for the limit and for which value
            // array it is counted in.
            const bool isInt = attribute.dataType == ORVALO_QRV_DATA_INT32;
            const uint32_t limit = isInt ? kIntComponentLimit : kComponentLimit;
            if (attribute.components == 0 || attribute.components > limit) {
                return Refuse(message,
                    attributeLabel + "has " + std::to_string(attribute.components) + " components, it needs 1 to "
                        + std::to_string(limit) + ".");
            }
            if ((seenTypes & TypeBit(type)) != 0)
                return Refuse(message, attributeLabel + "repeats the type " + typeLabel + ".");
            if ((perVertex & TypeBit(type)) != 0)
                return Refuse(message, attributeLabel + "is " + typeLabel + ", which the geometry has per vertex.");
            uint32_t expected = fixedComponents[type];
            // With velocities dropped, the frame's own VELOCITY is ignored here, so its component
            // count does not bind the per-geometry one.
            const AttributeDesc* own = FindAttribute(prepared.attributes, type, dropVelocities);
            // The count comes from the first source that has one: per-geometry values so far, then
            // this frame's vertex attribute, then the sequence's vertex attribute. If all give 0,
            // this attribute sets the count.
            if (expected == 0)
                expected = own != nullptr ? own->components : attributeComponents[type];
            if (expected != 0 && expected != attribute.components) {
                return Refuse(message,
                    attributeLabel + "has " + std::to_string(attribute.components) + " " + typeLabel
                        + " components, the sequence has " + std::to_string(expected) + ".");
            }
            // The file keeps a 3-component vertex normal as an octahedral pair; a per-geometry
            // normal of 3 components could never match it there.
            if (!settings.bakeGeometryTransforms && type == ORVALO_QRV_ATTRIBUTE_NORMAL && attribute.components == 3
                && (vertexNormal != nullptr || attributeComponents[type] != 0)) {
                return Refuse(message,
                    attributeLabel
                        + "is normal with 3 components, which cannot match the 2 octahedral components the file "
                          "stores for the vertex normal.");
            }
            seenTypes |= TypeBit(type);
            // Recorded at once so that the next geometry in this frame is held to it.
            fixedComponents[type] = attribute.components;
            (isInt ? intCount : floatCount) += attribute.components;
        }
        // Float and int values lie in two separate arrays, each needed only if some attribute uses
        // it.
        if (floatCount > 0 && geometry.attributeValues == nullptr)
            return Refuse(message, label + "has float32 attributes but no attributeValues.");
        if (intCount > 0 && geometry.intAttributeValues == nullptr)
            return Refuse(message, label + "has int32 attributes but no intAttributeValues.");
        // The float attributes are packed without gaps, so types of 3 and 1 components mean 4
        // values are read. The host's array must hold at least that many. Int values are not
        // scanned because every bit pattern is a valid integer.
        for (uint64_t i = 0; i < floatCount; ++i) {
            if (AllExponentBitsSet(geometry.attributeValues[i]))
                return Refuse(message, label + "has a non-finite attribute value.");
        }
    }
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
