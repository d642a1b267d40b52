// Frame keys.
#include "importer/scene/FrameKey.h"

#include "importer/scene/WorldTransform.h"

#include <exception>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    // A key that cannot be read only keeps the frame from joining a run: the frame is read, and
    // what is wrong with the sample is reported there.
    bool TakeKey(const IArrayProperty& property, const ISampleSelector& selector, ArraySampleKey& key)
    {
        if (!property.valid()) {
            return false;
        }
        try {
            // A false result, like an exception, ends up as an invalid frame key.
            return property.getKey(key, selector);
        } catch (const std::exception&) {
            return false;
        }
    }

} // namespace

// A failure does not stop the walk, so an invalid result is partly filled and its key lists may
// have shifted positions. Callers have to test valid before comparing keys, as FindIdenticalFrames
// does.
FrameKey ComputeFrameKey(std::span<const KeyProperties> keyProperties, std::span<const std::vector<IXform>> xformChains,
    uint32_t frame, bool bake)
{
    FrameKey result;
    const ISampleSelector selector(static_cast<index_t>(frame));
    for (size_t m = 0; m < keyProperties.size(); ++m) {
        const KeyProperties& properties = keyProperties[m];
        for (const IArrayProperty& property : properties.mainProperties) {
            ArraySampleKey key;
            if (TakeKey(property, selector, key)) {
                result.mainKeys.push_back(key);
            } else {
                result.valid = false;
            }
        }
        for (const auto& [kind, property] : properties.kindProperties) {
            // Looking the kind up creates its entry even when the read below fails. Properties of
            // one kind, such as values and their indices, append to the same list in mesh and
            // property order.
            std::vector<ArraySampleKey>& keys = result.kindKeys[kind];
            ArraySampleKey key;
            if (TakeKey(property, selector, key)) {
                keys.push_back(key);
            } else {
                result.valid = false;
            }
        }
        if (bake) {
            Imath::M44d world;
            if (m >= xformChains.size() || !TryWorldTransform(xformChains[m], selector, world)) {
                result.valid = false;
            }
            // Pushed even after a failure, so that entry m belongs to mesh m.
            result.worldMatrices.push_back(world);
        }
    }
    return result;
}

} // namespace AlembicImporter
