// A dynamic frame as the sequence file writer takes it: a mesh encoded keeping its meshlet
// topology, with some of its meshlets replaced by the same triangles encoded from new values.
#pragma once

#include "codec/entropy/BitPacking.h"
#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "file/format/EncodedFrame.h"

#include <memory>
#include <span>
#include <vector>

namespace Orvalo::TestSupport {

// A frame over `base` (encoded with keepTopology from the same triangles and parts) whose
// listed meshlets take their triangles encoded from `attributes` in the frame's dynamic mesh.
// The caller checks the dynamic mesh's error and sets the component mapping.
inline Orvalo::QRV::EncodedFrame DynamicFrameOver(const std::shared_ptr<const ::OrvaloMesh>& base,
    std::span<const Orvalo::QRV::Triangle> triangles, std::span<const Orvalo::QRV::AttributeDesc> attributes,
    std::span<const uint32_t> parts, const Orvalo::QRV::CompressionSettings& settings,
    const std::vector<uint32_t>& meshlets)
{
    using namespace Orvalo::QRV;
    std::vector<std::vector<uint32_t>> partition;
    for (uint32_t m : meshlets)
        partition.push_back(base->keptTriangleLists.at(m));
    MeshletReuseInfo reuse;
    reuse.partition = &partition;
    reuse.baseRecords = &base->keptMeshletRecords;
    reuse.baseIndices = &meshlets;
    auto dynamic = std::make_shared<OrvaloMesh>();
    EncodeMesh(*dynamic, triangles, attributes, parts, settings, reuse, {}, {});

    EncodedFrame frame;
    InitEncodedFrame(frame);
    frame.mesh = base;
    frame.dynamicMesh = dynamic;
    frame.dynamicMeshletMask.assign(WordsForBits(base->meshletCount), 0);
    for (uint32_t m : meshlets)
        SetBit(frame.dynamicMeshletMask, m);
    return frame;
}

} // namespace Orvalo::TestSupport
