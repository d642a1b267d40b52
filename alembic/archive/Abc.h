// The archive reading interface: archives, objects and properties.
#pragma once

#include "archive/IArchive.h"
#include "archive/ICompoundProperty.h"
#include "archive/IObject.h"
#include "archive/ISampleSelector.h"
#include "archive/ISimpleProperties.h"
#include "archive/TypedProperties.h"
