// The scripted frame reading and the synthetic scenes of the frame source tests.
#include "ScriptedReadFrame.h"

#include "importer/frames/FloatBufferPool.h"
#include "importer/frames/ReadFrame.h"

namespace OrvaloAlembicTest {

using namespace AlembicImporter;
using Orvalo::QRV::ResultCode;

namespace {

    // Counts each read of an in-range frame and passes every read to a replaceable script.
    // SetReadFrameScript sets these three globals together and has to run before the first
    // ReadFrame, because calling an empty std::function throws. A script can fill its frame with
    // ReadTriangleFrame, which relies on the mesh and part tables that MakeScene builds.
    ReadFrameScript gScript;
    // Atomics can be neither copied nor moved, so the counts sit in a plain array replaced as a
    // whole, not in a resizable vector.
    std::unique_ptr<std::atomic<uint32_t>[]> gReadCounts;
    uint32_t gFrameCount = 0;

} // namespace

void SetReadFrameScript(ReadFrameScript script, uint32_t frameCount)
{
    gScript = std::move(script);
    gFrameCount = frameCount;
    gReadCounts = std::make_unique<std::atomic<uint32_t>[]>(frameCount);
    for (uint32_t i = 0; i < frameCount; ++i) {
        gReadCounts[i] = 0;
    }
}

uint32_t ReadCount(uint32_t frameIndex) { return frameIndex < gFrameCount ? gReadCounts[frameIndex].load() : 0; }

SceneInfo MakeScene(uint32_t frameCount, int32_t startFrame, std::vector<std::string> geometryNames)
{
    SceneInfo scene;
    scene.frameCount = frameCount;
    scene.startFrame = startFrame;
    scene.frameRepeats.resize(frameCount);
    for (uint32_t i = 0; i < frameCount; ++i) {
        scene.frameRepeats[i].index = i;
    }
    scene.state = std::make_unique<ImporterState>();
    ImporterState& state = *scene.state;
    state.floatBufferLimit = 16;
    for (const std::string& name : geometryNames) {
        state.meshes.emplace_back();
        state.meshParentChains.emplace_back();
        // The three mesh lists stay parallel: ReadTriangleFrame looks up a mesh's geometry by its
        // position here.
        state.meshGeometryIndex.push_back(state.parts.InternGeometryName(name));
    }
    state.visibilityStride = frameCount;
    // One row of frameCount flags per mesh, all visible: 3 frames and 2 names give 6 ones.
    state.visibility.assign(uint64_t { frameCount } * geometryNames.size(), 1);
    return scene;
}

ResultCode ReadTriangleFrame(const SceneInfo& scene, uint32_t frameIndex, ImportedFrame& frame)
{
    ImporterState& state = *scene.state;
    const size_t meshes = state.meshes.size();
    VertexAttributeValues positions;
    positions.kind = ORVALO_QRV_ATTRIBUTE_POSITION;
    positions.components = 3;
    positions.values = TakeFloatBuffer(state);
    // Three corners of three floats per mesh, replacing whatever the pooled buffer held: 2 meshes
    // at frame 5 give 18 values of 5.0.
    positions.values.assign(9 * meshes, static_cast<float>(frameIndex));
    frame.vertexAttributes[ORVALO_QRV_ATTRIBUTE_POSITION] = std::move(positions);
    for (uint32_t m = 0; m < meshes; ++m) {
        for (uint32_t corner = 0; corner < 3; ++corner) {
            // Appends, so the frame's lists have to arrive empty; mesh 1 adds 3, 4, 5.
            frame.indices.push_back(3 * m + corner);
            frame.sourceVertexIds.push_back(3 * m + corner);
        }
        frame.partIds.push_back(state.parts.InternPart(state.meshGeometryIndex[m], 0));
    }
    frame.readTransforms.assign(state.parts.GeometryNameCount(), kIdentityMatrix);
    frame.meshStatuses.assign(meshes, kMeshRead);
    return ResultCode::Success;
}

} // namespace OrvaloAlembicTest

namespace AlembicImporter {

Orvalo::QRV::ResultCode ReadFrame(
    const SceneInfo& scene, uint32_t frameIndex, ImportedFrame& frame, std::string& errorText)
{
    using namespace OrvaloAlembicTest;
    if (frameIndex < gFrameCount) {
        // Counted before the script runs, so a read that fails or throws still counts.
        gReadCounts[frameIndex].fetch_add(1);
    }
    return gScript(scene, frameIndex, frame, errorText);
}

} // namespace AlembicImporter
