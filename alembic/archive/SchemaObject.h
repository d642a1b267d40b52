// Schema matching of objects by their "schemaObjTitle" metadata.
#pragma once

#include "archive/Abc.h"

namespace Alembic::AbcGeom {

using namespace ::Alembic::Abc;

// Strict matching: "schemaObjTitle" (or "schema") equals the title, for example
// "AbcGeom_PolyMesh_v1:.geom"; no matching accepts everything.
bool MatchesSchemaTitle(const MetaData& metaData, const char* title, SchemaInterpMatching matching);

} // namespace Alembic::AbcGeom
