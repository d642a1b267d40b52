// The piece changes a run's followers gave so far: per piece, the attribute types whose
// values the host says changed.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace Orvalo::QRV::Compression {

// Piece id to attribute-type mask (bit t = type t changed). Only lookup by piece and OR of
// masks are needed.
using PieceChangeMap = std::unordered_map<uint32_t, uint64_t>;

} // namespace Orvalo::QRV::Compression
