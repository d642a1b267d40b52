// What the sequence file writer needs about the whole sequence when it writes
// the file: playback rate, settings, name lists, geometry attributes, the
// attribute registry and the sequence metadata.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/values/AttributeRegistry.h"
#include "file/format/InitSegment.h"

#include <memory>
#include <string>
#include <vector>

namespace Orvalo::QRV {

struct SequenceDescription {
    PlaybackInfo playbackInfo = { 30, 1, 1 };
    // A full copy; the file keeps each attribute's quality value and
    // predictFromPreviousVertex.
    CompressionSettings settings;
    // In id order; an empty list stands for one material with an empty name.
    std::vector<std::string> materialNames;
    std::vector<std::string> geometryNames;
    // In part-id order: geometry index and material id.
    std::vector<Encoding::SequencePart> parts;
    std::vector<std::string> socketNames;
    // The writer reads type, components and dataType; names come from the
    // registry or the built-in names, so `name` is not read.
    std::vector<GeometryAttribute> geometryAttributes;
    // Needed once a custom type other than 7 is used.
    std::shared_ptr<AttributeRegistry> attributeRegistry;
    std::vector<Encoding::MetadataPair> metadata;
    // Reserved: stays empty; neither the writer nor the file reads it.
    std::string reservedText;
};

} // namespace Orvalo::QRV
