// Welding a decoded frame through its decoded mesh's weld cache.
#include "decompression/FrameWelding.h"

#include "decompression/WeldedMesh.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace Orvalo::QRV::Decompression {

namespace {

    // Only a frame that still spans its mesh's own lists may share the mesh's weld:
    // expansion replaces or appends arrays, and a welded frame has no mesh.
    bool UsesMeshArrays(const DecodedFrameImpl& frame)
    {
        return frame.mesh && frame.indices == frame.mesh->indices
            && frame.attributeArrays == frame.mesh->attributeArrays;
    }

    std::shared_ptr<const WeldedMesh> FindOrWeldMesh(const DecodedFrameImpl& frame)
    {
        const bool cacheable = UsesMeshArrays(frame);
        std::shared_ptr<const WeldedMesh> welded;
        if (cacheable) {
            std::lock_guard<std::mutex> lock(frame.mesh->weldMutex);
            welded = frame.mesh->weldCache;
        }
        if (welded && WeldInputsMatch(*welded, frame))
            return welded;

        // Computed outside the lock: two threads that miss at once both weld and the
        // last store stays.
        welded = WeldMesh(frame);
        if (cacheable) {
            std::shared_ptr<const WeldedMesh> replaced;
            {
                std::lock_guard<std::mutex> lock(frame.mesh->weldMutex);
                replaced = std::exchange(frame.mesh->weldCache, welded);
            }
            // A replaced weld that nothing else holds is freed here, not under the lock.
        }
        return welded;
    }

} // namespace

std::unique_ptr<DecodedFrameImpl> WeldDecodedFrame(const DecodedFrameImpl& frame)
{
    const std::shared_ptr<const WeldedMesh> welded = FindOrWeldMesh(frame);

    auto result = std::make_unique<DecodedFrameImpl>();
    DecodedFrameImpl& copy = *result;
    copy.attributes = frame.attributes;
    copy.materialIds = frame.materialIds;
    copy.parts = frame.parts;
    copy.geometryTransforms = frame.geometryTransforms;
    copy.socketTransforms = frame.socketTransforms;
    copy.geometryAttributeMasks = frame.geometryAttributeMasks;
    copy.geometryValues = frame.geometryValues;
    copy.floatGeometryValues = frame.floatGeometryValues;
    copy.intGeometryValues = frame.intGeometryValues;
    copy.floatComponentsPerGeometry = frame.floatComponentsPerGeometry;
    copy.intComponentsPerGeometry = frame.intComponentsPerGeometry;
    copy.geometryTypeMasks = frame.geometryTypeMasks;
    copy.attributeNames = frame.attributeNames;
    copy.attributeTypes = frame.attributeTypes;
    copy.geometries = frame.geometries;
    copy.metadata = frame.metadata;

    copy.indices = welded->indices;
    copy.attributeArrays = welded->attributeArrays;
    // The copied names still point into the source frame, which may go first.
    for (size_t i = 0; i < copy.attributes.size() && i < copy.attributeNames.size(); ++i)
        copy.attributes[i].name = copy.attributeNames[i].c_str();
    BindAttributeArrays(copy);
    BuildFrameView(copy);
    // The source's box holds the welded vertices too: they are a subset of its
    // vertices. Left empty, it would read as a frame without a mesh.
    std::copy(std::begin(frame.boundsMin), std::end(frame.boundsMin), copy.boundsMin);
    std::copy(std::begin(frame.boundsMax), std::end(frame.boundsMax), copy.boundsMax);
    return result;
}

} // namespace Orvalo::QRV::Decompression
