// Visibility lookup.
#include "archive/Visibility.h"

namespace Alembic::AbcGeom {

namespace {
    constexpr const char* kVisibilityPropertyName = "visible";
}

ICharProperty GetVisibilityProperty(const IObject& object)
{
    const ICompoundProperty properties = object.getProperties();
    const PropertyHeader* header = properties.getPropertyHeader(kVisibilityPropertyName);
    if (header == nullptr) {
        return ICharProperty();
    }
    return ICharProperty(properties, kVisibilityPropertyName);
}

ObjectVisibility GetVisibility(const IObject& object, const ISampleSelector& selector)
{
    const ICharProperty property = GetVisibilityProperty(object);
    if (!property.valid() || property.getNumSamples() == 0) {
        return kVisibilityDeferred;
    }
    const int8_t value = property.getValue(selector);
    return value == kVisibilityDeferred ? kVisibilityDeferred
        : value == kVisibilityHidden    ? kVisibilityHidden
                                        : kVisibilityVisible;
}

} // namespace Alembic::AbcGeom
