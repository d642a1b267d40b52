// Array sample sizes from their dimensions.
#include "importer/mesh/ArrayDimensionProduct.h"

namespace AlembicImporter {

uint64_t ArrayDimensionProduct(
    const Alembic::Abc::IArrayProperty& property, const Alembic::Abc::ISampleSelector& selector)
{
    Alembic::Util::Dimensions dimensions;
    property.getDimensions(dimensions, selector);
    return dimensions.numPoints();
}

} // namespace AlembicImporter
