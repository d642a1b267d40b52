// Whether a mesh's velocity and colour params are present and of constant scope: the
// attributes that may be delivered once per geometry instead of per vertex.
#pragma once

#include "archive/IPolyMesh.h"

namespace AlembicImporter {

// True for a scalar property; otherwise only when "geoScope" is exactly "con" (a param without
// one is not of constant scope here).
bool IsConstantScope(const Alembic::AbcCoreAbstract::PropertyHeader& header);

struct MeshParamFlags {
    bool velocityPresent = false;
    bool velocityConstant = false; // a velocity param of constant scope
    bool colorPresent = false;
    bool colorConstant = false; // a colour param of constant scope
};

// Velocities: the schema's own (never constant here), else the first velocity param among the
// arbitrary params, else among the user properties (never constant here). Colour: the first C3f
// or C4f param among the arbitrary params.
MeshParamFlags ClassifyMeshParams(const Alembic::AbcGeom::IPolyMeshSchema& schema);

} // namespace AlembicImporter
