// A metadata key and its value, as the sequence and each frame store them.
#pragma once

#include <string>
#include <utility>

namespace Orvalo::QRV::Encoding {

using MetadataPair = std::pair<std::string, std::string>;

} // namespace Orvalo::QRV::Encoding
