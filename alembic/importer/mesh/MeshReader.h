// The readers of one polygon mesh that frame reading needs, chosen once at scene opening so
// that no frame looks through the mesh's properties again.
#pragma once

#include "importer/params/CachedArrayReader.h"
#include "importer/params/CustomParam.h"
#include "importer/params/GeomParamReader.h"
#include "importer/params/UvSet.h"

#include "archive/GeomParam.h"

#include <cstdint>
#include <string>
#include <vector>

namespace AlembicImporter {

// Only read after scene opening; copies share the caches of their readers.
struct MeshReader {
    CachedArrayReader<Alembic::Abc::IP3fArrayProperty> positions;
    CachedArrayReader<Alembic::Abc::IInt32ArrayProperty> faceIndices;
    CachedArrayReader<Alembic::Abc::IInt32ArrayProperty> faceCounts;
    // The schema's own velocities property is valid.
    bool hasVelocities = false;
    // Set only when hasVelocities.
    CachedArrayReader<Alembic::Abc::IV3fArrayProperty> velocities;
    // Set only without hasVelocities: the first velocity param among the arbitrary geometry
    // params and among the user properties; empty when there is none.
    CachedArrayReader<Alembic::Abc::IV3fArrayProperty> paramVelocities;
    CachedArrayReader<Alembic::Abc::IV3fArrayProperty> userVelocities;
    GeomParamReader<Alembic::AbcGeom::IV2fGeomParam> uvs;
    // Extra texture coordinate sets, in property order.
    std::vector<UvSet> uvSets;
    GeomParamReader<Alembic::AbcGeom::IN3fGeomParam> normals;
    // 0: no colour param; 1: rgbColor holds it; 2: rgbaColor holds it.
    uint8_t colorKind = 0;
    GeomParamReader<Alembic::AbcGeom::IC3fGeomParam> rgbColor;
    GeomParamReader<Alembic::AbcGeom::IC4fGeomParam> rgbaColor;
    // In the order the schema lists them (sorted by name); faceSets follows the same order.
    std::vector<std::string> faceSetNames;
    std::vector<CachedArrayReader<Alembic::Abc::IInt32ArrayProperty>> faceSets;
    // The string param naming the materials of the faces; invalid when there is none.
    Alembic::AbcGeom::IStringGeomParam materialParam;
    // Appended after every mesh has its reader, by the custom attribute layout.
    std::vector<CustomParam> customParams;
};

} // namespace AlembicImporter
