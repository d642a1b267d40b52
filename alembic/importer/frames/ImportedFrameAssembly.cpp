// Appending meshes to a frame assembly and turning it into an imported frame.
#include "importer/frames/ImportedFrameAssembly.h"

#include "importer/frames/FrameAssemblyHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace AlembicImporter {

namespace {

    // AppendMesh joins the meshes of a frame into one assembly, and BuildImportedFrame expands
    // that assembly into the output arrays. Positions and velocities go by vertex; normals,
    // texture coordinates, colours and custom values by corner; material indices and smoothing
    // groups by triangle. An optional array is either empty or padded to the whole assembly, so
    // emptiness is how BuildImportedFrame tells that an attribute is absent. The build first
    // enters the attributes, then picks the corners to keep, then sizes and fills every array
    // through that one corner list.
    constexpr uint32_t kPositionKind = ORVALO_QRV_ATTRIBUTE_POSITION;
    constexpr uint32_t kNormalKind = ORVALO_QRV_ATTRIBUTE_NORMAL;
    constexpr uint32_t kTexcoordKind = ORVALO_QRV_ATTRIBUTE_TEXCOORD;
    constexpr uint32_t kColorKind = ORVALO_QRV_ATTRIBUTE_COLOR;
    constexpr uint32_t kVelocityKind = ORVALO_QRV_ATTRIBUTE_VELOCITY;
    constexpr uint32_t kTexcoord1Kind = ORVALO_QRV_ATTRIBUTE_TEXCOORD1;
    constexpr uint32_t kTexcoord2Kind = ORVALO_QRV_ATTRIBUTE_TEXCOORD2;

    // Per-triangle arrays: padded to the assembly's earlier triangles, then the mesh's.
    template <class T>
    void AppendPerTriangle(std::vector<T>& target, const std::vector<T>& source, uint64_t existing, uint64_t added)
    {
        // When neither side has values the target stays empty, which keeps "no mesh had it"
        // distinct from "all zeros".
        if (target.empty() && source.empty()) {
            return;
        }
        // Fills in zeros for earlier meshes that lacked the array, and changes nothing when the
        // target is already that long. With 4 existing triangles, an empty target and 2 source
        // values, the result is 0, 0, 0, 0, s0, s1.
        target.resize(existing, T { 0 });
        target.insert(target.end(), source.begin(), source.end());
        // Brings the array to its full length even when the mesh had no values, so the next append
        // starts at the right triangle.
        target.resize(existing + added, T { 0 });
    }

    void AppendColors(
        std::vector<Imath::C4f>& target, const std::vector<Imath::C4f>& source, uint64_t existing, uint64_t added)
    {
        if (target.empty() && source.empty()) {
            return;
        }
        // Padding needs an alpha of 1, so a general zero fill would not do here.
        const Imath::C4f opaqueBlack(0.0f, 0.0f, 0.0f, 1.0f);
        target.resize(existing, opaqueBlack);
        target.insert(target.end(), source.begin(), source.end());
        target.resize(existing + added, opaqueBlack);
    }

    void AppendCustomAttributes(std::vector<CustomAttributeArray>& target,
        const std::vector<CustomAttributeArray>& source, uint64_t existingCorners, uint64_t addedCorners)
    {
        // The first pass adds an empty array for each type the target does not know yet. The
        // second pass then pads old and new arrays alike.
        for (const CustomAttributeArray& array : source) {
            if (array.values.empty()) {
                continue;
            }
            const bool known = std::any_of(target.begin(), target.end(),
                [&](const CustomAttributeArray& candidate) { return candidate.type == array.type; });
            if (!known) {
                CustomAttributeArray added;
                // The first mesh with values of a type fixes its component count and data type.
                // Later meshes must agree with it, because their values are copied in without
                // conversion.
                added.type = array.type;
                added.components = array.components;
                added.dataType = array.dataType;
                target.push_back(std::move(added));
            }
        }
        // Runs over the target rather than the source, so a type this mesh lacks still grows by
        // its corners. With 2 components, 3 existing and 3 added corners, an array goes to 6
        // values and ends at 12.
        for (CustomAttributeArray& array : target) {
            const auto found = std::find_if(source.begin(), source.end(),
                [&](const CustomAttributeArray& candidate) { return candidate.type == array.type; });
            array.values.resize(array.components * existingCorners, 0);
            if (found != source.end()) {
                array.values.insert(array.values.end(), found->values.begin(), found->values.end());
            }
            array.values.resize(array.components * (existingCorners + addedCorners), 0);
        }
    }

    bool IsFinite(const Imath::V3f& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

} // namespace

void AppendMesh(FrameAssembly& assembly, const MeshSample& sample)
{
    // The counts are taken before anything is appended, since they are both the index offset and
    // the padding lengths used below.
    const uint64_t vertices = assembly.positions.size();
    const uint64_t corners = assembly.indices.size();
    const uint64_t triangles = corners / 3;
    const uint64_t addedVertices = sample.positions.size();
    const uint64_t addedCorners = sample.indices.size();
    const uint64_t addedTriangles = addedCorners / 3;

    assembly.positions.insert(assembly.positions.end(), sample.positions.begin(), sample.positions.end());
    assembly.indices.resize(corners + addedCorners);
    // A plain add, which the compiler vectorises.
    const auto offset = static_cast<uint32_t>(vertices);
    // Taken after the resize, which may move the storage.
    uint32_t* indices = assembly.indices.data() + corners;
    for (size_t k = 0; k < addedCorners; ++k) {
        // With 8 vertices already in the assembly, the mesh's index 2 becomes 10. The sum is
        // 32-bit, so the vertex total has to fit in that range.
        indices[k] = sample.indices[k] + offset;
    }

    const Imath::V3f zero3(0.0f, 0.0f, 0.0f);
    const Imath::V2f zero2(0.0f, 0.0f);
    // Velocities belong to vertices and take the vertex counts; the arrays after them belong to
    // corners and take the corner counts.
    AppendPadded(assembly.velocities, sample.velocities, vertices, addedVertices, zero3);
    AppendPadded(assembly.normals, sample.normals, corners, addedCorners, zero3);
    AppendPadded(assembly.texcoords, sample.texcoords, corners, addedCorners, zero2);
    AppendPadded(assembly.texcoords1, sample.texcoords1, corners, addedCorners, zero2);
    AppendPadded(assembly.texcoords2, sample.texcoords2, corners, addedCorners, zero2);
    AppendColors(assembly.colors, sample.colors, corners, addedCorners);
    AppendCustomAttributes(assembly.customAttributes, sample.customAttributes, corners, addedCorners);
    AppendPerTriangle(assembly.materialIndices, sample.materialIndices, triangles, addedTriangles);
    AppendPerTriangle(assembly.smoothingGroups, sample.smoothingGroups, triangles, addedTriangles);
}

void BuildImportedFrame(const FrameAssembly& assembly, ImportedFrame& frame, const FloatBufferSource& buffers)
{
    frame.vertexAttributes.clear();
    // Enters the kind and layout without values, because the length is not known until the kept
    // corners have been counted.
    const auto addEntry = [&](uint32_t kind, uint32_t components) {
        VertexAttributeValues& entry = frame.vertexAttributes[static_cast<int32_t>(kind)];
        entry.kind = kind;
        entry.components = components;
        entry.dataType = ORVALO_QRV_DATA_FLOAT32;
    };
    // Positions are entered even for an empty assembly, so the frame has at least this attribute.
    addEntry(kPositionKind, 3);
    if (!assembly.normals.empty()) {
        addEntry(kNormalKind, 3);
    }
    if (!assembly.texcoords.empty()) {
        addEntry(kTexcoordKind, 2);
    }
    if (!assembly.texcoords1.empty()) {
        addEntry(kTexcoord1Kind, 2);
    }
    if (!assembly.texcoords2.empty()) {
        addEntry(kTexcoord2Kind, 2);
    }
    // Colours leave with red, green and blue only.
    if (!assembly.colors.empty()) {
        addEntry(kColorKind, 3);
    }
    if (!assembly.velocities.empty()) {
        addEntry(kVelocityKind, 3);
    }

    // The assembly corners of the kept triangles, in order: every coordinate of their corners
    // finite (and, as the readers guarantee, every index inside the positions).
    const uint64_t triangleCount = assembly.indices.size() / 3;
    const uint64_t vertexCount = assembly.positions.size();
    std::vector<uint32_t> keptCorners;
    // Reserved for the case that no triangle is left out.
    keptCorners.reserve(3 * triangleCount);
    frame.partIds.clear();
    frame.partIds.reserve(triangleCount);
    for (uint64_t t = 0; t < triangleCount; ++t) {
        bool keep = true;
        for (uint64_t k = 3 * t; k < 3 * t + 3 && keep; ++k) {
            const uint32_t vertex = assembly.indices[k];
            // The range test comes first, so that IsFinite never reads past the positions.
            keep = vertex < vertexCount && IsFinite(assembly.positions[vertex]);
        }
        if (!keep) {
            continue;
        }
        for (uint64_t k = 3 * t; k < 3 * t + 3; ++k) {
            // Keeps the corner number and not the vertex, because per-corner arrays need it and
            // the vertex can be found from it through the indices. If the second of three
            // triangles is left out, the list is 0, 1, 2, 6, 7, 8.
            keptCorners.push_back(static_cast<uint32_t>(k));
        }
        // Pushed for kept triangles alone, so entry i stays with output corners 3i to 3i + 2. A
        // triangle past the end of the material indices gets part 0.
        frame.partIds.push_back(
            t < assembly.materialIndices.size() ? static_cast<uint32_t>(assembly.materialIndices[t]) : 0u);
    }
    const uint64_t corners = keptCorners.size();

    for (const uint32_t kind :
        { kPositionKind, kNormalKind, kTexcoordKind, kTexcoord1Kind, kTexcoord2Kind, kColorKind, kVelocityKind }) {
        const auto entry = frame.vertexAttributes.find(static_cast<int32_t>(kind));
        if (entry != frame.vertexAttributes.end()) {
            // A pooled array may hold old values that resize does not clear, so the loops below
            // write every element, zeros included. Six corners of a 3-component attribute need 18
            // floats.
            entry->second.values = buffers();
            entry->second.values.resize(corners * entry->second.components);
        }
    }

    frame.indices.resize(corners);
    frame.sourceVertexIds.resize(corners);
    for (uint64_t o = 0; o < corners; ++o) {
        // Each corner has a vertex of its own, so the indices simply count up. The source ids
        // beside them keep the link to the shared assembly vertex, and perVertex reads them, so
        // they must be filled first.
        frame.indices[o] = static_cast<uint32_t>(o);
        frame.sourceVertexIds[o] = assembly.indices[keptCorners[o]];
    }

    // One pass per attribute. The optional arrays cover the whole assembly (AppendMesh and
    // TakeFirstMesh size them); one that falls short gives zeros rather than a read past its end.
    const auto perVertex = [&](const std::vector<Imath::V3f>& values, uint32_t kind) {
        const auto entry = frame.vertexAttributes.find(static_cast<int32_t>(kind));
        if (entry == frame.vertexAttributes.end()) {
            return;
        }
        float* out = entry->second.values.data();
        for (uint64_t o = 0; o < corners; ++o, out += 3) {
            const uint32_t vertex = frame.sourceVertexIds[o];
            const Imath::V3f v = vertex < values.size() ? values[vertex] : Imath::V3f(0.0f);
            out[0] = v.x;
            out[1] = v.y;
            out[2] = v.z;
        }
    };
    const auto perCorner = [&](const auto& values, uint32_t kind, uint32_t width) {
        const auto entry = frame.vertexAttributes.find(static_cast<int32_t>(kind));
        if (entry == frame.vertexAttributes.end()) {
            return;
        }
        float* out = entry->second.values.data();
        for (uint64_t o = 0; o < corners; ++o, out += width) {
            const uint32_t corner = keptCorners[o];
            if (corner < values.size()) {
                // Reads the components as consecutive floats, which lets one lambda serve two-,
                // three- and four-component values. With a width of 3, a colour's alpha is passed
                // over.
                const float* value = &values[corner][0];
                std::copy(value, value + width, out);
            } else {
                std::fill(out, out + width, 0.0f);
            }
        }
    };
    perVertex(assembly.positions, kPositionKind);
    perVertex(assembly.velocities, kVelocityKind);
    perCorner(assembly.normals, kNormalKind, 3);
    perCorner(assembly.texcoords, kTexcoordKind, 2);
    perCorner(assembly.texcoords1, kTexcoord1Kind, 2);
    perCorner(assembly.texcoords2, kTexcoord2Kind, 2);
    perCorner(assembly.colors, kColorKind, 3); // red, green, blue of each colour

    for (const CustomAttributeArray& array : assembly.customAttributes) {
        // Besides skipping empty arrays, this keeps the division below from dividing by zero.
        if (array.values.empty() || array.components == 0) {
            continue;
        }
        VertexAttributeValues& entry = frame.vertexAttributes[static_cast<int32_t>(array.type)];
        entry.kind = array.type;
        entry.components = array.components;
        entry.dataType = array.dataType;
        entry.values = buffers();
        entry.values.resize(corners * array.components);
        const uint64_t components = array.components;
        // The number of whole corners the values cover: 24 values of 4 components reach 6 corners.
        const uint64_t available = array.values.size() / components;
        float* out = entry.values.data();
        for (uint64_t o = 0; o < corners; ++o, out += components) {
            const uint64_t corner = keptCorners[o];
            if (corner < available) {
                // Copies the 32-bit patterns as they are into the float array, without converting
                // numbers. The entry's data type says how to read them.
                std::memcpy(out, array.values.data() + corner * components, components * sizeof(uint32_t));
            } else {
                // A float zero has all bits clear, so it reads as zero for integer data too.
                std::fill(out, out + components, 0.0f);
            }
        }
    }
}

} // namespace AlembicImporter
