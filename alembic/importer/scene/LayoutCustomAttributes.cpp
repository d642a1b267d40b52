// The custom attribute layout of a scene.
#include "importer/scene/LayoutCustomAttributes.h"

#include "importer/mesh/CollectCustomParams.h"
#include "importer/params/WarningLines.h"

#include <algorithm>
#include <unordered_map>

namespace AlembicImporter {

using Orvalo::QRV::ResultCode;

namespace {

    // Components of all custom attributes together, with room held back for the built-in
    // attributes of a frame, which share the encoder's budget.
    constexpr uint32_t kComponentLimit = 64;
    // With 22 held back, custom attributes get 42 components between them: when 39 are taken a
    // 3-component param still fits (39 + 3 + 22 = 64), when 40 are taken it does not (65).
    constexpr uint32_t kReservedComponents = 22;

} // namespace

// Meshes are taken in order, so the first mesh with an accepted param of some name fixes the
// component count for that name. A skipped param never reaches its mesh's reader, and the scene
// still opens.
void LayoutCustomAttributes(ImporterState& state)
{
    // Filled only after a successful registration, so a refused name neither uses up components
    // nor constrains later meshes.
    std::unordered_map<std::string, uint32_t> componentsOfName;
    uint64_t total = 0;
    const bool bake = state.settings.bakeGeometryTransforms;
    // Resizing keeps the masks that the geometry attributes already set and adds zeros only for
    // missing entries.
    state.geometryAttributeMasks.resize(state.meshes.size(), 0);
    for (size_t m = 0; m < state.meshes.size() && m < state.meshReaders.size(); ++m) {
        for (CustomParam& param : CollectCustomParams(state.meshes[m].getSchema())) {
            const std::string label = state.meshes[m].getFullName() + " param \"" + param.name + "\"";
            const auto known = componentsOfName.find(param.name);
            if (known != componentsOfName.end() && known->second != param.components) {
                WriteWarningLine("Warning: " + label + " has " + std::to_string(param.components)
                    + " components, another mesh's has " + std::to_string(known->second) + "; it is skipped");
                continue;
            }
            // Only a new name costs components; the same name on ten meshes is one attribute and
            // is counted once.
            if (known == componentsOfName.end() && total + param.components + kReservedComponents > kComponentLimit) {
                WriteWarningLine("Warning: " + label + " exceeds the limit of " + std::to_string(kComponentLimit)
                    + " attribute components; it is skipped");
                continue;
            }
            uint32_t type = 0;
            std::string message;
            if (state.attributeRegistry->RegisterAttribute(
                    ORVALO_QRV_ATTRIBUTE_CUSTOM, param.name.c_str(), param.dataType, type, message)
                != ResultCode::Success) {
                WriteWarningLine("Warning: " + label + ": " + message + "; it is skipped");
                continue;
            }
            param.type = type;
            if (known == componentsOfName.end()) {
                componentsOfName.emplace(param.name, param.components);
                total += param.components;
            }
            // The modulo keeps the shift below 64, since shifting a 64-bit value by its full width
            // or more is undefined.
            const uint64_t bit = uint64_t { 1 } << (type % 64);
            state.customAttributeMask |= bit;
            // Baked meshes all share one unnamed geometry, so a value per geometry could not tell
            // them apart there.
            if (param.constantScope && !bake) {
                state.geometryAttributeMasks[m] |= bit;
                const bool listed = std::any_of(state.geometryAttributes.begin(), state.geometryAttributes.end(),
                    [&](const Orvalo::QRV::GeometryAttribute& entry) { return entry.type == type; });
                // Several meshes may carry the same type: the list names it once, while the masks
                // record which meshes have it.
                if (!listed) {
                    state.geometryAttributes.push_back({ type, param.components, nullptr, param.dataType });
                }
            }
            // The move comes last because the steps above still read the param's name, type and
            // component count.
            state.meshReaders[m].customParams.push_back(std::move(param));
        }
    }
}

} // namespace AlembicImporter
