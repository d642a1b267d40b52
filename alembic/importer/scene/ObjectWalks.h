// The fixed walks of the object tree that scene analysis makes: polygon meshes, sockets,
// parent Xforms, visibility properties and time-sampled sources above an object.
#pragma once

#include "importer/scene/TimeSampledSource.h"

#include "archive/AbcGeom.h"

#include <string>
#include <vector>

namespace AlembicImporter {

// Every polygon mesh at or below the object, depth first, pre-order, children in index order
// (a mesh's children are walked too). Invalid objects are skipped with their subtrees.
void CollectPolyMeshes(const Alembic::Abc::IObject& object, std::vector<Alembic::AbcGeom::IPolyMesh>& meshes);

// Every socket at or below the object, in the same order: an Xform whose name is longer than
// 7 characters and starts with "SOCKET_" in any letter case; its socket name is the rest of
// the name. A socket name met again is skipped with a warning line.
void CollectSockets(const Alembic::Abc::IObject& object, std::vector<Alembic::AbcGeom::IXform>& xforms,
    std::vector<std::string>& names);

// The Xforms above the object up to the root, nearest first; not cut where an Xform stops
// inheritance (the world transform does that).
std::vector<Alembic::AbcGeom::IXform> CollectParentXforms(const Alembic::Abc::IObject& object);

// The valid "visible" properties of the object and of its ancestors, nearest first.
std::vector<Alembic::Abc::ICharProperty> CollectVisibilityProperties(const Alembic::Abc::IObject& object);

// Appends, from the object up, each Xform while inheritance holds (an Xform that stops
// inheriting is the last) and every visibility property, whatever the inheritance.
void CollectTimeSampledSources(const Alembic::Abc::IObject& object, std::vector<TimeSampledSource>& sources);

// True only when the schema has a constant ".inherits" whose first sample is false.
bool StopsXformInheritance(const Alembic::AbcGeom::IXformSchema& schema);

} // namespace AlembicImporter
