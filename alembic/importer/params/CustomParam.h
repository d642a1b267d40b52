// An arbitrary geometry param of a mesh chosen as a custom attribute of the sequence.
#pragma once

#include "importer/params/CachedArrayReader.h"
#include "importer/params/ParamScope.h"

#include "archive/Abc.h"

#include "OrvaloQRVSDK.h"

#include <cstdint>
#include <string>

namespace AlembicImporter {

struct CustomParam {
    // 7 (custom) when collected; the attribute type the registry assigned afterwards.
    uint32_t type = ORVALO_QRV_ATTRIBUTE_CUSTOM;
    std::string name; // also the custom attribute's name
    uint32_t components = 0; // values per element, 1 to 64
    uint32_t dataType = ORVALO_QRV_DATA_FLOAT32;
    ParamScope scope;
    bool constantScope = false;
    // The values of an array param, or the ".vals" child of an indexed param; invalid for a
    // scalar param.
    Alembic::Abc::IArrayProperty arrayValues;
    // The value of a scalar param; invalid otherwise.
    Alembic::Abc::IScalarProperty scalarValues;
    // The ".indices" child of an indexed param; empty otherwise.
    CachedArrayReader<Alembic::Abc::IUInt32ArrayProperty> indices;
};

} // namespace AlembicImporter
