// Stable ordering of a frame's attributes by type.
#include "compression/preparation/AttributeSorting.h"

#include <algorithm>
#include <numeric>

namespace Orvalo::QRV::Compression {

// Sorts a list of indices instead of the attributes, then rebuilds the two parallel arrays from it
// and repoints the descriptors at the moved values.
void SortAttributes(RawFrame& frame)
{
    const size_t count = frame.attributes.size();
    const auto byType = [](const AttributeDesc& a, const AttributeDesc& b) { return a.type < b.type; };
    // With differing counts an index could run past attributeData, so such a frame stays as it is.
    if (frame.attributeData.size() != count || std::is_sorted(frame.attributes.begin(), frame.attributes.end(), byType))
        return;
    std::vector<uint64_t> order(count);
    std::iota(order.begin(), order.end(), uint64_t(0));
    std::stable_sort(order.begin(), order.end(),
        [&](uint64_t a, uint64_t b) { return frame.attributes[a].type < frame.attributes[b].type; });
    std::vector<AttributeDesc> attributes(count);
    std::vector<std::vector<float>> data(count);
    // Types 3, 0, 0 give the order 1, 2, 0.
    for (size_t i = 0; i < count; ++i) {
        attributes[i] = frame.attributes[order[i]];
        data[i] = std::move(frame.attributeData[order[i]]);
    }
    frame.attributes = std::move(attributes);
    frame.attributeData = std::move(data);
    RepointAttributeData(frame);
}

} // namespace Orvalo::QRV::Compression
