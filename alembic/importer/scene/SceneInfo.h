// The result of opening and analysing an archive: frame count, playback rate, first frame
// number, constancy, frame repeats, and the importer state it owns.
#pragma once

#include "importer/scene/FrameRepeat.h"
#include "importer/scene/ImporterState.h"

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace AlembicImporter {

// The defaults below stand until a successful OpenAlembicScene fills every field.
struct SceneInfo {
    uint32_t frameCount = 0;
    uint8_t topologyConstant = 0;
    uint8_t sceneStatic = 0;
    float secondsPerFrame = 0.0f;
    Orvalo::QRV::PlaybackInfo playbackInfo { 30, 1, 1 };
    int32_t startFrame = 0; // the frame number of frame index 0
    std::vector<FrameRepeat> frameRepeats; // one per frame
    std::unique_ptr<ImporterState> state;

    // What frame loads read of the state; the copies are taken under the owning lock.
    const std::shared_ptr<AttributeRegistry>& Registry() const { return state->attributeRegistry; }
    std::span<const Orvalo::QRV::GeometryAttribute> GeometryAttributes() const { return state->geometryAttributes; }
    std::vector<std::string> CopyGeometryNames() const { return state->parts.CopyGeometryNames(); }
    std::vector<std::string> CopyMaterialNames() const;
    std::vector<std::pair<uint32_t, uint32_t>> CopyParts() const { return state->parts.CopyParts(); }
    std::span<const std::string> SocketNames() const { return state->socketNames; }
};

} // namespace AlembicImporter
