// A typed geometry param as two cached readers, one of its values and one of its indices,
// with the param's validity, name and scope.
#pragma once

#include "importer/params/CachedArrayReader.h"
#include "importer/params/ParamScope.h"

#include "archive/GeomParam.h"

#include <string>

namespace AlembicImporter {

// Param: an ITypedGeomParam of V2f, N3f, C3f or C4f.
template <class Param> class GeomParamReader {
public:
    using param_type = Param;
    using values_type = CachedArrayReader<typename Param::prop_type>;
    using indices_type = CachedArrayReader<Alembic::Abc::IUInt32ArrayProperty>;

    // An invalid param: empty name, scope 127, two empty readers.
    GeomParamReader() = default;

    // Takes the param by value and keeps only its readers.
    explicit GeomParamReader(Param param)
        : m_valid(param.valid())
    {
        if (!m_valid) {
            return;
        }
        name = param.getName();
        // The compound's metadata for an indexed param, the value array's otherwise.
        scope = ReadParamScope(param.getMetaData());
        values = values_type(param.getValueProperty());
        // An invalid property, hence not constant, when the param is not indexed.
        indices = indices_type(param.getIndexProperty());
    }

    bool valid() const { return m_valid; }

    std::string name;
    ParamScope scope;
    values_type values;
    indices_type indices;

private:
    bool m_valid = false;
};

} // namespace AlembicImporter
