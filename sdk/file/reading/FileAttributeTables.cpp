// The attribute tables of an open file, from the init segment's names.
#include "file/reading/FileAttributeTables.h"

#include "file/io/ResultForwarding.h"

#include <algorithm>

namespace OrvaloQRVFile {

using Orvalo::QRV::ResultCode;
using namespace Orvalo::QRV::Encoding;

namespace {

    // Resolves a file's attribute names into registry ids and checks that the set is usable.
    // Vertex attributes go first and are expanded to one id per component, with position required
    // at the front; geometry attributes follow and are checked against each other and against the
    // vertex attributes. Both passes go through this helper, which registers the name in the
    // tables' own registry and reports a refusal as FileCorrupted.
    ResultCode AttributeIdFromName(
        const std::string& name, uint8_t dataType, AttributeRegistry& registry, uint32_t& id, std::string& error)
    {
        std::string message;
        // Data type 1 means int32; every other value is treated as float32.
        const uint32_t type = dataType == 1 ? ORVALO_QRV_DATA_INT32 : ORVALO_QRV_DATA_FLOAT32;
        if (registry.RegisterAttributeByName(name, type, id, message) != ResultCode::Success) {
            error = "Invalid attribute name in file: " + message;
            return ResultCode::FileCorrupted;
        }
        return ResultCode::Success;
    }

} // namespace

// Appends to the tables, so they must come in empty; after a failure they hold only what was added
// up to that point.
ResultCode BuildFileAttributeTables(const InitSegmentRecord& init, FileAttributeTables& tables, std::string& error)
{
    std::vector<uint32_t>& componentAttributeIds = tables.componentAttributeIds;
    for (const FileAttribute& attribute : init.attributes) {
        uint32_t id = 0;
        ORVALO_QRV_RETURN_IF_FAILED(
            AttributeIdFromName(attribute.name, attribute.dataType, *tables.registry, id, error));
        if (std::find(componentAttributeIds.begin(), componentAttributeIds.end(), id) != componentAttributeIds.end()) {
            error = "Repeated attribute " + attribute.name;
            return ResultCode::FileCorrupted;
        }
        // Taken before the ids are appended: attributes of 3 and 2 components get the first
        // components 0 and 3.
        tables.firstComponents.push_back(static_cast<uint32_t>(componentAttributeIds.size()));
        componentAttributeIds.insert(componentAttributeIds.end(), attribute.components, id);
    }
    if (componentAttributeIds.empty() || componentAttributeIds[0] != 0) {
        error = "The first attribute is not position";
        return ResultCode::FileCorrupted;
    }

    std::vector<GeometryAttributeEntry>& geometryAttributes = tables.geometryAttributes;
    for (const FileGeometryAttribute& attribute : init.geometryAttributes) {
        uint32_t id = 0;
        ORVALO_QRV_RETURN_IF_FAILED(
            AttributeIdFromName(attribute.name, attribute.dataType, *tables.registry, id, error));
        const bool repeated = std::any_of(geometryAttributes.begin(), geometryAttributes.end(),
            [&](const GeometryAttributeEntry& entry) { return entry.attributeId == id; });
        // One name may serve both vertices and geometries if the component counts agree;
        // FrameReader then rejects a frame in which a geometry has it both ways.
        const bool clashes
            = std::any_of(init.attributes.begin(), init.attributes.end(), [&](const FileAttribute& vertex) {
                  return vertex.name == attribute.name && vertex.components != attribute.components;
              });
        if (id == 0 || repeated || clashes) {
            error = "Invalid geometry attribute " + attribute.name;
            return ResultCode::FileCorrupted;
        }
        geometryAttributes.push_back({ id, attribute.components, attribute.dataType == 1 ? 1u : 0u });
    }
    return ResultCode::Success;
}

} // namespace OrvaloQRVFile
