// Velocities from neighbouring positions.
#include "importer/frames/VelocitiesFromPositions.h"

#include <algorithm>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

// Derives per-vertex velocities by comparing a mesh's positions with those of an adjacent sample,
// which VelocitiesFromPositions fetches through ReadPositionsAt. Both work on sample indices, and
// one step between samples counts as one frame.
bool ReadPositionsAt(const IPolyMeshSchema& schema, uint32_t sampleIndex, std::vector<Imath::V3f>& positions)
{
    const uint64_t samples = schema.getPositionsProperty().getNumSamples();
    if (samples == 0) {
        return false;
    }
    IPolyMeshSchema::Sample sample;
    // An index past the end reads the last sample: with 10 samples, 12 reads sample 9. The zero
    // test above keeps samples - 1 from wrapping.
    schema.get(sample, ISampleSelector(static_cast<index_t>(std::min<uint64_t>(sampleIndex, samples - 1))));
    const P3fArraySamplePtr& read = sample.getPositions();
    if (!read || read->size() == 0) {
        return false;
    }
    positions.assign(read->get(), read->get() + read->size());
    return true;
}

void VelocitiesFromPositions(
    const IPolyMeshSchema& schema, uint32_t frameIndex, MeshSample& sample, float secondsPerFrame)
{
    const size_t count = sample.positions.size();
    if (count == 0) {
        return;
    }
    const uint64_t samples = schema.getPositionsProperty().getNumSamples();
    uint64_t neighbour = frameIndex;
    // Widened to 64 bits so that the increment cannot wrap at the largest u32.
    if (uint64_t { frameIndex } + 1 < samples) {
        neighbour = uint64_t { frameIndex } + 1;
    } else if (frameIndex > 0) {
        neighbour = frameIndex - 1;
    }
    // Set before the neighbour is read, so the early returns below leave one zero per position.
    sample.velocities.assign(count, Imath::V3f(0.0f, 0.0f, 0.0f));
    if (neighbour == frameIndex) {
        return;
    }
    std::vector<Imath::V3f> other;
    if (!ReadPositionsAt(schema, static_cast<uint32_t>(neighbour), other) || other.size() != count) {
        return;
    }
    const float rate = secondsPerFrame > 0.0f ? 1.0f / secondsPerFrame : 1.0f;
    const bool nextIsLater = neighbour > frameIndex;
    for (size_t k = 0; k < count; ++k) {
        // A point going from x = 1 to x = 3 at 0.5 seconds per frame gets (1 - 3) * 2 = -4.
        const Imath::V3f& earlier = nextIsLater ? sample.positions[k] : other[k];
        const Imath::V3f& later = nextIsLater ? other[k] : sample.positions[k];
        sample.velocities[k]
            = Imath::V3f((earlier.x - later.x) * rate, (earlier.y - later.y) * rate, (earlier.z - later.z) * rate);
    }
}

} // namespace AlembicImporter
