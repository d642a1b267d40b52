// One frame of the archive read into an ImportedFrame: every visible mesh read, its policies
// applied, and all of them assembled into the frame's arrays.
#pragma once

#include "importer/frames/ImportedFrame.h"
#include "importer/scene/SceneInfo.h"

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <string>

namespace AlembicImporter {

// Fills the frame-reading members of `frame` (emptied first). Success, or IOError with
// errorText naming the mesh and the frame. Reading errors of the archive leave as exceptions.
// Several threads call it at once for different frames of one scene.
Orvalo::QRV::ResultCode ReadFrame(
    const SceneInfo& scene, uint32_t frameIndex, ImportedFrame& frame, std::string& errorText);

} // namespace AlembicImporter
