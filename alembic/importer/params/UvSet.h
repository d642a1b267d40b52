// An extra set of texture coordinates found among a mesh's arbitrary geometry params.
#pragma once

#include "importer/params/GeomParamReader.h"

#include "archive/GeomParam.h"

#include <cstdint>
#include <string>

namespace AlembicImporter {

struct UvSet {
    // 1: a V2f geometry param in `param`; 0: a flat float array named "uv1" or "uv2".
    uint8_t isGeomParam = 0;
    GeomParamReader<Alembic::AbcGeom::IV2fGeomParam> param;
    // Set only for a flat array of float32 values with extent 1; empty otherwise, and the set
    // is listed all the same.
    CachedArrayReader<Alembic::Abc::IFloatArrayProperty> flatValues;
    std::string name;
};

} // namespace AlembicImporter
