// Opening an archive and analysing it once, before any frame is read.
#pragma once

#include "importer/scene/SceneInfo.h"

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <string>

namespace AlembicImporter {

// Opens the archive, finds its polygon meshes (dropping those hidden in every sample) and
// sockets, checks the time samplings, derives frame count, playback info and first frame
// number, builds the visibility table, sets up the mesh readers, names the geometries, lays
// out the custom attributes and decides constancy and frame repeats. On success `scene` holds
// every field and owns the importer state; on failure it keeps its defaults and errorText
// holds the message. Reading errors of the archive after it opened leave as exceptions.
Orvalo::QRV::ResultCode OpenAlembicScene(const std::string& path, const Orvalo::QRV::CompressionSettings& settings,
    int32_t maxThreads, SceneInfo& scene, std::string& errorText);

} // namespace AlembicImporter
