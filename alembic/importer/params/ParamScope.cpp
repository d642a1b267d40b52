// Scope lookup from metadata and scope descriptions.
#include "importer/params/ParamScope.h"

namespace AlembicImporter {

// Turns the geoScope metadata of a param into a scope value, and that value into words for
// messages. ReadParamScope keeps the text even when it matches no known name, so that
// ScopeDescription can quote it. Matching is exact, including case.
ParamScope ReadParamScope(const Alembic::AbcCoreAbstract::MetaData& metaData)
{
    ParamScope result;
    const std::string text = metaData.get("geoScope");
    if (text.empty()) {
        return result;
    }
    result.geoScope = text;
    if (text == "con") {
        result.scope = kConstantScope;
    } else if (text == "uni") {
        result.scope = kUniformScope;
    } else if (text == "var") {
        result.scope = kVaryingScope;
    } else if (text == "vtx") {
        result.scope = kVertexScope;
    } else if (text == "fvr") {
        result.scope = kFacevaryingScope;
    }
    return result;
}

std::string ScopeDescription(const ParamScope& scope)
{
    switch (scope.scope) {
    case kConstantScope:
        return "constant scope";
    case kUniformScope:
        return "uniform scope";
    case kVaryingScope:
        return "varying scope";
    case kVertexScope:
        return "vertex scope";
    case kFacevaryingScope:
        return "facevarying scope";
    case kUnknownScope:
        // The kept text tells a param without a scope from one whose scope name was not matched.
        return scope.geoScope.empty() ? std::string("no scope") : "the unrecognized scope \"" + scope.geoScope + "\"";
    // Reached only by a number that ReadParamScope never assigns.
    default:
        return "unknown scope";
    }
}

} // namespace AlembicImporter
