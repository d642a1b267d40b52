// Seam: the key comparison is not built yet. Until it is, every frame starts its own run and
// none repeats another, so every frame is read.
#include "importer/FindIdenticalFrames.h"

namespace AlembicImporter {

std::vector<FrameRepeat> FindIdenticalFrames(std::span<const Alembic::AbcGeom::IPolyMesh>,
    std::span<const std::vector<Alembic::AbcGeom::IXform>>, uint32_t frameCount,
    const Orvalo::QRV::CompressionSettings&, bool, int32_t, std::span<const uint8_t>, bool)
{
    std::vector<FrameRepeat> repeats(frameCount);
    for (uint32_t frame = 0; frame < frameCount; ++frame) {
        repeats[frame].index = frame;
    }
    return repeats;
}

} // namespace AlembicImporter
