// A frame's working copy during intake: the host's record with its attribute types resolved
// through the sequence's attribute registry and its attribute masks rewritten to types.
#pragma once

#include "OrvaloQRVSDK.h"

#include <vector>

namespace Orvalo::QRV::Compression {

// `frame` equals the host's record except four arrays, which point into the members below.
// Moving keeps those pointers valid (vector buffers move along); copying would not.
struct PreparedFrame {
    FrameData frame;
    // The host's records with the resolved type (7 or 10 to 63 for a custom one) and no
    // name; their value spans still point at the host's values.
    std::vector<AttributeDesc> attributes;
    // vertexAttributeMask rewritten from attribute positions to types (all ones stays all
    // ones); attribute lists pointing into geometryAttributes.
    std::vector<GeometryData> geometries;
    // All geometries' attributes, geometry after geometry: resolved types, no names.
    std::vector<GeometryAttribute> geometryAttributes;
    // changedAttributeMask rewritten to types. A given but empty host array keeps the host's
    // begin pointer, so it still counts as given.
    std::vector<PieceChange> pieceChanges;

    PreparedFrame() = default;
    PreparedFrame(PreparedFrame&&) = default;
    PreparedFrame& operator=(PreparedFrame&&) = default;
    PreparedFrame(const PreparedFrame&) = delete;
    PreparedFrame& operator=(const PreparedFrame&) = delete;
};

} // namespace Orvalo::QRV::Compression
