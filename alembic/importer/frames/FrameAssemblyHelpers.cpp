// Frame assembly: clearing, reservation, the first mesh, padded appends.
#include "importer/frames/FrameAssemblyHelpers.h"

#include <utility>

namespace AlembicImporter {

namespace {

    // An empty array means that the mesh lacks the attribute, so it must stay empty; padding it
    // would make the attribute appear present. An array that is too long is cut to size.
    template <class T> void ResizeWhenPresent(std::vector<T>& values, size_t size, const T& fill)
    {
        if (!values.empty()) {
            values.resize(size, fill);
        }
    }

} // namespace

// Pooled assemblies come back with their previous contents, so an array left out here would carry
// old values into the next frame.
void ClearFrameAssembly(MeshSample& assembly)
{
    assembly.positions.clear();
    assembly.velocities.clear();
    assembly.indices.clear();
    assembly.normals.clear();
    assembly.texcoords.clear();
    assembly.texcoords1.clear();
    assembly.texcoords2.clear();
    assembly.colors.clear();
    assembly.customAttributes.clear();
    assembly.materialIndices.clear();
    assembly.smoothingGroups.clear();
}

// Reserving no more than an array's present capacity does nothing, so a pooled assembly that is
// already large enough allocates nothing here.
void ReserveFrameAssembly(FrameAssembly& assembly, uint64_t positions, uint64_t indices, uint64_t normals,
    uint64_t texcoords, uint64_t colors, uint64_t velocities, uint64_t materialIndices, uint64_t smoothingGroups)
{
    assembly.positions.reserve(positions);
    assembly.indices.reserve(indices);
    assembly.normals.reserve(normals);
    assembly.texcoords.reserve(texcoords);
    assembly.colors.reserve(colors);
    assembly.velocities.reserve(velocities);
    assembly.materialIndices.reserve(materialIndices);
    assembly.smoothingGroups.reserve(smoothingGroups);
}

void TakeFirstMesh(FrameAssembly& assembly, MeshSample& sample)
{
    // The sample receives whatever the assembly held, which is why the assembly must be empty:
    // otherwise an earlier mesh's positions and indices would move into the sample.
    std::swap(assembly.positions, sample.positions);
    std::swap(assembly.indices, sample.indices);
    assembly.velocities = std::move(sample.velocities);
    assembly.normals = std::move(sample.normals);
    assembly.texcoords = std::move(sample.texcoords);
    assembly.texcoords1 = std::move(sample.texcoords1);
    assembly.texcoords2 = std::move(sample.texcoords2);
    assembly.colors = std::move(sample.colors);
    assembly.materialIndices = std::move(sample.materialIndices);
    assembly.smoothingGroups = std::move(sample.smoothingGroups);

    // The counts are valid only after the exchange above. A mesh of 4 vertices and 6 corners has 2
    // triangles, so a normals array of 5 gains one zero normal.
    const size_t vertices = assembly.positions.size();
    const size_t corners = assembly.indices.size();
    const size_t triangles = corners / 3;
    ResizeWhenPresent(assembly.velocities, vertices, Imath::V3f(0.0f, 0.0f, 0.0f));
    ResizeWhenPresent(assembly.normals, corners, Imath::V3f(0.0f, 0.0f, 0.0f));
    ResizeWhenPresent(assembly.texcoords, corners, Imath::V2f(0.0f, 0.0f));
    ResizeWhenPresent(assembly.texcoords1, corners, Imath::V2f(0.0f, 0.0f));
    ResizeWhenPresent(assembly.texcoords2, corners, Imath::V2f(0.0f, 0.0f));
    ResizeWhenPresent(assembly.colors, corners, Imath::C4f(0.0f, 0.0f, 0.0f, 1.0f));
    ResizeWhenPresent(assembly.materialIndices, triangles, int32_t { 0 });
    ResizeWhenPresent(assembly.smoothingGroups, triangles, uint32_t { 0 });
}

// With existing 6 and added 3, an empty target and a source of 3 become 6 fills followed by the 3
// values. If the next mesh has no values, existing is 9 and the final resize adds its fills. The
// target must not be longer than existing, or the source's values land too late and are cut off.
template <class T>
void AppendPadded(std::vector<T>& target, const std::vector<T>& source, uint64_t existing, uint64_t added, T fill)
{
    if (target.empty() && source.empty()) {
        return;
    }
    if (target.size() < existing) {
        target.resize(existing, fill);
    }
    target.insert(target.end(), source.begin(), source.end());
    target.resize(existing + added, fill);
}

// The template's body is visible only in this source file, so each element type used elsewhere
// needs an instantiation here, or linking fails.
template void AppendPadded<Imath::V2f>(
    std::vector<Imath::V2f>&, const std::vector<Imath::V2f>&, uint64_t, uint64_t, Imath::V2f);
template void AppendPadded<Imath::V3f>(
    std::vector<Imath::V3f>&, const std::vector<Imath::V3f>&, uint64_t, uint64_t, Imath::V3f);

} // namespace AlembicImporter
