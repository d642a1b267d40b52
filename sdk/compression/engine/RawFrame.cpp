// The small helpers every stage uses on a raw frame.
#include "compression/engine/RawFrame.h"

#include "compression/engine/HostSpans.h"

namespace Orvalo::QRV::Compression {

// Binds a raw frame's attribute descriptors to its own value arrays, and derives the attribute
// type mask and the vertex count from the descriptors. On a copied frame the binding has to come
// first, because the vertex count reads the first descriptor's span and not the array.
void RepointAttributeData(RawFrame& frame)
{
    for (size_t i = 0; i < frame.attributes.size() && i < frame.attributeData.size(); ++i) {
        AttributeDesc& attribute = frame.attributes[i];
        std::vector<float>& data = frame.attributeData[i];
        attribute.dataBegin = data.data();
        attribute.dataEnd = data.data() + data.size();
        attribute.intDataBegin = nullptr;
        attribute.intDataEnd = nullptr;
    }
}

uint64_t AttributeTypeMask(const RawFrame& frame)
{
    // Types 64 apart share a bit: type 66 sets bit 2, as type 2 does.
    uint64_t mask = 0;
    for (const AttributeDesc& attribute : frame.attributes)
        mask |= uint64_t(1) << (attribute.type % 64);
    return mask;
}

uint64_t VertexCount(const RawFrame& frame)
{
    if (frame.attributes.empty() || frame.attributes[0].components == 0)
        return 0;
    const AttributeDesc& first = frame.attributes[0];
    // The division drops an incomplete last vertex: 10 values of 3 components count as 3 vertices.
    return HostSpanCount(first.dataBegin, first.dataEnd) / first.components;
}

} // namespace Orvalo::QRV::Compression
