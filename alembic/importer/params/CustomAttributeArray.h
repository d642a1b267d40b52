// The values of one custom attribute of a mesh or of a whole frame, per triangle corner.
#pragma once

#include <cstdint>
#include <vector>

namespace AlembicImporter {

struct CustomAttributeArray {
    uint32_t type = 0; // the registered attribute type: 7 or 10 to 63
    uint32_t components = 0; // 1 to 64
    // `components` 32-bit words per triangle corner: float32, or int32 stored bit for bit.
    std::vector<uint32_t> values;
    uint32_t dataType = 0; // 0 float32, 1 int32
};

} // namespace AlembicImporter
