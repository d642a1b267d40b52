// The object walks of scene analysis.
#include "importer/scene/ObjectWalks.h"

#include "importer/params/WarningLines.h"

#include <algorithm>
#include <cctype>

namespace AlembicImporter {

using namespace Alembic::AbcGeom;

namespace {

    // The length of "SOCKET_" without its terminator, and also the offset at which the socket name
    // starts.
    constexpr size_t kSocketPrefixLength = 7;

    // Depth first, pre-order, children in index order, invalid objects skipped with their
    // subtrees. An explicit stack: a damaged archive may nest objects deeper than the
    // call stack would take.
    template <class Visit> void WalkPreOrder(const IObject& top, Visit&& visit)
    {
        std::vector<IObject> pending { top };
        while (!pending.empty()) {
            // Moved out before the pop, because pushing the children may reallocate the stack and
            // would invalidate a reference to its last element.
            IObject object = std::move(pending.back());
            pending.pop_back();
            if (!object.valid()) {
                continue;
            }
            visit(object);
            // Pushed last to first so that the lowest index is popped next: for A with children B
            // and C the stack receives C, then B, and the visits run A, B, B's subtree, C. Testing
            // before decrementing ends the unsigned count at zero and handles an object without
            // children.
            for (size_t child = object.getNumChildren(); child-- > 0;) {
                pending.push_back(object.getChild(child));
            }
        }
    }

    bool HasSocketPrefix(const std::string& name)
    {
        // A bare "SOCKET_" is refused because its socket name would be empty. The test also keeps
        // the indexing below inside the name.
        if (name.size() <= kSocketPrefixLength) {
            return false;
        }
        static const char kPrefix[] = "SOCKET_";
        for (size_t i = 0; i < kSocketPrefixLength; ++i) {
            // The cast matters for names with non-ASCII bytes: toupper is undefined for negative
            // values other than EOF, and char may be signed.
            if (std::toupper(static_cast<unsigned char>(name[i])) != kPrefix[i]) {
                return false;
            }
        }
        return true;
    }

} // namespace

void CollectPolyMeshes(const IObject& object, std::vector<IPolyMesh>& meshes)
{
    WalkPreOrder(object, [&](const IObject& visited) {
        if (IPolyMesh::matches(visited.getHeader())) {
            // The flag wraps the object already at hand as a mesh instead of looking up a child by
            // name.
            meshes.emplace_back(visited, kWrapExisting);
        }
    });
}

void CollectSockets(const IObject& object, std::vector<IXform>& xforms, std::vector<std::string>& names)
{
    WalkPreOrder(object, [&](const IObject& visited) {
        if (!IXform::matches(visited.getHeader()) || !HasSocketPrefix(visited.getName())) {
            return;
        }
        // The rest keeps its letter case, so "socket_Gun" gives "Gun" and does not clash with
        // "SOCKET_gun".
        std::string socketName = visited.getName().substr(kSocketPrefixLength);
        if (std::find(names.begin(), names.end(), socketName) != names.end()) {
            WriteWarningLine(
                "Warning: " + visited.getFullName() + " repeats the socket name \"" + socketName + "\", it is skipped");
            return;
        }
        // Both lists grow together, after the duplicate check, so that entry i of one belongs to
        // entry i of the other.
        xforms.emplace_back(visited, kWrapExisting);
        names.push_back(std::move(socketName));
    });
}

std::vector<IXform> CollectParentXforms(const IObject& object)
{
    std::vector<IXform> xforms;
    // Starts at the parent, so the object's own Xform is left out; a caller that needs it has to
    // put it in front. The walk ends when the root's parent comes back invalid.
    for (IObject current = object.getParent(); current.valid(); current = current.getParent()) {
        if (IXform::matches(current.getHeader())) {
            xforms.emplace_back(current, kWrapExisting);
        }
    }
    return xforms;
}

std::vector<ICharProperty> CollectVisibilityProperties(const IObject& object)
{
    std::vector<ICharProperty> properties;
    for (IObject current = object; current.valid(); current = current.getParent()) {
        ICharProperty property = GetVisibilityProperty(current);
        if (property.valid()) {
            properties.push_back(std::move(property));
        }
    }
    return properties;
}

void CollectTimeSampledSources(const IObject& object, std::vector<TimeSampledSource>& sources)
{
    // A flag instead of leaving the loop: visibility properties further up still count after an
    // Xform has stopped inheritance.
    bool inherits = true;
    for (IObject current = object; current.valid(); current = current.getParent()) {
        if (inherits && IXform::matches(current.getHeader())) {
            const IXform xform(current, kWrapExisting);
            const IXformSchema& schema = xform.getSchema();
            sources.push_back({ current.getFullName(), schema.getNumSamples(), schema.getTimeSampling() });
            // Cleared only after the push, so the Xform that stops inheritance is itself a source,
            // while those above it are not.
            inherits = !StopsXformInheritance(schema);
        }
        const ICharProperty visibility = GetVisibilityProperty(current);
        if (visibility.valid()) {
            sources.push_back({ "the visibility of " + current.getFullName(), visibility.getNumSamples(),
                visibility.getTimeSampling() });
        }
    }
}

bool StopsXformInheritance(const IXformSchema& schema)
{
    static const char kInherits[] = ".inherits";
    // The header is looked up first because an absent property means normal inheritance, and
    // opening it by name would be an error under a throwing policy.
    if (!schema.valid() || schema.getPropertyHeader(kInherits) == nullptr) {
        return false;
    }
    const IScalarProperty inherits(schema, kInherits);
    // Being constant lets sample 0 speak for all frames, and the sample count is tested before
    // that sample is read. An animated flag yields false, so the walk goes on and the Xforms above
    // stay among the sources.
    return inherits.valid() && inherits.isConstant() && inherits.getNumSamples() > 0
        && !schema.getInheritsXforms(ISampleSelector(0));
}

} // namespace AlembicImporter
