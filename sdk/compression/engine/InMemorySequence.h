// A finished sequence kept in memory, from which files and compressed-sequence records are
// made as often as the host asks.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/values/AttributeRegistry.h"
#include "file/format/EncodedFrame.h"
#include "file/format/MetadataPair.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Orvalo::QRV::Compression {

// Filled once, by a Finish that gets past its failure checks; frames only without an
// output file.
struct InMemorySequence {
    // In sequence order, with repeats resolved; empty when an output file was used.
    std::vector<EncodedFrame> frames;
    // Per frame, the sequence index of the frame whose encoded mesh it uses.
    std::vector<int32_t> meshSourceIndices;
    // Every frame has a mesh and every mesh source index is 0.
    bool sharedTopology = false;
    // With sharedTopology: the attribute types whose values no frame changed; else 0.
    uint64_t constantAttributeMask = 0;
    PlaybackInfo playbackInfo = { 30, 1, 1 };
    std::vector<std::string> materialNames;
    std::vector<std::string> geometryNames;
    // (geometry index, material slot) per part id.
    std::vector<std::pair<uint32_t, uint32_t>> parts;
    std::vector<std::string> socketNames;
    // Empty when geometry transforms are baked.
    std::vector<GeometryAttribute> geometryAttributeLayout;
    // The compressor's registry, shared.
    std::shared_ptr<AttributeRegistry> attributeRegistry;
    std::vector<Encoding::MetadataPair> sequenceMetadata;
};

} // namespace Orvalo::QRV::Compression
