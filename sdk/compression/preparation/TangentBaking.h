// Baking per-vertex tangents into a frame from its positions, normals and texture
// coordinates.
#pragma once

#include "OrvaloQRVSDK.h"
#include "compression/engine/RawFrame.h"

#include <cstdint>
#include <string>

namespace Orvalo::QRV::Compression {

// Tangents can be baked from a NORMAL of at least 3 and a TEXCOORD of at least 2
// components (0 for an absent one).
bool CanBakeTangents(uint32_t normalComponents, uint32_t texcoordComponents);

// Appends a TANGENT attribute of 4 float32 components per vertex (unit tangent and the
// bitangent's sign) made with the default tangent space from the first POSITION, NORMAL and
// TEXCOORD. A triangle whose corner normals face away from its winding is handed over with
// corners 1 and 2 swapped. A vertex shared by several corners keeps the value of the corner
// handed out last; a vertex no triangle uses keeps zeros. Nothing is baked without
// triangles, with a TANGENT already there, or when CanBakeTangents refuses. Fails without
// POSITION (Unexpected) and when the tangent space cannot be made (GeneralFailure).
ResultCode GenerateTangents(RawFrame& frame, std::string& error);

} // namespace Orvalo::QRV::Compression
