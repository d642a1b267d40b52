// Per-component quantisation, dequantisation and the grid builders.
#include "codec/values/Quantization.h"

#include "codec/entropy/BitPacking.h"
#include "codec/values/AttributeVocabulary.h"
#include "codec/values/FloatConversion.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <utility>

namespace Orvalo::QRV {

namespace {

    // Vertices per parallel task of the ranges and the quantisation.
    constexpr uint64_t kVerticesPerTask = 65536;

    // Compared as addresses: the caller's pointers need not belong to one array.
    uint64_t SpanValueCount(const AttributeDesc& attribute)
    {
        // int32 attributes are measured through dataBegin and dataEnd as well, because their words
        // travel in the float span.
        const uintptr_t first = reinterpret_cast<uintptr_t>(attribute.dataBegin);
        const uintptr_t last = reinterpret_cast<uintptr_t>(attribute.dataEnd);
        if (attribute.dataBegin == nullptr || attribute.dataEnd == nullptr || last <= first)
            return 0;
        return uint64_t(last - first) / sizeof(float);
    }

    // Decides whether a vertex takes part for a type. Without masks every vertex does; a vertex
    // past the end of the list does not. Vertices left out affect no range and keep the quantized
    // value 0.
    bool VertexCounts(const VertexMasks* masks, uint64_t vertex, uint32_t type)
    {
        if (masks == nullptr)
            return true;
        if (vertex >= masks->size())
            return false;
        return (((*masks)[size_t(vertex)] >> (type % 64)) & 1u) != 0;
    }

    // Raw 32-bit word of value i; int32 attributes travel through the float span
    // bit for bit, so they are read without a float load.
    uint32_t ValueWord(const AttributeDesc& attribute, uint64_t index)
    {
        uint32_t word;
        std::memcpy(&word, attribute.dataBegin + index, sizeof(word));
        return word;
    }

    // 2^bits - 1 as a float; exact up to 24 bits. Beyond 32 bits the uint32
    // maximum stands in: such grids are outside every limit the codec sets.
    float GridTop(uint32_t bits)
    {
        // Shifting by 32 or more is undefined, so that case is split off. 10 bits give 1023, and 0
        // bits give 0, which sends every value to 0.
        uint32_t top = bits >= 32 ? UINT32_MAX : (1u << bits) - 1u;
        return float(top);
    }

    // Picks the nearest of top + 1 evenly spaced grid points. With min 0, range 10 and top 255, x
    // = 5 gives s = 127.5, which truncates to 127 and rounds up to 128.
    uint32_t QuantizeValue(float x, float min, float range, float top)
    {
        // A constant component has range 0, and the division would give NaN or an infinity.
        float t = range == 0.0f ? 0.0f : (x - min) / range;
        // Values lie outside [0, 1] when a fixed grid does not cover the data or a colour range
        // was clamped; they go to the nearer end.
        if (t > 1.0f)
            t = 1.0f;
        else if (t < 0.0f)
            t = 0.0f;
        float s = t * top;
        // The caller rules out a non-finite range, so s is a number in [0, top];
        // the guarded truncation keeps that an invariant rather than a hope.
        uint32_t q = TruncateToUint32(s);
        // The second test keeps the increment from wrapping to 0.
        if (s - float(q) >= 0.5f && q != UINT32_MAX)
            ++q;
        return q;
    }

} // namespace

// Produces one entry per component, in attribute order and then component order. Data type decides
// between ComputeIntComponents and ComputeFloatComponents; float attributes start from the bits of
// the settings with an unfixed grid, which entries of grids may replace. Callers need to look at
// rangeOverflow, because the values of such a component are all 0.
std::vector<PreparedComponent> PrepareComponents(std::span<const AttributeDesc> attributes,
    const CompressionSettings& settings, std::span<const ComponentGrid> grids, const VertexMasks* vertexMasks)
{
    uint64_t total = 0;
    for (const AttributeDesc& attribute : attributes)
        total += attribute.components;
    std::vector<PreparedComponent> result;
    result.reserve(size_t(total));

    uint64_t firstComponent = 0;
    std::vector<ComponentGrid> attributeGrids;
    for (const AttributeDesc& attribute : attributes) {
        std::vector<QuantizedComponent> components;
        if (attribute.dataType == ORVALO_QRV_DATA_INT32) {
            components = ComputeIntComponents(attribute, vertexMasks);
        } else {
            const ComponentGrid fromSettings { QuantizationBits(attribute.type, attribute.components, settings), false,
                0.0f, 0.0f };
            attributeGrids.assign(attribute.components, fromSettings);
            if (!grids.empty()) {
                for (uint32_t c = 0; c < attribute.components; ++c) {
                    // grids is indexed across all attributes: after one of 3 components, the next
                    // reads from grids[3]. Components past the end of a short list keep the grid
                    // from the settings.
                    if (firstComponent + c < grids.size())
                        attributeGrids[c] = grids[size_t(firstComponent + c)];
                }
            }
            components = ComputeFloatComponents(attribute, attributeGrids, vertexMasks);
        }
        for (QuantizedComponent& component : components) {
            PreparedComponent& prepared = result.emplace_back();
            prepared.type = attribute.type;
            prepared.dataType = attribute.dataType;
            prepared.stats.min = component.min;
            prepared.stats.max = component.max;
            prepared.stats.bits = float(component.bits);
            prepared.values = std::move(component.values);
            prepared.rangeOverflow = component.rangeOverflow;
        }
        // int32 attributes take no grid but still advance the index, which keeps grids aligned
        // with the components.
        firstComponent += attribute.components;
    }
    return result;
}

uint64_t AttributeVertexCount(const AttributeDesc& attribute)
{
    // Avoids a division by zero. Below, an incomplete last vertex is dropped: 10 floats of 3
    // components make 3 vertices.
    if (attribute.components == 0)
        return 0;
    return SpanValueCount(attribute) / attribute.components;
}

std::vector<ComponentRange> ComputeComponentRanges(const AttributeDesc& attribute, const VertexMasks* vertexMasks)
{
    const uint32_t components = attribute.components;
    const uint64_t vertexCount = AttributeVertexCount(attribute);
    // Rounded up: 65537 vertices make two blocks, the second with a single vertex.
    const size_t blockCount = size_t((vertexCount + kVerticesPerTask - 1) / kVerticesPerTask);
    // Blocks of vertices in parallel, joined in block order: a later block's
    // extreme replaces an earlier one only when strictly beyond it, as in one
    // pass, so even the sign of a zero extreme is the one a single pass keeps.
    std::vector<ComponentRange> blockRanges(blockCount * components, ComponentRange { FLT_MAX, -FLT_MAX });
    Platform::ParallelFor(blockCount, [&](size_t block) {
        // Each task writes only its own row of blockRanges, so the tasks need no lock.
        ComponentRange* ranges = blockRanges.data() + block * components;
        const uint64_t end = std::min<uint64_t>(vertexCount, (block + 1) * kVerticesPerTask);
        for (uint64_t v = block * kVerticesPerTask; v < end; ++v) {
            if (!VertexCounts(vertexMasks, v, attribute.type))
                continue;
            const float* vertex = attribute.dataBegin + v * components;
            for (uint32_t c = 0; c < components; ++c) {
                float value = vertex[c];
                // A single infinity would make the range useless for all other values, so only
                // finite ones count.
                if (!std::isfinite(value))
                    continue;
                ComponentRange& range = ranges[c];
                if (value < range.min)
                    range.min = value;
                if (value > range.max)
                    range.max = value;
            }
        }
    });
    // A component without any counted finite value keeps min above max, the sign by which
    // ComputeFloatComponents recognises it.
    std::vector<ComponentRange> ranges(components, ComponentRange { FLT_MAX, -FLT_MAX });
    for (size_t block = 0; block < blockCount; ++block) {
        for (uint32_t c = 0; c < components; ++c) {
            const ComponentRange& part = blockRanges[block * components + c];
            if (part.min < ranges[c].min)
                ranges[c].min = part.min;
            if (part.max > ranges[c].max)
                ranges[c].max = part.max;
        }
    }
    return ranges;
}

// Measures ranges where needed, settles the grid of each component, then quantizes in parallel.
// The grids must be final before the last step, since all its tasks read them.
std::vector<QuantizedComponent> ComputeFloatComponents(
    const AttributeDesc& attribute, std::span<const ComponentGrid> grids, const VertexMasks* vertexMasks)
{
    const uint32_t components = attribute.components;
    auto gridOf = [&](uint32_t c) { return c < grids.size() ? grids[c] : ComponentGrid {}; };

    std::vector<QuantizedComponent> result(components);
    bool anyUnfixed = false;
    for (uint32_t c = 0; c < components; ++c) {
        QuantizedComponent& component = result[c];
        component.type = attribute.type;
        component.componentIndex = c;
        component.bits = gridOf(c).bits;
        component.min = FLT_MAX;
        component.max = -FLT_MAX;
        anyUnfixed = anyUnfixed || !gridOf(c).fixed;
    }
    // One unfixed grid is enough to scan the data for all components. When every grid is fixed the
    // scan is saved.
    if (anyUnfixed) {
        std::vector<ComponentRange> ranges = ComputeComponentRanges(attribute, vertexMasks);
        for (uint32_t c = 0; c < components; ++c) {
            result[c].min = ranges[c].min;
            result[c].max = ranges[c].max;
        }
    }
    for (uint32_t c = 0; c < components; ++c) {
        QuantizedComponent& component = result[c];
        // Either nothing was counted or no scan was made. Left alone, the start values would give
        // a range of negative infinity and be flagged as overflow.
        if (component.min > component.max) {
            component.min = 0.0f;
            component.max = 0.0f;
        }
        // A measured colour range of -0.2 to 1.5 becomes 0 to 1, and QuantizeValue then clamps the
        // values themselves.
        if (attribute.type == ORVALO_QRV_ATTRIBUTE_COLOR) {
            component.min = std::clamp(component.min, 0.0f, 1.0f);
            component.max = std::clamp(component.max, 0.0f, 1.0f);
        }
        ComponentGrid grid = gridOf(c);
        // Applied last, so that a fixed grid is taken as given, even over the colour clamp.
        if (grid.fixed) {
            component.min = grid.min;
            component.max = grid.max;
        }
    }

    const uint64_t vertexCount = AttributeVertexCount(attribute);
    std::vector<float> ranges(components);
    std::vector<float> tops(components);
    for (uint32_t c = 0; c < components; ++c) {
        QuantizedComponent& component = result[c];
        ranges[c] = component.max - component.min;
        tops[c] = GridTop(component.bits);
        // Finite limits can still be too far apart: -3e38 to 3e38 spans 6e38, more than a float
        // holds. The component is then flagged and its values stay 0.
        component.rangeOverflow = !std::isfinite(ranges[c]);
        component.values.assign(size_t(vertexCount), 0u);
    }
    // The tasks cover separate vertex blocks and write into vectors already at full size, so no
    // two touch the same element.
    Platform::ParallelFor(size_t((vertexCount + kVerticesPerTask - 1) / kVerticesPerTask), [&](size_t block) {
        const uint64_t first = block * kVerticesPerTask;
        const uint64_t end = std::min<uint64_t>(vertexCount, first + kVerticesPerTask);
        // One component at a time, its grid held in locals.
        for (uint32_t c = 0; c < components; ++c) {
            const QuantizedComponent& component = result[c];
            if (component.rangeOverflow)
                continue;
            uint32_t* values = result[c].values.data();
            const float min = component.min;
            const float range = ranges[c];
            const float top = tops[c];
            const float* data = attribute.dataBegin + c;
            for (uint64_t v = first; v < end; ++v) {
                const float value = data[v * components];
                // Non-finite and uncounted values keep the 0 from assign, the grid point at the
                // component's minimum.
                if (std::isfinite(value) && VertexCounts(vertexMasks, v, attribute.type))
                    values[size_t(v)] = QuantizeValue(value, min, range, top);
            }
        }
    });
    return result;
}

// Stores each counted int32 as its unsigned offset from the component's minimum, which loses
// nothing and lets DequantizeInt restore it exactly. The values -5, 0 and 10 become 0, 5 and 15,
// which fit in 4 bits.
std::vector<QuantizedComponent> ComputeIntComponents(const AttributeDesc& attribute, const VertexMasks* vertexMasks)
{
    const uint32_t components = attribute.components;
    const uint64_t vertexCount = AttributeVertexCount(attribute);
    std::vector<int32_t> mins(components, INT32_MAX);
    std::vector<int32_t> maxs(components, INT32_MIN);
    bool anyCounted = false;
    for (uint64_t v = 0; v < vertexCount; ++v) {
        if (!VertexCounts(vertexMasks, v, attribute.type))
            continue;
        anyCounted = true;
        for (uint32_t c = 0; c < components; ++c) {
            int32_t value = int32_t(ValueWord(attribute, v * components + c));
            mins[c] = std::min(mins[c], value);
            maxs[c] = std::max(maxs[c], value);
        }
    }
    // Without a counted vertex the start values INT32_MAX and INT32_MIN would be stored as the
    // range.
    if (!anyCounted) {
        std::fill(mins.begin(), mins.end(), 0);
        std::fill(maxs.begin(), maxs.end(), 0);
    }

    std::vector<QuantizedComponent> result(components);
    for (uint32_t c = 0; c < components; ++c) {
        QuantizedComponent& component = result[c];
        component.type = attribute.type;
        component.componentIndex = c;
        // Subtracted as unsigned, because the signed difference can overflow: the full int32 range
        // gives 2^32 - 1. A constant component still gets 1 bit.
        component.bits = std::max(1u, BitWidth(uint32_t(maxs[c]) - uint32_t(mins[c])));
        // The float fields carry the int32 bits unchanged.
        component.min = std::bit_cast<float>(mins[c]);
        component.max = std::bit_cast<float>(maxs[c]);
        component.values.assign(size_t(vertexCount), 0u);
        for (uint64_t v = 0; v < vertexCount; ++v) {
            if (VertexCounts(vertexMasks, v, attribute.type))
                component.values[size_t(v)] = ValueWord(attribute, v * components + c) - uint32_t(mins[c]);
        }
    }
    return result;
}

float DequantizeFloat(uint32_t q, const ComponentStats& stats)
{
    // The parentheses fix the order of the single-precision operations; another grouping can round
    // to a different result.
    return (float(int32_t(q)) * QuantizationStep(stats.bits)) * (stats.max - stats.min) + stats.min;
}

int32_t DequantizeInt(uint32_t q, const ComponentStats& stats)
{
    // stats.min holds int32 bits here, not a float number. The sum is taken modulo 2^32: a minimum
    // of -5 and q = 15 give 10.
    return int32_t(q + std::bit_cast<uint32_t>(stats.min));
}

// Keeps the requested step by raising the maximum until the range is 2^bits - 1 steps long. For 0
// to 10 with step 0.5, 20 steps need 5 bits, and the maximum becomes 31 * 0.5 = 15.5.
ComponentGrid QuantizationGridFromStep(float step, float min, float max, uint32_t fallbackBits)
{
    ComponentGrid grid { fallbackBits, false, 0.0f, 0.0f };
    float extent = max - min;
    // The negated comparisons also catch NaN. The grid returned is unfixed, so
    // ComputeFloatComponents measures the range itself.
    if (!(step > 0.0f) || !(extent >= 0.0f))
        return grid;
    float steps = std::ceil(extent / step);
    grid.fixed = true;
    grid.min = min;
    if (steps <= kMaxGridSteps) {
        // A zero extent gives 0 steps, yet the grid gets at least 1 bit.
        grid.bits = std::max(1u, BitWidth(TruncateToUint32(steps)));
        grid.max = GridTop(grid.bits) * step + min;
    } else {
        // Too fine for 21 bits (or an infinite extent): keep the range, drop the step.
        grid.bits = kMaxGridBits;
        grid.max = max;
    }
    return grid;
}

// Extends a reference grid over a new range while keeping its step, so that values on both grids
// line up. out is written even on failure and is only meaningful when the result is true.
bool FitQuantizationGrid(
    const ComponentStats& reference, float newMin, float newMax, uint32_t fallbackBits, ComponentGrid& out)
{
    const uint32_t referenceBits = TruncateToUint32(reference.bits);
    out = ComponentGrid { referenceBits, true, reference.min, reference.max };
    if (newMin >= reference.min && newMax <= reference.max)
        return true;

    // With 0 bits GridTop is 0 and the division has to be avoided. A reference whose minimum
    // equals its maximum also ends with step 0.
    float step = referenceBits == 0 ? 0.0f : (reference.max - reference.min) / GridTop(referenceBits);
    if (step > 0.0f) {
        // The minimum moves down by whole steps. For a reference of 0 to 15 with 4 bits (step 1)
        // and a new range of -2.5 to 20, below is 3, the minimum -3, steps 23, bits 5 and the
        // maximum 31 - 3 = 28.
        float below = newMin < reference.min ? std::ceil((reference.min - newMin) / step) : 0.0f;
        out.min = reference.min - below * step;
        float steps = std::ceil((newMax - out.min) / step);
        // A NaN maximum cannot be placed on any grid.
        if (!(steps <= kMaxGridSteps))
            return false;
        // The reference's bit count is a lower bound, so the grid is never coarser in bits than
        // before.
        uint32_t bits = std::max(referenceBits, BitWidth(TruncateToUint32(steps)));
        out.bits = bits;
        if (bits > kMaxGridBits)
            return false;
        out.max = GridTop(bits) * step + out.min;
        return true;
    }
    // Without a usable step there is no spacing to preserve, so the maximum moves freely and
    // fallbackBits applies. A new minimum below the reference's cannot be met this way and fails.
    if (newMin >= reference.min) {
        out.max = newMax;
        out.bits = fallbackBits;
        return true;
    }
    return false;
}

} // namespace Orvalo::QRV
