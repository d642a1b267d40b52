// The meshes of a frame gathered into one FrameAssembly, and the assembly turned into the
// frame's arrays: one output vertex per triangle corner, triangles with a non-finite position
// left out.
#pragma once

#include "importer/frames/ImportedFrame.h"
#include "importer/mesh/FrameAssembly.h"

#include <functional>
#include <vector>

namespace AlembicImporter {

// Appends one mesh to an assembly: its positions after the assembly's, its indices offset by
// the assembly's vertex count, and every optional array padded so that it covers the whole
// assembly once any mesh had it (zeros; opaque black for colours).
void AppendMesh(FrameAssembly& assembly, const MeshSample& sample);

// Hands out an empty or pooled float array; the caller sets its length.
using FloatBufferSource = std::function<std::vector<float>()>;

// Fills the frame's indices, part ids, source vertex ids and vertex attributes (emptied
// first): every kept triangle corner becomes a vertex of its own with the values of its
// assembly vertex (positions, velocities) or corner (normals, texture coordinates, colours
// without alpha, custom values), and the assembly vertex as its source vertex id. A triangle
// with a non-finite position coordinate is left out with all its corners. Every float array
// comes from `buffers`.
void BuildImportedFrame(const FrameAssembly& assembly, ImportedFrame& frame, const FloatBufferSource& buffers);

} // namespace AlembicImporter
