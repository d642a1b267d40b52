// The decode tree and the 12-bit lookup tables of a stream set built straight from its canonical
// tables, the form a stored code-table blob reads into: the number of codes of each length fixes
// the tree's shape, so no code is walked down from the root, and the lookup tables are runs of
// entries in code order.
#pragma once

#include "codec/entropy/HuffmanCodes.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Encoding {

// Replaces the three with exactly what BuildDecodeTree and BuildLookupTables build from the
// lists of the same tables (CodeLengthsOf), node numbering included.
void BuildCanonicalDecodeTables(const CanonicalCodeTables& tables, std::vector<uint32_t>& decodeTree,
    std::vector<uint32_t>& nodeCounts, std::vector<uint32_t>& lookupTables);

} // namespace Orvalo::QRV::Encoding
