// The scope of a geometry param as the importer reads it, and the words that name a scope
// in messages.
#pragma once

#include "archive/MetaData.h"

#include <cstdint>
#include <string>

namespace AlembicImporter {

// Geometry scope values as stored by archives, plus 127 for no scope or an unrecognised one.
constexpr uint32_t kConstantScope = 0;
constexpr uint32_t kUniformScope = 1;
constexpr uint32_t kVaryingScope = 2;
constexpr uint32_t kVertexScope = 3;
constexpr uint32_t kFacevaryingScope = 4;
constexpr uint32_t kUnknownScope = 127;

struct ParamScope {
    uint32_t scope = kUnknownScope;
    // The "geoScope" metadata text, empty when the param has none.
    std::string geoScope;
};

// "con", "uni", "var", "vtx" and "fvr" name the five scopes. Unlike the archive library's own
// lookup, a missing or empty "geoScope" is unknown (127), not constant, so that the value
// count decides the rate of such a param.
ParamScope ReadParamScope(const Alembic::AbcCoreAbstract::MetaData& metaData);

// "vertex scope", "no scope", "the unrecognized scope \"xyz\"", ...
std::string ScopeDescription(const ParamScope& scope);

} // namespace AlembicImporter
