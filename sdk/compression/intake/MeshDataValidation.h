// The index and material id checks of one mesh, shared by single-mesh compression and frame
// validation.
#pragma once

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <string>

namespace Orvalo::QRV::Compression {

// The index count is a multiple of 3, there is one material id per triangle (an absent span
// counts 0), and every index is below vertexCount. The message is a sentence; the caller
// puts its prefix in front. InvalidArguments on failure.
ResultCode ValidateMeshData(const MeshData& mesh, uint64_t vertexCount, std::string& message);

} // namespace Orvalo::QRV::Compression
