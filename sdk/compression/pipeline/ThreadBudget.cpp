// The thread budget: a frame's footprint, the thread count memory and cores allow, and the
// queue and read-ahead bounds that follow from it.
#include "compression/pipeline/ThreadBudget.h"

#include "compression/engine/RawFrame.h"

#include <algorithm>
#include <limits>

namespace Orvalo::QRV::Compression {
namespace {

    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

    // A product or sum too large for 64 bits stands for "more than any memory": it must not
    // wrap round to a small number that would let every thread start.
    uint64_t SaturatingMultiply(uint64_t a, uint64_t b)
    {
        if (a != 0 && b > kMax / a)
            return kMax;
        return a * b;
    }

    uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > kMax - a ? kMax : a + b; }

    // floor(80 % of m) without the product's overflow: 80 (100q + r) / 100 = 80q + 80r / 100.
    uint64_t FourFifths(uint64_t m) { return m / 100 * 80 + m % 100 * 80 / 100; }

} // namespace

FrameFootprint FrameFootprint::Of(const RawFrame& frame)
{
    FrameFootprint footprint;
    footprint.triangles = frame.triangles.size();
    footprint.vertices = VertexCount(frame);
    footprint.attributes = frame.attributes.size();
    uint64_t values = frame.triangleParts.size() + frame.geometryAttributeValues.size();
    for (const std::vector<float>& data : frame.attributeData)
        values += data.size();
    footprint.bytes = 12 * footprint.triangles + 4 * values;
    return footprint;
}

ThreadChoice ChooseThreadCount(const FrameFootprint& footprint, uint64_t frameCount, uint32_t requested,
    uint64_t multiplier, const Platform::MachineResources& machine)
{
    ThreadChoice choice;
    const uint64_t estimate
        = SaturatingAdd(SaturatingAdd(SaturatingMultiply(multiplier, footprint.bytes),
                            SaturatingMultiply(12, SaturatingMultiply(footprint.vertices, footprint.attributes))),
            SaturatingMultiply(258, footprint.triangles));
    const uint64_t available = machine.availableMemory;
    choice.perThreadEstimate = estimate;
    choice.availableMemory = available;

    const uint64_t hardware = std::max<uint64_t>(1, machine.hardwareThreads);
    if (requested != 0) {
        choice.threads = static_cast<uint32_t>(std::min<uint64_t>(hardware, requested));
        return choice;
    }
    if (frameCount <= 1) {
        choice.threads = 1;
        return choice;
    }
    if (available == 0 || estimate == 0) {
        choice.threads = static_cast<uint32_t>(hardware);
        return choice;
    }
    // 80 % of free memory less a third of the whole sequence's input, but never less than a
    // fifth of free memory.
    const uint64_t p = FourFifths(available);
    const uint64_t q = SaturatingMultiply(frameCount, footprint.bytes) / 3;
    const uint64_t budget = (p > q && p - q >= p / 4) ? p - q : p / 4;
    choice.threads = static_cast<uint32_t>(std::min(std::max<uint64_t>(budget / estimate, 1), hardware));
    return choice;
}

uint32_t QueueCapacity(uint32_t workers) { return std::max(2u, 2 * workers); }

uint32_t ReadAhead(uint32_t workers) { return std::max(1u, workers / 2); }

} // namespace Orvalo::QRV::Compression
