// The attribute tables of an open .qrvm file: the registry type of every file
// component and of every geometry attribute, resolved from the init segment's
// attribute names.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/values/AttributeRegistry.h"
#include "file/format/GeometryAttributeEntry.h"
#include "file/format/InitSegment.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvaloQRVFile {

struct FileAttributeTables {
    std::vector<uint32_t> componentAttributeIds; // the attribute type of every file component
    std::vector<uint32_t> firstComponents; // per init segment attribute, its first file component
    std::vector<Orvalo::QRV::Encoding::GeometryAttributeEntry> geometryAttributes;
    // The file's own registry: its custom names in the order the file lists them.
    std::shared_ptr<AttributeRegistry> registry = std::make_shared<AttributeRegistry>();
};

// Registers the init segment's attribute names and fills the tables. FileCorrupted
// for a name that does not register, a repeated attribute, a first attribute that
// is not position, or a geometry attribute that is position, repeats a type or
// shares a vertex attribute's name with another component count.
Orvalo::QRV::ResultCode BuildFileAttributeTables(
    const Orvalo::QRV::Encoding::InitSegmentRecord& init, FileAttributeTables& tables, std::string& error);

} // namespace OrvaloQRVFile
