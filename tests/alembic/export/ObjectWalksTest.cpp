// The object walks of scene analysis on the fixtures and on written archives: meshes, sockets,
// parent Xforms, visibility properties, time-sampled sources and key properties.
#include "alembic/support/AlembicTestSupport.h"
#include "alembic/support/OgawaTestWriter.h"

#include "alembic/support/WarningCapture.h"
#include "importer/params/WarningLines.h"
#include "importer/scene/KeyProperties.h"
#include "importer/scene/ObjectWalks.h"

#include <gtest/gtest.h>

namespace OrvaloAlembicTest {
namespace {

    using namespace Alembic::AbcGeom;
    using namespace AlembicImporter;

    // Keeps the order and any duplicates, so that comparing the result also checks the order of
    // the walk. It fits any range of objects that have getFullName, here Xforms and polygon
    // meshes.
    template <class Objects> std::vector<std::string> Names(const Objects& objects)
    {
        std::vector<std::string> names;
        for (const auto& object : objects) {
            names.push_back(object.getFullName());
        }
        return names;
    }

    // Joins the name and sample count of each source, as in "/root 6", so that one comparison
    // covers both and the order.
    std::vector<std::string> SourceNames(const std::vector<TimeSampledSource>& sources)
    {
        std::vector<std::string> names;
        for (const TimeSampledSource& source : sources) {
            names.push_back(source.name + " " + std::to_string(source.sampleCount));
        }
        return names;
    }

    // Pre-order decides, not depth: /root/arm/hand/SOCKET_a is reached before /root/SOCKET_a and
    // keeps the name "a", although it lies two levels deeper.
    TEST(ObjectWalks, SocketsByPrefixInAnyCaseFirstInPreOrderWins)
    {
        WarningCapture warnings;
        const IArchive archive = OpenArchive(FixturePath("xforms_sockets.abc"));
        std::vector<IXform> xforms;
        std::vector<std::string> names;
        // The two lists run in parallel: names[i] is the socket name of xforms[i]. A skipped
        // repeat must therefore be missing from both.
        CollectSockets(archive.getTop(), xforms, names);
        const std::vector<std::string> lines = warnings.Take();
        // SOCKET_ alone is no socket, nor is the polygon mesh SOCKET_mesh.
        EXPECT_EQ(names, (std::vector<std::string> { "a", "b", "c" }));
        EXPECT_EQ(
            Names(xforms), (std::vector<std::string> { "/root/arm/hand/SOCKET_a", "/root/arm/socket_b", "/Socket_c" }));
        EXPECT_EQ(
            lines, std::vector<std::string> { "Warning: /root/SOCKET_a repeats the socket name \"a\", it is skipped" });
    }

    TEST(ObjectWalks, MeshesInPreOrderIncludingMeshesBelowMeshes)
    {
        TestObject outer = TestPolyMesh("outer");
        outer.children.push_back(TestPolyMesh("inner"));
        TestObject group = TestXform("group");
        group.children.push_back(TestPolyMesh("grouped"));
        TestObject top;
        // A parent comes before its children and siblings keep this order, so inner is expected
        // between outer and grouped. The walk has to go on below a mesh to find it.
        top.children = { outer, group, TestPolyMesh("last") };
        const IArchive archive = OpenArchive(WriteTestFile("nested_meshes.abc", WriteTestArchive(top, {})));
        std::vector<IPolyMesh> meshes;
        CollectPolyMeshes(archive.getTop(), meshes);
        EXPECT_EQ(Names(meshes), (std::vector<std::string> { "/outer", "/outer/inner", "/group/grouped", "/last" }));
    }

    TEST(ObjectWalks, ParentXformsVisibilityAndTimeSampledSources)
    {
        const IArchive sockets = OpenArchive(FixturePath("xforms_sockets.abc"));
        const IObject hand = FindObject(sockets, "/root/arm/hand/handMesh");
        // Nearest parent first. This list goes on to /root even though the hand does not inherit;
        // only the walk for time-sampled sources below stops there.
        EXPECT_EQ(
            Names(CollectParentXforms(hand)), (std::vector<std::string> { "/root/arm/hand", "/root/arm", "/root" }));
        // The hand does not inherit (a constant false): the Xforms above it do not count.
        std::vector<TimeSampledSource> sources;
        // The hand itself is still listed, because its own transform applies to the mesh whether
        // or not it inherits from above.
        CollectTimeSampledSources(hand, sources);
        EXPECT_EQ(SourceNames(sources), std::vector<std::string> { "/root/arm/hand 6" });
        // Animated inheritance never stops the walk.
        sources.clear();
        // The list is emptied first so that only this walk's sources are compared. The expected
        // result reaches /root, past the Xform whose inheritance is animated.
        CollectTimeSampledSources(FindObject(sockets, "/root/animInherits/inhMesh"), sources);
        EXPECT_EQ(SourceNames(sources), (std::vector<std::string> { "/root/animInherits 6", "/root 6" }));
        // Only an Xform with a constant false stops the walk. An animated flag gives false here,
        // which agrees with the walk from inhMesh above.
        EXPECT_TRUE(StopsXformInheritance(IXform(FindObject(sockets, "/root/arm/hand")).getSchema()));
        EXPECT_FALSE(StopsXformInheritance(IXform(FindObject(sockets, "/root/animInherits")).getSchema()));
        EXPECT_FALSE(StopsXformInheritance(IXform(FindObject(sockets, "/root")).getSchema()));
        EXPECT_FALSE(StopsXformInheritance(IXform(FindObject(sockets, "/identity")).getSchema()));

        const IArchive visibility = OpenArchive(FixturePath("visibility.abc"));
        const IObject deferred = FindObject(visibility, "/grp/deferredMesh");
        // One property is the mesh's own and the other belongs to /grp, as the source names below
        // show.
        EXPECT_EQ(CollectVisibilityProperties(deferred).size(), 2u);
        EXPECT_TRUE(CollectVisibilityProperties(FindObject(visibility, "/plain")).empty());
        sources.clear();
        CollectTimeSampledSources(deferred, sources);
        // The walk goes upwards from the mesh, and an Xform's transform is listed before its
        // visibility. Sources with a single sample are listed too, so being in the list does not
        // mean being animated.
        EXPECT_EQ(SourceNames(sources),
            (std::vector<std::string> {
                "the visibility of /grp/deferredMesh 1", "/grp 1", "the visibility of /grp 1" }));
    }

    // The two property lists of KeyProperties as plain strings, so that a failed comparison prints
    // readable names. Both keep their order, which the tests compare as well.
    struct KeySummary {
        std::vector<std::string> main;
        std::vector<std::string> kinds; // "kind name"
    };

    // getName gives the short name without the path, so the values of normals and of UVs both read
    // ".vals". The kind number in front tells them apart, as in "1 .vals" and "3 .vals".
    KeySummary Summarise(const KeyProperties& keys)
    {
        KeySummary summary;
        for (const auto& property : keys.mainProperties) {
            summary.main.push_back(property.getName());
        }
        for (const auto& [kind, property] : keys.kindProperties) {
            summary.kinds.push_back(std::to_string(kind) + " " + property.getName());
        }
        return summary;
    }

    TEST(ObjectWalks, KeyProperties)
    {
        const IArchive quads = OpenArchive(FixturePath("static_quads_ngons.abc"));
        // Indexed UVs and normals give values and indices; the C3f colour is kind 5; face
        // sets in name order.
        const KeySummary quadcube = Summarise(CollectKeyProperties(IPolyMesh(FindObject(quads, "/quadcube")), false));
        // Each face set adds its own .faces, after the indices and counts of the mesh.
        EXPECT_EQ(quadcube.main, (std::vector<std::string> { ".faceIndices", ".faceCounts", ".faces", ".faces" }));
        EXPECT_EQ(quadcube.kinds,
            (std::vector<std::string> { "0 P", "1 .vals", "1 .indices", "3 .vals", "3 .indices", "5 Cd" }));
        // Recomputed normals are keyed by the positions.
        const KeySummary recomputed = Summarise(CollectKeyProperties(IPolyMesh(FindObject(quads, "/quadcube")), true));
        // The flag replaces the values and indices of the normals, kind 1, by the single entry "1
        // P", so six entries become five. The UVs of kind 3 and the colour stay as they were.
        EXPECT_EQ(recomputed.kinds, (std::vector<std::string> { "0 P", "1 P", "3 .vals", "3 .indices", "5 Cd" }));
        // Extra UV sets: the V2f param and the flat float "uv1"; the int32 "uv2" is none.
        const KeySummary flat = Summarise(CollectKeyProperties(IPolyMesh(FindObject(quads, "/flatuv")), false));
        // Kind 1 falls back to the positions here although the flag is false. Each extra UV set
        // has a kind of its own, 8 and then 9.
        EXPECT_EQ(flat.kinds, (std::vector<std::string> { "0 P", "1 P", "8 uvB", "9 uv1" }));

        // The first material param in the fixed order wins; custom params are not keys.
        const IArchive params = OpenArchive(FixturePath("custom_params.abc"));
        const KeySummary paramsA = Summarise(CollectKeyProperties(IPolyMesh(FindObject(params, "/paramsA")), false));
        // The material param joins the main properties, behind the face indices and counts, and
        // has no kind number.
        EXPECT_EQ(paramsA.main, (std::vector<std::string> { ".faceIndices", ".faceCounts", "shop_materialpath" }));
        // A kind can occur more than once: tint and Cd are both 5. Code that looks up a property
        // by its kind must not expect a single match.
        EXPECT_EQ(paramsA.kinds, (std::vector<std::string> { "0 P", "1 P", "5 tint", "5 Cd" }));
        const KeySummary paramsB = Summarise(CollectKeyProperties(IPolyMesh(FindObject(params, "/paramsB")), false));
        EXPECT_EQ(paramsB.main, (std::vector<std::string> { ".faceIndices", ".faceCounts", "material" }));

        const IArchive velocities = OpenArchive(FixturePath("velocity_params.abc"));
        const KeySummary schemaVel
            = Summarise(CollectKeyProperties(IPolyMesh(FindObject(velocities, "/schemaVel")), false));
        // The entries come in rising order of kind, so the velocities, kind 6, are last on this
        // mesh. Only that entry is compared.
        EXPECT_EQ(schemaVel.kinds.back(), "6 .velocities");
    }

} // namespace
} // namespace OrvaloAlembicTest
