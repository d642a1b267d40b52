// Scene opening and analysis.
#include "importer/scene/OpenAlembicScene.h"

#include "importer/mesh/SetupMeshReader.h"
#include "importer/scene/AnalyseMeshAnimation.h"
#include "importer/scene/CheckTimeSamplings.h"
#include "importer/scene/CollectGeometryAttributes.h"
#include "importer/scene/FindIdenticalFrames.h"
#include "importer/scene/HasDegenerateTransforms.h"
#include "importer/scene/HiddenMeshes.h"
#include "importer/scene/ImporterThreads.h"
#include "importer/scene/LayoutCustomAttributes.h"
#include "importer/scene/MaterialNames.h"
#include "importer/scene/ObjectWalks.h"
#include "importer/scene/SceneLimits.h"
#include "importer/scene/ScenePlayback.h"
#include "importer/scene/VisibilityTable.h"

#include <algorithm>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;
using Orvalo::QRV::CompressionSettings;
using Orvalo::QRV::ResultCode;

namespace {

    // The top bit marks failure, so 0x80000001 stops the opening while a nonzero code such as
    // 0x00000001 lets it go on.
    bool IsFailure(ResultCode code) { return (static_cast<uint32_t>(code) & 0x80000000u) != 0; }

    // The conditions under which frame reading makes velocities from positions; such frames
    // differ from their neighbours even where the stored keys agree.
    bool GeneratesVelocities(
        const CompressionSettings& settings, bool topologyConstant, bool sceneStatic, uint32_t frameCount)
    {
        // All four conditions must hold; a single frame or a static scene has no movement between
        // frames to derive velocities from.
        return settings.velocityMode == ORVALO_QRV_GENERATE_VELOCITIES && topologyConstant && frameCount > 1
            && !sceneStatic;
    }

    // No mesh carries data the keys do not cover: custom params or velocities taken from an
    // arbitrary param or a user property.
    bool KeysCoverEveryMesh(const std::vector<MeshReader>& readers)
    {
        // Velocities of the schema are among the compared keys, so a reader that has them passes
        // even if a param or user property also offers some. One uncovered mesh is enough to make
        // the answer false for the scene.
        return std::all_of(readers.begin(), readers.end(), [](const MeshReader& reader) {
            return reader.customParams.empty()
                && (reader.hasVelocities || (!reader.paramVelocities.valid() && !reader.userVelocities.valid()));
        });
    }

} // namespace

// Everything is built in a local result, so an early return or an exception leaves the caller's
// scene as it was. The order of steps matters: the mesh list must be final before the lists
// indexed by mesh are made, and the frame count must be known before the visibility table and the
// material names.
ResultCode OpenAlembicScene(const std::string& path, const CompressionSettings& settings, int32_t maxThreads,
    SceneInfo& scene, std::string& errorText)
{
    // Clears a message left by an earlier call, so that success ends with an empty text.
    errorText.clear();
    SceneInfo result;
    result.state = std::make_unique<ImporterState>();
    ImporterState& state = *result.state;
    state.settings = settings;
    // Eight per importer thread: 4 threads give 32. The 64-bit factor makes the product 64 bits
    // wide.
    state.floatBufferLimit = uint64_t { 8 } * ImporterThreadCount(maxThreads);

    // Quiet first, so that an archive that cannot be opened is a result and not an exception;
    // every later reading error throws.
    state.archive = IArchive(Alembic::AbcCoreOgawa::ReadArchive(), path, ErrorHandler::kQuietNoopPolicy);
    if (!state.archive.valid()) {
        errorText = "Failed to open Alembic file: " + path;
        return ResultCode::IOError;
    }
    // The switch comes only after the validity test; from here on a damaged sample unwinds through
    // this function and frees the partly built state.
    state.archive.getErrorHandler().setPolicy(ErrorHandler::kThrowPolicy);

    const IObject top = state.archive.getTop();
    CollectPolyMeshes(top, state.meshes);
    CollectSockets(top, state.socketXforms, state.socketNames);
    if (state.meshes.empty()) {
        errorText = "No polygon meshes found in Alembic file: " + path;
        return ResultCode::NotFound;
    }
    // Has to run before the readers, parent chains, geometry indices and visibility are built,
    // since they all rely on a mesh's position in this list. The second empty test gives hidden
    // meshes a message of their own.
    RemoveHiddenMeshes(state.meshes);
    if (state.meshes.empty()) {
        errorText = "All polygon meshes in the Alembic file are hidden: " + path;
        return ResultCode::NotFound;
    }

    // Filled by the time sampling check, then used twice: its sample count gives the frame count
    // here, and the playback rate and first frame are derived from it further down.
    TimeSampledSource reference;
    if (const ResultCode code
        = CheckTimeSamplings(state.archive, state.meshes, state.socketXforms, reference, errorText);
        IsFailure(code)) {
        return code;
    }
    if (const ResultCode code = FrameCountOfReference(reference, result.frameCount, errorText); IsFailure(code)) {
        return code;
    }
    const uint32_t frameCount = result.frameCount;

    // Must come before the table is built, because the frame count stems from a declared sample
    // count and could ask for a huge allocation.
    if (const ResultCode code = CheckVisibilityTableSize(state.meshes.size(), frameCount, errorText); IsFailure(code)) {
        return code;
    }
    BuildVisibilityTable(state.meshes, frameCount, state.visibility);
    state.visibilityStride = frameCount;
    // One zero entry, for any mesh at any frame, is enough; it switches off the constancy analysis
    // below.
    state.anyHidden = std::find(state.visibility.begin(), state.visibility.end(), 0) != state.visibility.end();

    for (const IXform& socket : state.socketXforms) {
        // The socket's own Xform goes first, as the parent walk leaves it out: a socket S under A
        // under B gives S, A, B.
        std::vector<IXform> chain { socket };
        std::vector<IXform> parents = CollectParentXforms(socket);
        chain.insert(chain.end(), parents.begin(), parents.end());
        state.socketChains.push_back(std::move(chain));
    }
    const bool bake = settings.bakeGeometryTransforms;
    // Each pass appends one entry to each of three lists, which keeps them in step with the
    // meshes.
    for (const IPolyMesh& mesh : state.meshes) {
        state.meshParentChains.push_back(CollectParentXforms(mesh));
        state.meshReaders.push_back(SetupMeshReader(mesh.getSchema()));
        // Baked meshes are one geometry, the unnamed one.
        state.meshGeometryIndex.push_back(state.parts.InternGeometryName(bake ? std::string() : mesh.getFullName()));
    }

    // Fills the masks first; the custom attribute layout then adds its bits to them and also needs
    // the readers set up above.
    state.geometryAttributes = CollectGeometryAttributes(state.meshes, settings, state.geometryAttributeMasks);
    LayoutCustomAttributes(state);
    // Every frame of a scene with material names hands the compressor a list, also a frame read
    // before any mesh with names.
    RegisterSceneMaterialNames(state, frameCount);

    ScenePlayback playback;
    if (const ResultCode code = DeriveScenePlayback(reference, frameCount, playback, errorText); IsFailure(code)) {
        return code;
    }
    result.playbackInfo = playback.playbackInfo;
    result.secondsPerFrame = playback.secondsPerFrame;
    result.startFrame = playback.startFrame;

    // With a single frame, or a mesh hidden at some frame, both flags keep their default of 0, so
    // neither constancy is claimed.
    if (frameCount > 1 && !state.anyHidden) {
        const auto [topologyConstant, sceneStatic] = AnalyseMeshAnimation(state.meshes, bake);
        result.topologyConstant = topologyConstant;
        result.sceneStatic = sceneStatic;
        // Checked over all frames, hence only where the answer can change something: the
        // transforms are baked and the topology still counts as constant in a moving scene. A hit
        // withdraws topology constancy but leaves the static flag alone.
        if (bake && result.topologyConstant && !result.sceneStatic
            && HasDegenerateTransforms(state.meshes, frameCount)) {
            result.topologyConstant = 0;
        }
    }

    // Evaluated after the possible withdrawal above, because velocities are generated only for
    // constant topology: once that flag is 0, they no longer stand in the way of repeats.
    const bool repeatableAllowed
        = !GeneratesVelocities(settings, result.topologyConstant, result.sceneStatic, frameCount)
        && KeysCoverEveryMesh(state.meshReaders);
    result.frameRepeats = FindIdenticalFrames(state.meshes, state.meshParentChains, frameCount, settings,
        repeatableAllowed, maxThreads, state.visibility, state.anyHidden);

    // The only write to the caller's scene; it also hands over ownership of the importer state.
    scene = std::move(result);
    return ResultCode::Success;
}

} // namespace AlembicImporter
