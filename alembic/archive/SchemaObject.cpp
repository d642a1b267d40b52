// Schema title matching.
#include "archive/SchemaObject.h"

namespace Alembic::AbcGeom {

bool MatchesSchemaTitle(const MetaData& metaData, const char* title, SchemaInterpMatching matching)
{
    if (matching == kNoMatching) {
        return true;
    }
    return metaData.get("schemaObjTitle") == title || metaData.get("schema") == title;
}

} // namespace Alembic::AbcGeom
