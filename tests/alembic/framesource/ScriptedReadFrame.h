// Frame reading as the frame source tests script it. This test program defines
// AlembicImporter::ReadFrame itself, so the importer's frame source calls the script instead
// of the importer's own frame reading: frames of chosen content, failures and exceptions at
// chosen frames, and delays that shuffle the threads.
#pragma once

#include "importer/frames/ImportedFrame.h"
#include "importer/scene/SceneInfo.h"

#include "OrvaloQRVSDK.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace OrvaloAlembicTest {

using ReadFrameScript = std::function<Orvalo::QRV::ResultCode(
    const AlembicImporter::SceneInfo&, uint32_t, AlembicImporter::ImportedFrame&, std::string&)>;

// Installs the script for every later ReadFrame call, and resets the read counts. Not to be
// called while frames load.
void SetReadFrameScript(ReadFrameScript script, uint32_t frameCount);

// How often ReadFrame ran for each frame index since the script was installed.
uint32_t ReadCount(uint32_t frameIndex);

// A scene of frameCount frames starting at startFrame, with one placeholder mesh per geometry
// name (no parent Xforms, so every world transform is the identity) and no sockets.
AlembicImporter::SceneInfo MakeScene(uint32_t frameCount, int32_t startFrame, std::vector<std::string> geometryNames);

// A frame of one triangle per geometry whose three positions all hold the frame index, read
// into buffers of the scene's pool; every mesh read.
Orvalo::QRV::ResultCode ReadTriangleFrame(
    const AlembicImporter::SceneInfo& scene, uint32_t frameIndex, AlembicImporter::ImportedFrame& frame);

} // namespace OrvaloAlembicTest
