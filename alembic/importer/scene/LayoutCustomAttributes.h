// The custom attributes of a scene: which arbitrary params of which meshes become attributes
// of the sequence, with which types.
#pragma once

#include "importer/scene/ImporterState.h"

namespace AlembicImporter {

// Registers the custom attributes in the state's attribute registry, sets the custom and
// geometry attribute masks and appends each mesh's custom params to its reader. Runs once,
// on the opening thread, after every mesh has its reader and after the geometry attributes.
void LayoutCustomAttributes(ImporterState& state);

} // namespace AlembicImporter
