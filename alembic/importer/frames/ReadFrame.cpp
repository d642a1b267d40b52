// Frame reading: every visible mesh of a frame read, its velocity, transform, material and
// normal policies applied, and all of them assembled into the frame's arrays.
#include "importer/frames/ReadFrame.h"

#include "importer/frames/BakeMeshTransform.h"
#include "importer/frames/CleanNonFiniteValues.h"
#include "importer/frames/FloatBufferPool.h"
#include "importer/frames/FrameAssemblyHelpers.h"
#include "importer/frames/FrameAssemblyPool.h"
#include "importer/frames/FrameDescription.h"
#include "importer/frames/GatherGeometryAttributeValues.h"
#include "importer/frames/ImportedFrameAssembly.h"
#include "importer/frames/ImporterNormals.h"
#include "importer/frames/ParamWarningLines.h"
#include "importer/frames/VelocitiesFromPositions.h"
#include "importer/mesh/ArrayDimensionProduct.h"
#include "importer/mesh/ReadMeshSample.h"
#include "importer/params/WarningLines.h"
#include "importer/scene/MaterialNames.h"
#include "importer/scene/WorldTransform.h"

#include "codec/values/GeometryAttributes.h"

#include <algorithm>
#include <cmath>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;
using Orvalo::QRV::ResultCode;

namespace {

    // Reads a frame in one pass over the scene's meshes. Each visible mesh is read into a reused
    // sample, gets its velocities, geometry values, transform, part ids and normals in that order,
    // and joins a shared assembly, which BuildImportedFrame then expands. Normals smoothed by
    // angle are made after the loop, over the whole assembly. A failed read ends the frame with
    // IOError, while a bad transform costs only its own mesh.
    constexpr uint64_t kAllAttributes = ~uint64_t { 0 };

    // Tests every array, because TakeFirstMesh is used in place of appending only when there is
    // nothing to pad or offset against.
    bool AssemblyIsEmpty(const FrameAssembly& assembly)
    {
        return assembly.positions.empty() && assembly.velocities.empty() && assembly.indices.empty()
            && assembly.normals.empty() && assembly.texcoords.empty() && assembly.texcoords1.empty()
            && assembly.texcoords2.empty() && assembly.colors.empty() && assembly.customAttributes.empty()
            && assembly.materialIndices.empty() && assembly.smoothingGroups.empty();
    }

    uint64_t SampleSize(const IArrayProperty& property, const ISampleSelector& selector)
    {
        // An absent property or one without samples counts as 0, so the sizing pass needs no
        // special case for it.
        return property.valid() && property.getNumSamples() > 0 ? ArrayDimensionProduct(property, selector) : 0;
    }

    bool IsFinite(const Imath::M44d& matrix)
    {
        const double* values = matrix.getValue();
        return std::all_of(values, values + 16, [](double value) { return std::isfinite(value); });
    }

    // The vertex attribute kinds a mesh's triangles carry: every kind but the custom ones it has
    // no values for and the optional built-in ones it lacks.
    uint64_t MeshAttributeMask(uint64_t customAttributeMask, const MeshSample& sample)
    {
        // Starts with all bits but the custom ones, then sets those that have values. If the
        // custom mask has bits 20 and 21 and the mesh has values for type 20, only bit 21 stays
        // clear.
        uint64_t mask = ~customAttributeMask;
        for (const CustomAttributeArray& array : sample.customAttributes) {
            if (!array.values.empty()) {
                // The remainder keeps the shift within 64 bits; types 64 apart share a bit.
                mask |= uint64_t { 1 } << (array.type % 64);
            }
        }
        const auto clearWhenEmpty = [&](bool empty, uint32_t kind) {
            if (empty) {
                mask &= ~(uint64_t { 1 } << kind);
            }
        };
        clearWhenEmpty(sample.texcoords.empty(), ORVALO_QRV_ATTRIBUTE_TEXCOORD);
        clearWhenEmpty(sample.texcoords1.empty(), ORVALO_QRV_ATTRIBUTE_TEXCOORD1);
        clearWhenEmpty(sample.texcoords2.empty(), ORVALO_QRV_ATTRIBUTE_TEXCOORD2);
        clearWhenEmpty(sample.colors.empty(), ORVALO_QRV_ATTRIBUTE_COLOR);
        clearWhenEmpty(sample.velocities.empty(), ORVALO_QRV_ATTRIBUTE_VELOCITY);
        return mask;
    }

    // Material indices become part ids of (geometry, material); a run of equal indices costs one
    // lookup.
    void AssignParts(Orvalo::QRV::Compression::PartRegistry& parts, uint32_t geometry, std::vector<int32_t>& indices)
    {
        bool havePrevious = false;
        int32_t previous = 0;
        uint32_t part = 0;
        for (int32_t& index : indices) {
            // The flag makes the first index do a lookup even when it equals the starting value 0.
            // Indices 2, 2, 5 cost two lookups.
            if (!havePrevious || index != previous) {
                previous = index;
                havePrevious = true;
                // Negative material indices count as material 0.
                part = parts.InternPart(geometry, static_cast<uint32_t>(std::max(index, 0)));
            }
            index = static_cast<int32_t>(part);
        }
    }

} // namespace

ResultCode ReadFrame(const SceneInfo& scene, uint32_t frameIndex, ImportedFrame& frame, std::string& errorText)
{
    ImporterState& state = *scene.state;
    const Orvalo::QRV::CompressionSettings& settings = state.settings;
    // Velocities are made from positions only when the topology is constant, there are at least
    // two frames and the scene is not static.
    const bool generateVelocities = settings.velocityMode == ORVALO_QRV_GENERATE_VELOCITIES && scene.topologyConstant
        && scene.frameCount >= 2 && !scene.sceneStatic;
    const bool smoothByAngle = settings.recomputeNormals && !settings.forceOneSmoothingGroupPerObject;
    const bool bake = settings.bakeGeometryTransforms;

    FrameAssemblyLease lease(state);
    FrameAssembly& assembly = *lease;
    // Everything below appends to the assembly or asks whether it is empty, so it must start
    // without values.
    ClearFrameAssembly(assembly);

    const size_t meshCount = state.meshes.size();
    const uint64_t geometryCount = state.parts.GeometryNameCount();
    const uint32_t rowLength = Orvalo::QRV::CountGeometryComponents(state.geometryAttributes);
    // The frame's arrays are emptied before any mesh is read, so an early error return leaves no
    // values of another frame in them.
    frame.indices.clear();
    frame.partIds.clear();
    frame.partAttributeMasks.clear();
    frame.geometryValueMasks.clear();
    frame.geometryValues.clear();
    frame.vertexAttributes.clear();
    frame.sourceVertexIds.clear();
    frame.readTransforms.assign(geometryCount, kIdentityMatrix);
    // After a failed read, the failing mesh and those behind it keep this status.
    frame.meshStatuses.assign(meshCount, kMeshNotRead);
    if (rowLength > 0) {
        frame.geometryValueMasks.assign(geometryCount, 0);
    }
    // One row per geometry: with a row length of 4, geometry 2 starts at value 8. Entries nobody
    // writes stay zero.
    std::vector<float> valueTable(geometryCount * rowLength, 0.0f);

    const std::string description = FrameDescription(scene, frameIndex);
    const ISampleSelector selector(static_cast<index_t>(frameIndex));
    const auto visible = [&](size_t m) {
        if (!state.anyHidden || state.visibilityStride == 0) {
            return true;
        }
        // Frames past the last column use the last one, so a stride of 1 gives each mesh one flag
        // for the whole animation.
        const uint64_t column = std::min<uint64_t>(frameIndex, state.visibilityStride - 1);
        return state.visibility[m * uint64_t { state.visibilityStride } + column] != 0;
    };

    // A new assembly is sized once from the sample dimensions of this frame, without reading
    // any values, so that appending meshes does not reallocate.
    if (meshCount > 1 && assembly.positions.capacity() == 0) {
        uint64_t points = 0;
        uint64_t faceIndices = 0;
        uint64_t faces = 0;
        for (size_t m = 0; m < meshCount; ++m) {
            if (visible(m)) {
                const MeshReader& reader = state.meshReaders[m];
                points += SampleSize(reader.positions.property(), selector);
                faceIndices += SampleSize(reader.faceIndices.property(), selector);
                faces += SampleSize(reader.faceCounts.property(), selector);
            }
        }
        // A quad has 4 face indices and becomes 2 triangles with 6 corners, so 400 indices give
        // 600 corners. For other faces this is an estimate, which affects the reserved capacity
        // and not the result.
        const uint64_t corners = faceIndices * 6 / 4;
        ReserveFrameAssembly(assembly, points, corners, corners, corners, corners, points, 2 * faces, 2 * faces);
    }

    // These three are declared outside the loop to reuse their storage, so each pass has to clear
    // them before reading.
    MeshSample sample;
    std::vector<std::string> materialNames;
    ParamWarnings warnings;
    for (size_t m = 0; m < meshCount; ++m) {
        if (!visible(m)) {
            frame.meshStatuses[m] = kMeshHidden;
            continue;
        }
        ClearFrameAssembly(sample);
        materialNames.clear();
        warnings.clear();
        const IPolyMesh& mesh = state.meshes[m];
        std::string message;
        if (!ReadMeshSample(state.meshReaders[m], selector, sample, materialNames, settings.flipU, settings.flipV,
                warnings, message)) {
            errorText = "Failed to read geometry " + mesh.getFullName() + " of " + description + ": " + message;
            return ResultCode::IOError;
        }
        WriteParamWarningsOnce(state, m, description, mesh.getFullName(), warnings);
        frame.meshStatuses[m] = kMeshRead;

        if (settings.velocityMode == ORVALO_QRV_DROP_VELOCITIES) {
            // Clears velocities the file supplied as well. Generated ones, by contrast, never
            // replace those that were read.
            sample.velocities.clear();
        } else if (generateVelocities && sample.velocities.empty()) {
            VelocitiesFromPositions(mesh.getSchema(), frameIndex, sample, scene.secondsPerFrame);
        }
        // A single velocity was spread over the positions when the mesh was read.
        if (sample.velocities.size() > 1 && sample.velocities.size() != sample.positions.size()) {
            // Velocity i belongs to position i, so any other count cannot be matched up and fails
            // the frame.
            errorText = "Failed to read geometry " + mesh.getFullName() + " of " + description + ": velocities have "
                + std::to_string(sample.velocities.size()) + " values, but there are "
                + std::to_string(sample.positions.size()) + " positions";
            return ResultCode::IOError;
        }

        const uint32_t geometry = state.meshGeometryIndex[m];
        if (rowLength > 0 && geometry < geometryCount) {
            // Runs after the velocity policy and before baking, so it is handed the sample with
            // its untransformed positions. A mesh dropped below keeps the values gathered here.
            frame.geometryValueMasks[geometry] = GatherGeometryAttributeValues(state.geometryAttributes,
                state.geometryAttributeMasks[m], sample, valueTable.data() + uint64_t { geometry } * rowLength);
        }

        // A mesh whose transform is not finite is left out of this frame; the others are read.
        const Imath::M44d world = WorldTransform(state.meshParentChains[m], selector);
        // Writes the warning and sets the status; the caller still has to skip the mesh itself.
        const auto drop = [&] {
            WriteWarningLine("Warning: " + description + ": " + mesh.getFullName()
                + " has a non-finite transform, its triangles are dropped");
            frame.meshStatuses[m] = kMeshDropped;
        };
        if (bake) {
            if (!IsFinite(world)) {
                drop();
                continue;
            }
            // Baking puts the transform into the sample, so the geometry's read transform stays
            // the identity set above.
            BakeMeshTransform(world, sample);
        } else if (geometry < frame.readTransforms.size()
            && !ToFloatMatrix(world, frame.readTransforms[geometry].data())) {
            // The conversion writes straight into the frame, so a failed one is replaced with the
            // identity.
            frame.readTransforms[geometry] = kIdentityMatrix;
            drop();
            continue;
        }

        // Turns the mesh's own material indices into scene-wide ones, which AssignParts then
        // replaces with part ids. From here on materialIndices holds part ids, and
        // BuildImportedFrame copies them out as such.
        MapToSceneMaterials(state, materialNames, sample.materialIndices);
        AssignParts(state.parts, geometry, sample.materialIndices);

        if (settings.recomputeNormals && !settings.forceOneSmoothingGroupPerObject) {
            // Computed after any baking, from the final positions. These flat normals are
            // provisional: SmoothNormalsPerGroup overwrites them once all meshes are in.
            ComputeFlatNormals(sample);
        } else if (settings.recomputeNormals || sample.normals.empty()) {
            // Reached when one smoothing group per object is forced, or when the mesh came without
            // normals. Otherwise the normals that were read are kept.
            ComputeVertexNormals(sample);
        }

        if (!bake) {
            // Taken after the velocity and normal steps, so the mask matches what the mesh finally
            // carries.
            const uint64_t mask = MeshAttributeMask(state.customAttributeMask, sample);
            for (const int32_t part : sample.materialIndices) {
                const auto p = static_cast<uint32_t>(part);
                if (frame.partAttributeMasks.size() <= p) {
                    // Parts skipped by the growth count as having every attribute until a mesh
                    // sets them: growing from 2 entries for part 5 gives parts 2 to 4 the full
                    // mask.
                    frame.partAttributeMasks.resize(uint64_t { p } + 1, kAllAttributes);
                }
                frame.partAttributeMasks[p] = mask;
            }
        }

        // Noted before appending, so that the cleaning below starts at this mesh and does not go
        // over earlier ones again.
        const uint64_t firstVertex = assembly.positions.size();
        const uint64_t firstCorner = assembly.indices.size();
        if (!sample.customAttributes.empty() || !AssemblyIsEmpty(assembly)) {
            AppendMesh(assembly, sample);
        } else {
            TakeFirstMesh(assembly, sample);
        }
        if (!smoothByAngle) {
            CleanNonFiniteValues(assembly, firstVertex, firstCorner);
        }
    }

    if (smoothByAngle) {
        // Grouping comes first, because SmoothNormalsPerGroup sums over the groups it writes.
        // Appending gave each mesh its own vertex numbers, so meshes do not smooth into each
        // other.
        SmoothNormalsByAngle(assembly, settings.normalSmoothingThreshold);
        SmoothNormalsPerGroup(assembly);
        // Cleaning waited for this point in angle mode, since the normals were still to be
        // rewritten; it now covers the whole assembly.
        CleanNonFiniteValues(assembly, 0, 0);
    }
    BuildImportedFrame(assembly, frame, [&state] { return TakeFloatBuffer(state); });
    // Needs the masks of all meshes, so it follows the loop.
    frame.geometryValues
        = Orvalo::QRV::GatherMaskedGeometryValues(state.geometryAttributes, frame.geometryValueMasks, valueTable);
    return ResultCode::Success;
}

} // namespace AlembicImporter
