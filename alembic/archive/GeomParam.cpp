// Geometry scope names.
#include "archive/GeomParam.h"

namespace Alembic::AbcGeom {

GeometryScope GetGeometryScope(const MetaData& metaData)
{
    const std::string scope = metaData.get("geoScope");
    if (scope.empty() || scope == "con") {
        return kConstantScope;
    }
    if (scope == "uni") {
        return kUniformScope;
    }
    if (scope == "var") {
        return kVaryingScope;
    }
    if (scope == "vtx") {
        return kVertexScope;
    }
    if (scope == "fvr") {
        return kFacevaryingScope;
    }
    return kUnknownScope;
}

} // namespace Alembic::AbcGeom
