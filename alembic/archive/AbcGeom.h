// The geometry reading interface: polygon meshes, face sets, geometry params, Xforms and visibility.
#pragma once

#include "archive/Abc.h"
#include "archive/GeomParam.h"
#include "archive/IFaceSet.h"
#include "archive/IPolyMesh.h"
#include "archive/IXform.h"
#include "archive/Visibility.h"
