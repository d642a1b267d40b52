// What a frame's transforms make of its finite values, judged before the frame changes the
// sequence: boxes under the composed geometry transforms, and positions and velocities
// baked through the geometry and sequence transforms. A product of finite transforms and
// values can overflow; such a frame is refused rather than stored with infinities.
#pragma once

#include "OrvaloQRVSDK.h"
#include "compression/intake/PreparedFrame.h"

#include <string>

namespace Orvalo::QRV::Compression {

// The message tail of a frame whose boxes overflow under its transforms; a frame repeating
// an earlier mesh under new transforms meets it too.
inline constexpr const char* kBoundsNotFiniteText
    = "the bounds are not finite under the geometry and sequence transforms.";

// For a frame that passed every other check (indices in range, one geometry per vertex):
// with kept transforms, the box of each geometry's vertices must map to finite corners
// under its transform composed with the sequence transform; with baked transforms, every
// vertex a triangle uses must keep a finite position and velocity once its geometry's and
// the sequence's transforms are baked into it, computed as the bake computes them. Values
// the host gave as infinite or NaN are not judged. InvalidArguments with the frame's label
// on failure.
ResultCode ValidateTransformedValues(
    const PreparedFrame& prepared, const CompressionSettings& settings, std::string& message);

} // namespace Orvalo::QRV::Compression
