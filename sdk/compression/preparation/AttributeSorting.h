// Ordering a frame's attributes by type.
#pragma once

#include "compression/engine/RawFrame.h"

namespace Orvalo::QRV::Compression {

// Sorts the attributes stably by type, ascending, moving each descriptor together with its
// data array; attributes of one type keep their order.
void SortAttributes(RawFrame& frame);

} // namespace Orvalo::QRV::Compression
