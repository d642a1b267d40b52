// Truth-file numbers and the face fan of the truth-based expectations.
#include "TruthFan.h"

#include <cmath>
#include <cstddef>

namespace OrvaloAlembicTest {

double TruthNumber(const JsonValue& value)
{
    if (value.kind == JsonValue::Kind::String) {
        return value.text == "nan" ? std::nan("") : value.text == "inf" ? HUGE_VAL : -HUGE_VAL;
    }
    return value.AsDouble();
}

std::vector<double> TruthNumbers(const JsonValue& values)
{
    std::vector<double> numbers;
    for (const JsonValue& value : values.items) {
        numbers.push_back(TruthNumber(value));
    }
    return numbers;
}

FanTopology FanOf(const std::vector<double>& counts, const std::vector<double>& indices, uint64_t vertexCount)
{
    FanTopology topology;
    topology.vertexCount = vertexCount;
    uint32_t first = 0;
    for (uint32_t face = 0; face < counts.size(); ++face) {
        const auto count = static_cast<uint32_t>(counts[face]);
        topology.faceCounts.push_back(count);
        topology.needsFan = topology.needsFan || count != 3;
        for (uint32_t j = 1; j + 1 < count; ++j) {
            for (uint32_t at : { first, first + j, first + j + 1 }) {
                topology.corners.push_back({ static_cast<uint32_t>(indices[at]), face, at });
            }
        }
        first += count;
    }
    topology.faceCorners = first;
    return topology;
}

std::vector<std::vector<double>> TruthElements(const std::vector<double>& flat, size_t width)
{
    std::vector<std::vector<double>> elements;
    for (size_t i = 0; i + width <= flat.size(); i += width) {
        elements.emplace_back(
            flat.begin() + static_cast<std::ptrdiff_t>(i), flat.begin() + static_cast<std::ptrdiff_t>(i + width));
    }
    return elements;
}

} // namespace OrvaloAlembicTest
