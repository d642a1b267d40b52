// Object visibility: the int8 scalar property "visible" of an object.
#pragma once

#include "archive/Abc.h"

namespace Alembic::AbcGeom {

using namespace ::Alembic::Abc;

enum ObjectVisibility { kVisibilityDeferred = -1, kVisibilityHidden = 0, kVisibilityVisible = 1 };

// The object's "visible" property, or an invalid property when it has none.
ICharProperty GetVisibilityProperty(const IObject& object);
// The visibility at a sample; deferred when the object has no "visible" property.
ObjectVisibility GetVisibility(const IObject& object, const ISampleSelector& selector = ISampleSelector());

} // namespace Alembic::AbcGeom
