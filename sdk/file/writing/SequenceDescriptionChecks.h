// The checks of a sequence description against the frames of a file being
// written, and what they work out for the file: every attribute type's name,
// each frame's component map and per-geometry vertex masks, the material list and
// the geometry attributes' names. They all run before the output file is opened.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/values/AttributeVocabulary.h"
#include "file/format/EncodedFrame.h"
#include "file/format/MeshSections.h"
#include "file/format/SequenceDescription.h"
#include "file/writing/FileAttributeLayout.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace OrvaloQRVFile {

struct CheckedDescription {
    // The name each type of the file is stored under; null for types it does not have.
    std::array<const char*, Orvalo::QRV::kAttributeTypeCount> typeNames {};
    std::vector<FrameComponentMap> componentMaps; // per frame; empty for a frame without a mesh
    std::vector<std::vector<uint64_t>> vertexMasks; // per frame, as VertexAttributeMasks gives them
    std::vector<std::string> materialNames; // the description's, or one empty name
    std::vector<const char*> geometryAttributeNames; // per geometry attribute of the description
};

// In this order: a name for every type of the layout, the parts, each mesh's
// parts within them, the materials and geometries the parts name, the geometry
// attributes, and each frame's geometry attribute masks and values. The first
// failure ends the checks with its code and message.
Orvalo::QRV::ResultCode CheckDescription(std::span<const Orvalo::QRV::EncodedFrame* const> frames,
    std::span<const FrameSectionRecord> records, const Orvalo::QRV::SequenceDescription& description,
    const FileAttributeLayout& layout, CheckedDescription& checked, std::string& error);

} // namespace OrvaloQRVFile
