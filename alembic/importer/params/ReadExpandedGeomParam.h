// A colour or normal param at one frame brought to triangle corners: its indices applied,
// then its scope.
#pragma once

#include "importer/params/ExpandByScope.h"
#include "importer/params/GeomParamReader.h"
#include "importer/params/IndexExpansion.h"
#include "importer/params/ParamLabel.h"

#include <span>

namespace AlembicImporter {

// `values` holds the param's values sample as read (colours widened to four components), not
// empty. False: a hard error in errorText (an index out of range, a count that fits no reading).
template <class Param, class T>
bool ReadExpandedGeomParam(const GeomParamReader<Param>& reader, const Alembic::Abc::ISampleSelector& selector,
    std::span<const uint32_t> triangleIndices, bool needsFan, std::span<const uint32_t> faceCounts,
    uint64_t vertexCount, std::vector<T>& values, ParamWarnings& warnings, std::string& errorText)
{
    const std::string label = ParamLabel(reader.name);
    if (reader.indices.valid()) {
        const auto indices = reader.indices.GetSample(selector);
        // An empty index sample leaves the values as read.
        if (indices && indices->size() > 0) {
            const std::span<const uint32_t> list(indices->get(), indices->size());
            if (!ExpandIndexedValues(list, values.size(), label, values, errorText)) {
                return false;
            }
        }
    }
    return ExpandByScope(
        triangleIndices, faceCounts, needsFan, vertexCount, values, reader.scope, label, warnings, errorText);
}

} // namespace AlembicImporter
