// The quantisation grids a frame's position step implies: positions on fixed grids of that
// step, so frames whose geometries move keep their vertices on one lattice.
#include "compression/intake/FrameGeometry.h"

#include "codec/values/AttributeVocabulary.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Orvalo::QRV::Compression {

// Lays out one quantisation grid per attribute component, attribute after attribute. Position x, y
// and z get grids on the frame's position step, over the range of their finite values; the rest
// get unfixed grids that carry a bit count. The step has to be set on the frame beforehand, since
// without one the list stays empty.
std::vector<ComponentGrid> FrameComponentGrids(const RawFrame& frame, const CompressionSettings& settings)
{
    std::vector<ComponentGrid> grids;
    if (!(frame.positionStep > 0.0f))
        return grids;
    for (size_t a = 0; a < frame.attributes.size(); ++a) {
        const AttributeDesc& attribute = frame.attributes[a];
        const uint32_t bits = QuantizationBits(attribute.type, attribute.components, settings);
        for (uint32_t k = 0; k < attribute.components; ++k) {
            if (attribute.type != ORVALO_QRV_ATTRIBUTE_POSITION || k >= 3 || a >= frame.attributeData.size()) {
                grids.push_back({ bits, false, 0.0f, 0.0f });
                continue;
            }
            float low = FLT_MAX;
            float high = -FLT_MAX;
            const std::vector<float>& data = frame.attributeData[a];
            // Values are interleaved by vertex: y of a three-component position is at 1, 4, 7 and
            // so on.
            for (size_t i = k; i < data.size(); i += attribute.components) {
                // One infinity would stretch the range of the whole component, so only finite
                // values count.
                if (std::isfinite(data[i])) {
                    low = std::min(low, data[i]);
                    high = std::max(high, data[i]);
                }
            }
            grids.push_back(QuantizationGridFromStep(frame.positionStep, low, high, bits));
        }
    }
    return grids;
}

} // namespace Orvalo::QRV::Compression
