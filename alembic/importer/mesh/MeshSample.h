// One polygon mesh read at one frame, every per-corner value already expanded to the corners
// of the fan-triangulated mesh.
#pragma once

#include "importer/params/CustomAttributeArray.h"

#include <Imath/ImathColor.h>
#include <Imath/ImathVec.h>

#include <cstdint>
#include <vector>

namespace AlembicImporter {

// An empty array: the mesh has no such attribute in this frame. FrameAssembly has the same
// arrays and gathers every mesh of a frame.
struct MeshSample {
    std::vector<Imath::V3f> positions; // per vertex, as stored in the archive
    std::vector<Imath::V3f> velocities; // per vertex, or empty
    std::vector<uint32_t> indices; // three vertex indices per triangle
    std::vector<Imath::V3f> normals; // per triangle corner
    std::vector<Imath::V2f> texcoords; // per triangle corner: attribute type texcoord
    std::vector<Imath::V2f> texcoords1; // texcoord1
    std::vector<Imath::V2f> texcoords2; // texcoord2
    std::vector<Imath::C4f> colors; // per triangle corner: red, green, blue, alpha
    std::vector<CustomAttributeArray> customAttributes;
    // Per triangle: an index into the mesh's material name list (frame reading turns it into
    // a part id).
    std::vector<int32_t> materialIndices;
    // Per triangle; written only by normal smoothing.
    std::vector<uint32_t> smoothingGroups;
};

} // namespace AlembicImporter
