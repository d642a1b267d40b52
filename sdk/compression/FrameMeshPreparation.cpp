// Preparation of a frame's mesh. For now the mesh passes through as built: no weld, no
// triangle or vertex reordering, no tangents.
#include "compression/FrameMeshPreparation.h"

namespace Orvalo::QRV::Compression {

ResultCode PrepareFrameMesh(RawFrame&, const CompressionSettings&, const VertexRemap*, const std::vector<uint32_t>*,
    std::vector<uint32_t>*, std::string&)
{
    return ResultCode::Success;
}

bool CanBakeTangents(uint32_t normalComponents, uint32_t texcoordComponents)
{
    return normalComponents >= 3 && texcoordComponents >= 2;
}

} // namespace Orvalo::QRV::Compression
