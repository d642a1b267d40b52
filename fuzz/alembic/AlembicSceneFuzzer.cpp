// Opening an Alembic archive as the export does: scene analysis (object walks, hidden meshes,
// visibility table, time samplings, playback, the limits on declared sample counts), then the
// frame source loading and releasing the first frames. It opens paths, so each input goes
// through a temporary file. A refusal is a result code with a message, or an exception derived
// from std::exception out of scene opening (the driver turns it into IOError); anything else
// escaping is a defect, and so is a scene whose tables disagree with its frame count.
#include "../support/AlembicFixtureSeeds.h"
#include "../support/FuzzTarget.h"
#include "../support/ScratchFile.h"

#include "importer/export/AlembicFrameSource.h"
#include "importer/params/WarningLines.h"
#include "importer/scene/OpenAlembicScene.h"
#include "importer/scene/SceneLimits.h"

using namespace AlembicImporter;
using namespace Orvalo::QRV::Fuzzing;

namespace {

constexpr uint32_t kMaxFramesLoaded = 8;

void CheckScene(const SceneInfo& scene)
{
    ORVALO_QRV_FUZZ_CHECK(scene.state != nullptr);
    ORVALO_QRV_FUZZ_CHECK(scene.frameCount >= 1 && scene.frameCount <= kMaxFrameCount);
    const ImporterState& state = *scene.state;
    ORVALO_QRV_FUZZ_CHECK(!state.meshes.empty());
    ORVALO_QRV_FUZZ_CHECK(state.visibility.size() == uint64_t { scene.frameCount } * state.meshes.size());
    ORVALO_QRV_FUZZ_CHECK(scene.frameRepeats.size() == scene.frameCount);
    ORVALO_QRV_FUZZ_CHECK(state.meshReaders.size() == state.meshes.size());
    ORVALO_QRV_FUZZ_CHECK(state.socketChains.size() == state.socketNames.size());
}

void LoadFrames(const SceneInfo& scene)
{
    const Orvalo::QRV::CompressionSettings settings;
    AlembicCompressionOptions options;
    AlembicFrameSource source(scene, settings, options);
    const uint32_t frames = std::min(scene.frameCount, kMaxFramesLoaded);
    for (uint32_t index = 0; index < frames; ++index) {
        Orvalo::QRV::FrameData frame;
        if (!LoadFrameThunk(index, &frame, &source)) {
            ORVALO_QRV_FUZZ_CHECK(!source.FirstError().empty());
            return;
        }
        ORVALO_QRV_FUZZ_CHECK(frame.frameNumber == scene.startFrame + int32_t(index));
        ReleaseFrameThunk(index, &source);
    }
}

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    // Scenes of every kind the analysis tells apart: static, animated with sockets and
    // inheritance, hidden meshes, refused time samplings.
    return AlembicFixtureSeeds(
        { "empty.abc", "no_meshes.abc", "static_tri_cube.abc", "xforms_sockets.abc", "visibility.abc",
            "time_acyclic.abc", "time_cyclic_2spc.abc", "time_mismatch_xform.abc", "anim_topology_30fps.abc" });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFile scratch("input.abc");
    static const WarningSink previous = SetWarningSink([](const std::string&) {});
    const std::string& path = scratch.Write(data, size);
    SceneInfo scene;
    std::string errorText;
    Orvalo::QRV::ResultCode code = Orvalo::QRV::ResultCode::IOError;
    try {
        code = OpenAlembicScene(path, Orvalo::QRV::CompressionSettings {}, 2, scene, errorText);
    } catch (const std::exception&) {
        return 0; // a reading error: the export reports it as IOError
    }
    if (code != Orvalo::QRV::ResultCode::Success) {
        ORVALO_QRV_FUZZ_CHECK(!errorText.empty());
        ORVALO_QRV_FUZZ_CHECK(scene.state == nullptr);
        return 0;
    }
    CheckScene(scene);
    LoadFrames(scene);
    return 0;
}
