// Mesh sample reading: topology validation, fan triangulation and the per-corner params.
#include "importer/mesh/ReadMeshSample.h"

#include "importer/mesh/ReadMaterials.h"
#include "importer/mesh/TriangulateFaces.h"
#include "importer/mesh/VelocityParams.h"
#include "importer/params/FaceExpansion.h"
#include "importer/params/ReadCustomParam.h"
#include "importer/params/ReadExpandedGeomParam.h"
#include "importer/params/TextureCoordinates.h"

#include <algorithm>

namespace AlembicImporter {

using namespace Alembic::Abc;

namespace {

    // Below this length a normal is left as read rather than divided by almost nothing.
    constexpr float kMinNormalLength = 1e-8f;

    // Sources are tried in order: the schema's own property, the arbitrary param, the user
    // property. A valid own property shuts out the other two even when it has no samples.
    // Positions must already be in the sample, because a single velocity is spread over their
    // count.
    void ReadVelocities(const MeshReader& reader, const ISampleSelector& selector, MeshSample& sample)
    {
        if (reader.hasVelocities) {
            if (reader.velocities.property().getNumSamples() > 0) {
                AssignVelocities(sample, reader.velocities.GetSample(selector));
            }
        } else {
            if (reader.paramVelocities.valid()) {
                AssignVelocities(sample, reader.paramVelocities.GetSample(selector));
            }
            // The user property also steps in when the arbitrary param exists but left the sample
            // without velocities.
            if (sample.velocities.empty() && reader.userVelocities.valid()) {
                AssignVelocities(sample, reader.userVelocities.GetSample(selector));
            }
        }
        // One velocity for a mesh of several points is a constant velocity.
        if (sample.velocities.size() == 1 && sample.positions.size() > 1) {
            const Imath::V3f velocity = sample.velocities[0]; // not a reference into the vector assigned
            sample.velocities.assign(sample.positions.size(), velocity);
        }
    }

    // Fills texcoords1, then texcoords2, and stops when both are taken. An invalid geometry param
    // or a flat array reported as unused takes no slot, so the next set moves up: if the first of
    // three sets is such a one, the second goes to texcoords1. Only the geometry param branch can
    // make the mesh fail.
    bool ReadExtraUvSets(const MeshReader& reader, const ISampleSelector& selector, MeshSample& sample,
        std::span<const uint32_t> faceCounts, bool needsFan, bool flipU, bool flipV, ParamWarnings& warnings,
        std::string& errorText)
    {
        int usedSets = 0;
        for (const UvSet& set : reader.uvSets) {
            if (usedSets == 2) {
                break;
            }
            std::vector<Imath::V2f>& target = usedSets == 0 ? sample.texcoords1 : sample.texcoords2;
            if (set.isGeomParam == 1) {
                if (!set.param.valid()) {
                    continue;
                }
                if (!ReadUVParam(set.param, selector, target, sample.indices, needsFan, faceCounts,
                        sample.positions.size(), flipU, flipV, warnings, errorText)) {
                    return false;
                }
                ++usedSets;
            } else {
                bool used = false;
                ReadUVs(set.flatValues, set.name, selector, target, sample.indices, needsFan, faceCounts,
                    sample.positions.size(), flipU, flipV, used, warnings);
                usedSets += used ? 1 : 0;
            }
        }
        return true;
    }

    // A missing param or a sample without values is no error; the normals simply stay as they
    // were.
    bool ReadNormals(const MeshReader& reader, const ISampleSelector& selector, MeshSample& sample,
        std::span<const uint32_t> faceCounts, bool needsFan, ParamWarnings& warnings, std::string& errorText)
    {
        if (!reader.normals.valid()) {
            return true;
        }
        const N3fArraySamplePtr values = reader.normals.values.GetSample(selector);
        if (!values || values->size() == 0) {
            return true;
        }
        sample.normals.assign(values->get(), values->get() + values->size());
        // Done while there is still one entry per stored value, before the call below brings the
        // array to triangle corners.
        NormalizeNormals(sample.normals);
        return ReadExpandedGeomParam(reader.normals, selector, sample.indices, needsFan, faceCounts,
            sample.positions.size(), sample.normals, warnings, errorText);
    }

    // Both colour kinds end up as four floats per entry. RGB gets alpha 1, so (0.2, 0.4, 0.6)
    // becomes (0.2, 0.4, 0.6, 1). A colorKind of 0 or a sample without values adds no colours and
    // still succeeds.
    bool ReadColors(const MeshReader& reader, const ISampleSelector& selector, MeshSample& sample,
        std::span<const uint32_t> faceCounts, bool needsFan, ParamWarnings& warnings, std::string& errorText)
    {
        if (reader.colorKind == 1) {
            const C3fArraySamplePtr values = reader.rgbColor.values.GetSample(selector);
            if (!values || values->size() == 0) {
                return true;
            }
            sample.colors.resize(values->size());
            for (size_t i = 0; i < values->size(); ++i) {
                const Imath::C3f& color = (*values)[i];
                sample.colors[i] = Imath::C4f(color.x, color.y, color.z, 1.0f);
            }
            return ReadExpandedGeomParam(reader.rgbColor, selector, sample.indices, needsFan, faceCounts,
                sample.positions.size(), sample.colors, warnings, errorText);
        }
        if (reader.colorKind == 2) {
            const C4fArraySamplePtr values = reader.rgbaColor.values.GetSample(selector);
            if (!values || values->size() == 0) {
                return true;
            }
            sample.colors.assign(values->get(), values->get() + values->size());
            return ReadExpandedGeomParam(reader.rgbaColor, selector, sample.indices, needsFan, faceCounts,
                sample.positions.size(), sample.colors, warnings, errorText);
        }
        return true;
    }

    // Params with the same attribute type share one array of the sample, whatever their names. The
    // first of them creates it with its own component count and data type; later ones are handed
    // the existing array.
    bool ReadCustomParams(const MeshReader& reader, const ISampleSelector& selector, MeshSample& sample,
        std::span<const uint32_t> faceCounts, bool needsFan, ParamWarnings& warnings, std::string& errorText)
    {
        for (const CustomParam& param : reader.customParams) {
            auto array = std::find_if(sample.customAttributes.begin(), sample.customAttributes.end(),
                [&](const CustomAttributeArray& candidate) { return candidate.type == param.type; });
            if (array == sample.customAttributes.end()) {
                CustomAttributeArray added;
                added.type = param.type;
                added.components = param.components;
                added.dataType = param.dataType;
                sample.customAttributes.push_back(std::move(added));
                // push_back may reallocate and invalidate iterators, so the position is taken
                // afresh.
                array = sample.customAttributes.end() - 1;
            }
            if (!ReadCustomParam(param, selector, sample.indices, needsFan, faceCounts, sample.positions.size(), *array,
                    warnings, errorText)) {
                return false;
            }
        }
        return true;
    }

    // Face sets take precedence: when the mesh has one, the string param is not read, even if the
    // sets list no faces at this sample.
    void ReadMaterialIndices(const MeshReader& reader, const ISampleSelector& selector, MeshSample& sample,
        std::span<const uint32_t> faceCounts, bool needsFan, std::vector<std::string>& materialNames)
    {
        // One zero per original face, not per triangle, because face sets and params address the
        // original faces.
        sample.materialIndices.assign(faceCounts.size(), 0);
        if (!reader.faceSets.empty()) {
            ReadFaceSetMaterials(reader.faceSets, selector, sample.materialIndices);
            materialNames = reader.faceSetNames;
        } else {
            // Without a usable param every face keeps material 0 and the mesh names none.
            ReadMaterialParam(reader.materialParam, selector, sample.materialIndices, materialNames, faceCounts.size());
        }
        // A quad with index 2 followed by a triangle with index 1 becomes 2, 2, 1. This has to
        // come after the lookups above, which use face numbers.
        if (needsFan) {
            ExpandFacesToTriangles(faceCounts, sample.materialIndices);
        }
    }

} // namespace

// Works in place: (0, 3, 4) becomes (0, 0.6, 0.8). A zero normal stays zero, and one with a NaN
// length stays unchanged too, since the comparison is then false.
void NormalizeNormals(std::vector<Imath::V3f>& normals)
{
    for (Imath::V3f& normal : normals) {
        // Imath's length rescales tiny vectors, so it does not underflow to 0.
        const float length = normal.length();
        if (length > kMinNormalLength) {
            normal /= length;
        }
    }
}

// Runs in dependent steps. Positions come first, since velocities and the triangulation need their
// count; the triangulation then yields the indices, face counts and needsFan that the param
// readers share. Materials come last, after the steps that can fail. After false the sample may
// hold part of a mesh.
bool ReadMeshSample(const MeshReader& reader, const ISampleSelector& selector, MeshSample& sample,
    std::vector<std::string>& materialNames, bool flipU, bool flipV, ParamWarnings& warnings, std::string& errorText)
{
    const P3fArraySamplePtr positions = reader.positions.GetSample(selector);
    const Int32ArraySamplePtr faceIndices = reader.faceIndices.GetSample(selector);
    const Int32ArraySamplePtr counts = reader.faceCounts.GetSample(selector);
    // Without positions the array is left as it came in, so pass in an empty MeshSample.
    if (positions && positions->size() > 0) {
        sample.positions.assign(positions->get(), positions->get() + positions->size());
    }
    ReadVelocities(reader, selector, sample);

    // A mesh without counts and without indices passes with no triangles.
    std::vector<uint32_t> faceCounts;
    bool needsFan = false;
    // Missing samples are passed as empty spans, since a null sample pointer must not be
    // dereferenced.
    if (!TriangulateFaces(counts ? std::span<const int32_t>(counts->get(), counts->size()) : std::span<const int32_t>(),
            faceIndices ? std::span<const int32_t>(faceIndices->get(), faceIndices->size())
                        : std::span<const int32_t>(),
            sample.positions.size(), faceCounts, sample.indices, needsFan, errorText)) {
        return false;
    }

    if (reader.uvs.valid()
        && !ReadUVParam(reader.uvs, selector, sample.texcoords, sample.indices, needsFan, faceCounts,
            sample.positions.size(), flipU, flipV, warnings, errorText)) {
        return false;
    }
    // The first failing reader ends the chain, so later ones do not run and cannot replace its
    // errorText.
    if (!ReadExtraUvSets(reader, selector, sample, faceCounts, needsFan, flipU, flipV, warnings, errorText)
        || !ReadNormals(reader, selector, sample, faceCounts, needsFan, warnings, errorText)
        || !ReadColors(reader, selector, sample, faceCounts, needsFan, warnings, errorText)
        || !ReadCustomParams(reader, selector, sample, faceCounts, needsFan, warnings, errorText)) {
        return false;
    }
    ReadMaterialIndices(reader, selector, sample, faceCounts, needsFan, materialNames);
    return true;
}

} // namespace AlembicImporter
