// Seam: the custom attribute layout is not built yet; until it is, no param becomes a custom
// attribute.
#include "importer/LayoutCustomAttributes.h"

namespace AlembicImporter {

void LayoutCustomAttributes(ImporterState&) { }

} // namespace AlembicImporter
