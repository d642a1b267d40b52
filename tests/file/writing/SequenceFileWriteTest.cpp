// Writing the sequence file: every refusal with its message and code (and no
// output file), accepted sequences read back by the sequence file reader,
// streamed against one-pass output, shared mesh ranges and channel blocks, a
// full file system, thread counts and the file identifier.
#include "WriterTestSupport.h"

#include "codec/entropy/BitPacking.h"
#include "file/format/FileIdentifier.h"
#include "file/io/LittleEndian.h"
#include "file/io/ResultMessages.h"
#include "platform/Parallel.h"
#include "support/MeshFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace OrvaloQRVTest;
using namespace OrvaloQRVFile;
using Orvalo::QRV::GeometryAttribute;
using Orvalo::QRV::ResultToString;

// Stands in a component mapping for a base component that the dynamic mesh does not supply, so {
// kNone, kNone, kNone, 0, 1 } takes base components 3 and 4 from dynamic components 0 and 1.
constexpr uint32_t kNone = kNoDynamicComponent;

// The two inputs that the one-pass and the streamed writer both take, kept together so that a case
// can break either one and leave the other valid.
struct Sequence {
    std::vector<EncodedFrame> frames;
    SequenceDescription description = BasicDescription();
};

// Frames are numbered from 0 and hold the same mesh pointer, not copies. The tests of shared
// ranges and of the topology flag depend on that identity.
Sequence OneMesh(std::shared_ptr<const OrvaloMesh> mesh, int frameCount = 1)
{
    Sequence s;
    for (int i = 0; i < frameCount; ++i)
        s.frames.push_back(MakeFrame(i, mesh));
    return s;
}

// Relabels the components of the default grid without touching their streams. That grid has five
// components, three of position and two of texcoord, so `types` needs five entries to stay
// consistent with the rest of the mesh.
std::shared_ptr<const OrvaloMesh> WithTypes(std::vector<uint32_t> types)
{
    return Edited(EncodeGrid(), [&](OrvaloMesh& m) { m.componentTypes = types; });
}

// A copy whose components are repeated to `count` components of one custom type.
std::shared_ptr<const OrvaloMesh> WithManyComponents(uint32_t count)
{
    // Texture coordinates are left out so that the grid starts with its three position components
    // and everything added after them can share one custom type.
    return Edited(EncodeGrid(GridOptions().Texcoords(false)), [&](OrvaloMesh& m) {
        // The per-component arrays and the count must grow together, as a mesh with arrays of
        // different lengths could be refused for another reason than the one under test. Each
        // added component reuses the data of component 0.
        while (m.componentCount < count) {
            m.componentStreams.push_back(m.componentStreams[0]);
            m.componentStartBits.push_back(m.componentStartBits[0]);
            m.componentStats.push_back(m.componentStats[0]);
            m.componentDataTypes.push_back(0);
            ++m.componentCount;
        }
        // The first three entries stay positions and resize fills the rest with type 7. A count of
        // 259 gives 256 custom components, one past the per-type limit; 65 gives 62, which passes
        // that limit but exceeds the 64 components a file holds.
        m.componentTypes.assign(3, 0);
        m.componentTypes.resize(count, 7);
    });
}

// Data type 0 is the float32 of the refusal messages and 1 is int32. The third member is null in
// every geometry attribute these tests build, so names have to come from the type or the registry.
GeometryAttribute GeometryAttr(uint32_t type, uint32_t components, uint32_t dataType = 0)
{
    return GeometryAttribute { type, components, nullptr, dataType };
}

// Builds a frame that carries both the full base mesh and a dynamic mesh made from some of its
// components. `mapping` has one entry per base component: the index within `components`, or kNone.
// The two lists must agree, as nothing here checks them against each other.
EncodedFrame DynamicFrame(int32_t number, const std::shared_ptr<const OrvaloMesh>& base,
    const std::vector<uint32_t>& components, std::vector<uint32_t> mapping)
{
    EncodedFrame frame = MakeFrame(number, base);
    frame.dynamicMesh = DynamicFrom(*base, components);
    frame.dynamicComponentMapping = std::move(mapping);
    // One bit per meshlet, rounded up to whole 32-bit words and cleared first, so that the unused
    // high bits of the last word stay zero.
    frame.dynamicMeshletMask.assign(Orvalo::QRV::WordsForBits(base->meshletCount), 0);
    // Marks every meshlet of the base as present. Meshlet 37, for example, sets bit 5 of word 1.
    for (uint32_t m = 0; m < base->meshletCount; ++m)
        frame.dynamicMeshletMask[m / 32] |= 1u << (m % 32);
    return frame;
}

// Geometries "body" (part 0), "arm" (part 1, meshlets without texture
// coordinates) and "empty" (part 2, no meshlets), and a per-geometry texcoord.
Sequence ThreeGeometries(std::vector<uint64_t> masks)
{
    // A part type mask has one bit per attribute type, at the position of the type number: type 0
    // is bit 0 and type 3 is bit 3.
    const uint64_t positions = 1u << 0, texcoords = 1u << 3;
    // The mesh uses parts 0 and 1 alone, which is what leaves the third geometry without meshlets.
    // The part masks record that part 1 has no texture coordinates although the mesh as a whole
    // does.
    Sequence s = OneMesh(
        EncodeGrid(GridOptions().Size(6).RowParts({ 0, 1 }).PartTypeMasks({ positions | texcoords, positions })));
    s.description.geometryNames = { "body", "arm", "empty" };
    // Each pair is a geometry index and a material index, and the place in the list is the part
    // number used by the mesh. Material 0 is valid without any material names.
    s.description.parts = { { 0, 0 }, { 1, 0 }, { 2, 0 } };
    // Type 3 is also a vertex attribute of this mesh, so the component count has to be the same
    // two, or the description itself would be refused.
    s.description.geometryAttributes = { GeometryAttr(3, 2) };
    // One mask per geometry, where bit n selects entry n of geometryAttributes. This differs from
    // the part type masks above, whose bits are type numbers: texcoord is bit 0 here.
    s.frames[0].geometryAttributeMasks = std::move(masks);
    // Values are packed in geometry order with no gaps for geometries that have none. With a
    // single attribute, a mask that is not zero means two values, so { 0, 1, 1 } gives four. A
    // wrong total would trigger the refusal about masks and values instead.
    for (uint64_t mask : s.frames[0].geometryAttributeMasks) {
        if (mask != 0)
            s.frames[0].geometryAttributeValues.insert(s.frames[0].geometryAttributeValues.end(), { 1, 2 });
    }
    return s;
}

// One invalid input with the exact result expected from both writers. The message is compared in
// full, so a change of wording in the writer has to be made here too.
struct Refusal {
    const char* label;
    // A function rather than a finished sequence, because the streamed run moves the frames out
    // and the next run needs fresh ones.
    std::function<Sequence()> build;
    ResultCode code;
    std::string message;
};

// Each entry breaks one rule and keeps the others, since the expected message belongs to one
// particular check. When adding a case, make sure that no earlier check catches it first.
std::vector<Refusal> Refusals()
{
    using R = ResultCode;
    const R invalid = R::InvalidArguments;
    // The builders run after this function has returned, so they capture the meshes by value. That
    // copies a shared pointer, not the mesh.
    const auto mesh = EncodeGrid();
    const auto normals = EncodeGrid(GridOptions().Normals(true).Texcoords(false));
    // Turns an edit of the description into a builder: one valid frame, then the edit. The frame
    // is valid, so the refusal has to come from the description or from its conflict with the
    // mesh.
    const auto withDescription = [mesh](std::function<void(SequenceDescription&)> edit) {
        return [mesh, edit] {
            Sequence s = OneMesh(mesh);
            edit(s.description);
            return s;
        };
    };
    // Replaces the whole attribute list with one entry, so no duplicate can be the reason for the
    // refusal.
    const auto geometryAttribute = [=](GeometryAttribute attribute) {
        return withDescription([attribute](SequenceDescription& d) { d.geometryAttributes = { attribute }; });
    };
    return {
        { "no frames", [] { return Sequence {}; }, R::ApiMisuse, "no frames to write" },
        { "first component not a position",
            [] {
                Sequence s = OneMesh(WithTypes({ 1, 1, 1, 3, 3 }));
                // An empty frame in front moves the bad frame to index 1 while its frame number
                // stays 0. The expected "frame 1" therefore proves that messages count by position
                // in the list, not by frame number.
                s.frames.insert(s.frames.begin(), MakeFrame(-1));
                return s;
            },
            invalid, "frame 1 has no positions" },
        { "types out of order",
            [] {
                return OneMesh(WithTypes({ 0, 0, 0, 3, 0 }));
            },
            invalid, "frame 0 attributes are not in type order" },
        { "type 64",
            [] {
                // These types are in ascending order; it is the value 64 that is refused, under
                // the same message as a list that is out of order.
                return OneMesh(WithTypes({ 0, 0, 0, 64, 64 }));
            },
            invalid, "frame 0 attributes are not in type order" },
        { "component counts differ",
            [=] {
                // The second mesh has three normal components relabelled as texcoords. That gives
                // a texcoord count of 3 with real streams behind it, against 2 in the first frame.
                Sequence s = OneMesh(mesh);
                s.frames.push_back(MakeFrame(1, Edited(normals, [](OrvaloMesh& m) {
                    m.componentTypes = { 0, 0, 0, 3, 3, 3 };
                })));
                return s;
            },
            invalid, "frame 1 has 3 texcoord components, an earlier frame has 2" },
        { "256 components of one type", [] { return OneMesh(WithManyComponents(259)); }, invalid,
            "frame 0 has 256 custom components, an earlier frame has 0" },
        { "more components than a file holds", [] { return OneMesh(WithManyComponents(65)); }, invalid,
            "failed to initialize sequence encoder: " + ResultToString(invalid) },
        { "data types differ",
            [=] {
                Sequence s = OneMesh(mesh);
                // Components 3 and 4 are the two texcoords. Both change, so the frame agrees with
                // itself and differs from the earlier frame alone.
                s.frames.push_back(MakeFrame(
                    1, Edited(mesh, [](OrvaloMesh& m) { m.componentDataTypes[3] = m.componentDataTypes[4] = 1; })));
                return s;
            },
            invalid, "frame 1 has texcoord as int32, an earlier frame as float32" },
        { "no frame with a mesh",
            [] {
                // Unlike an empty frame list, which is ApiMisuse, frames that all lack a mesh
                // count as invalid arguments.
                Sequence s;
                s.frames = { MakeFrame(0), MakeFrame(1) };
                return s;
            },
            invalid, "no frame has attribute data" },
        { "custom type without a registry",
            [] {
                // Type 12 needs a name from the registry. Type 7 does not, as the accepted
                // sequences show.
                return OneMesh(WithTypes({ 0, 0, 0, 12, 12 }));
            },
            R::ApiMisuse, "attribute id 12 has no name; the write options need the attribute registry" },
        { "more parts in the mesh than in the description",
            [] {
                return OneMesh(EncodeGrid(GridOptions().Size(6).RowParts({ 0, 1 })));
            },
            invalid, "frame 0 meshlets are not grouped by known parts" },
        { "no parts", withDescription([](SequenceDescription& d) { d.parts.clear(); }), invalid, "no geometry parts" },
        { "unknown geometry", withDescription([](SequenceDescription& d) {
             // The basic description has a single geometry, so index 1 is the first one out of
             // range.
             d.parts.push_back({ 1, 0 });
         }),
            invalid, "part (1, 0) references an unknown geometry or material" },
        { "no material names: only material 0", withDescription([](SequenceDescription& d) {
             d.parts.push_back({ 0, 1 });
         }),
            invalid, "part (0, 1) references an unknown geometry or material" },
        { "65 geometry attributes",
            withDescription([](SequenceDescription& d) { d.geometryAttributes.assign(65, GeometryAttr(5, 1)); }),
            invalid, "65 geometry attributes, the limit is 64" },
        { "geometry attribute type 64", geometryAttribute(GeometryAttr(64, 1)), invalid,
            "invalid geometry attribute unknown" },
        { "geometry attribute position", geometryAttribute(GeometryAttr(0, 3)), invalid,
            "invalid geometry attribute position" },
        { "geometry attribute without a name", geometryAttribute(GeometryAttr(12, 1)), invalid,
            "invalid geometry attribute custom" },
        { "geometry attribute without components", geometryAttribute(GeometryAttr(5, 0)), invalid,
            "invalid geometry attribute color" },
        { "geometry attribute with 256 components", geometryAttribute(GeometryAttr(5, 256)), invalid,
            "invalid geometry attribute color" },
        { "geometry attribute with the vertex attribute's type and another count",
            geometryAttribute(GeometryAttr(3, 3)), invalid, "invalid geometry attribute texcoord" },
        { "geometry attribute with the vertex attribute's type and another data type",
            geometryAttribute(GeometryAttr(3, 2, 1)), invalid, "invalid geometry attribute texcoord" },
        { "geometry attribute data type 2 against a float32 vertex attribute", geometryAttribute(GeometryAttr(3, 2, 2)),
            invalid, "invalid geometry attribute texcoord" },
        { "geometry attribute twice", withDescription([](SequenceDescription& d) {
             // Type 5 is not a vertex attribute of this mesh and the two entries are equal, so the
             // repetition is the one thing left to refuse.
             d.geometryAttributes = { GeometryAttr(5, 4), GeometryAttr(5, 4) };
         }),
            invalid, "invalid geometry attribute color" },
        { "mask without values",
            [mesh] {
                Sequence s = OneMesh(mesh);
                s.description.geometryAttributes = { GeometryAttr(5, 4) };
                // Mask 1 selects the four-component attribute, which calls for four values, and
                // none are given.
                s.frames[0].geometryAttributeMasks = { 1 };
                return s;
            },
            invalid, "frame 0 geometry attribute masks do not match its values" },
        { "mask bit past the geometry attributes",
            [mesh] {
                Sequence s = OneMesh(mesh);
                s.description.geometryAttributes = { GeometryAttr(5, 1) };
                // Mask 2 sets bit 1, but the single attribute has index 0.
                s.frames[0].geometryAttributeMasks = { 2 };
                return s;
            },
            invalid, "frame 0 geometry attribute masks do not match its values" },
        { "more masks than geometries",
            [mesh] {
                Sequence s = OneMesh(mesh);
                s.description.geometryAttributes = { GeometryAttr(5, 1) };
                // Both masks are zero and need no values, so it is the number of masks, two for
                // one geometry, that is refused.
                s.frames[0].geometryAttributeMasks = { 0, 0 };
                return s;
            },
            invalid, "frame 0 geometry attribute masks do not match its values" },
        { "attribute per vertex and per geometry",
            [mesh] {
                Sequence s = OneMesh(mesh);
                s.description.geometryAttributes = { GeometryAttr(3, 2) };
                // The value count is right for the mask, so the check of masks against values
                // passes and the clash with the per-vertex texcoords is reached.
                s.frames[0].geometryAttributeMasks = { 1 };
                s.frames[0].geometryAttributeValues = { 1, 2 };
                return s;
            },
            invalid, "frame 0 has a geometry with an attribute both per vertex and per geometry" },
        { "per-geometry value on a geometry without meshlets, frame without per-geometry masks",
            [mesh] {
                // This mesh is encoded without part type masks, so its vertex attributes count for
                // every geometry, even one without meshlets. ThreeGeometries with { 0, 1, 1 } does
                // have the masks, and there a value on the empty geometry is accepted.
                Sequence s = OneMesh(mesh);
                s.description.geometryNames = { "body", "empty" };
                s.description.parts = { { 0, 0 }, { 1, 0 } };
                s.description.geometryAttributes = { GeometryAttr(3, 2) };
                s.frames[0].geometryAttributeMasks = { 0, 1 };
                s.frames[0].geometryAttributeValues = { 1, 2 };
                return s;
            },
            invalid, "frame 0 has a geometry with an attribute both per vertex and per geometry" },
        { "per-geometry value on a geometry whose meshlets carry it",
            [] {
                // Gives the value to "body", whose meshlets do carry texture coordinates, and to
                // no other geometry.
                return ThreeGeometries({ 1, 0, 0 });
            },
            invalid, "frame 0 has a geometry with an attribute both per vertex and per geometry" },
        { "frame numbers 4, 4",
            [mesh] {
                Sequence s = OneMesh(mesh, 2);
                // Equal numbers are refused as well as falling ones. In the message the first
                // number is the position in the list and the two 4s are frame numbers.
                s.frames[0].frameNumber = s.frames[1].frameNumber = 4;
                return s;
            },
            invalid, "frame numbers must increase, frame 1 has number 4 after 4" },
        { "the container refuses the description", withDescription([](SequenceDescription& d) {
             // This passes the writer's own checks and fails when the container is set up, hence
             // the encoder prefix with the text of the result code.
             d.metadata = { { "", "no key" } };
         }),
            invalid, "failed to initialize sequence encoder: " + ResultToString(invalid) },
        { "the container refuses a dynamic frame without its base",
            [mesh] {
                Sequence s;
                // The frame holds the base mesh itself, yet that is not enough: no earlier frame
                // has put the base into the file. The accepted case has two full frames in front
                // of its dynamic one.
                s.frames.push_back(DynamicFrame(0, mesh, { 0 }, { 0, kNone, kNone, kNone, kNone }));
                return s;
            },
            invalid, "failed to encode frame 0: " + ResultToString(invalid) },
    };
}

// Every refusal, through the one-pass and the streamed writer: the message and
// code, no output file, and no temp file once the writer is gone.
TEST(SequenceFileWriteTest, RefusalsLeaveNoOutput)
{
    for (const Refusal& refusal : Refusals()) {
        SCOPED_TRACE(refusal.label);
        for (const bool streamed : { false, true }) {
            // A new directory per run makes IsEmpty cover every name the writer may have used, and
            // keeps one run's leftovers from failing the next.
            TempDirectory directory;
            const std::string path = directory.File("out.qrvm");
            // Built again for each writer because the streamed call below takes the frames away.
            Sequence s = refusal.build();
            std::string error;
            // The streamed writer sees frames one at a time and the description at the end, while
            // the one-pass writer sees everything at once. Both must still report the same code
            // and text.
            const ResultCode result = streamed ? StreamFrames(path, std::move(s.frames), s.description, error)
                                               : WriteSequenceFile(path, s.frames, s.description, error);
            EXPECT_EQ(result, refusal.code) << (streamed ? "streamed" : "one pass");
            EXPECT_EQ(error, refusal.message) << (streamed ? "streamed" : "one pass");
            // Checked after the call has returned, so a payload file of the streamed writer has to
            // be gone by then.
            EXPECT_TRUE(directory.IsEmpty());
        }
    }
}

TEST(SequenceFileWriteTest, OutputFileThatCannotBeOpened)
{
    TempDirectory directory;
    // The parent folder does not exist. The empty directory afterwards also shows that the writer
    // did not create it.
    const std::string path = directory.File("missing/out.qrvm");
    Sequence s = OneMesh(EncodeGrid());
    std::string error;
    EXPECT_EQ(WriteSequenceFile(path, s.frames, s.description, error), ResultCode::IOError);
    EXPECT_EQ(error, "cannot open output file: " + path);
    EXPECT_TRUE(directory.IsEmpty());
}

// The counterpart of Refusal without a code or message, since success is the one expected result.
struct Accepted {
    const char* label;
    std::function<Sequence()> build;
};

// Sequences at the edges of the checks, each written and read back.
TEST(SequenceFileWriteTest, AcceptedSequencesReadBack)
{
    // The builders run inside this test, so they may capture the mesh and the registry by
    // reference.
    const auto mesh = EncodeGrid(GridOptions().Size(6));
    auto registry = std::make_shared<AttributeRegistry>();
    // Every slot gets a name, so that no type below 64 can fail for want of one in the case with
    // 63 attributes.
    registry->count = AttributeRegistry::kMaxCustomAttributes;
    for (uint32_t slot = 0; slot < registry->count; ++slot)
        registry->names[slot] = "extra" + std::to_string(slot);
    const Accepted cases[] = {
        { "one frame", [&] { return OneMesh(mesh); } },
        { "empty frames around meshes",
            [&] {
                // Frame numbers may be negative and may skip values as long as they rise. Frames
                // without a mesh stand before, between and after those with one.
                Sequence s;
                s.frames
                    = { MakeFrame(-5), MakeFrame(0, mesh), MakeFrame(7), MakeFrame(9, EncodeGrid()), MakeFrame(12) };
                return s;
            } },
        { "custom type 7 without a registry",
            [] {
                return OneMesh(WithTypes({ 0, 0, 0, 7, 7 }));
            } },
        { "64 components", [] { return OneMesh(WithManyComponents(64)); } },
        { "geometry attribute with 255 components",
            [&] {
                Sequence s = OneMesh(mesh);
                // 255 is the largest component count; 256 is among the refusals.
                s.description.geometryAttributes = { GeometryAttr(5, 255) };
                s.frames[0].geometryAttributeMasks = { 1 };
                s.frames[0].geometryAttributeValues.assign(255, 0x3F000000);
                return s;
            } },
        { "geometry attribute of a vertex type with the same count and data type, unused by the frame",
            [&] {
                Sequence s = OneMesh(mesh);
                s.description.geometryAttributes = { GeometryAttr(5, 4), GeometryAttr(3, 2) };
                // Mask 1 selects the first attribute alone, with four values. The texcoord
                // attribute is declared but given to no geometry, so it does not clash with the
                // per-vertex texcoords.
                s.frames[0].geometryAttributeMasks = { 1 };
                s.frames[0].geometryAttributeValues = { 1, 2, 3, 4 };
                return s;
            } },
        { "per-geometry value on geometries whose meshlets lack it, or that have none",
            [] {
                return ThreeGeometries({ 0, 1, 1 });
            } },
        { "63 geometry attributes, every type but the position",
            [&] {
                Sequence s = OneMesh(mesh);
                s.description.attributeRegistry = registry;
                // Type t lands at index t - 1. Texcoord gets two components to match the mesh and
                // the others get one. As positions, type 64 and duplicates are refused, 63 is the
                // most that a description can really hold, although the stated limit is 64.
                for (uint32_t t = 1; t < 64; ++t)
                    s.description.geometryAttributes.push_back(GeometryAttr(t, t == 3 ? 2 : 1));
                // Texcoord is also per vertex: this geometry carries every other one.
                s.frames[0].geometryAttributeMasks = { ((uint64_t(1) << 63) - 1) & ~uint64_t(1u << 2) };
                // The mask sets bits 0 to 62 and clears bit 2, the index of texcoord. That leaves
                // 62 attributes of one component each, so 62 values.
                s.frames[0].geometryAttributeValues.assign(62, 7);
                return s;
            } },
        { "dynamic frame over its base",
            [&] {
                Sequence s = OneMesh(mesh, 2);
                // The base is already in the file from frames 0 and 1. The dynamic mesh supplies
                // the positions, and the texcoords have no dynamic counterpart.
                s.frames.push_back(DynamicFrame(2, mesh, { 0, 1, 2 }, { 0, 1, 2, kNone, kNone }));
                return s;
            } },
        { "material names and sockets",
            [&] {
                Sequence s = OneMesh(mesh, 3);
                s.description.materialNames = { "skin", "cloth" };
                // Material 1 is valid here because two material names exist; without names the
                // same index is refused.
                s.description.parts = { { 0, 1 } };
                s.description.socketNames = { "hand" };
                s.description.metadata = { { "author", "test" } };
                // One matrix for the one socket, on the middle frame alone, so frames that leave
                // out their socket transforms are covered too.
                s.frames[1].socketTransforms.push_back({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 2, 1, 1 });
                s.frames[2].metadata = { { "k", "v" } };
                return s;
            } },
    };
    for (const Accepted& accepted : cases) {
        SCOPED_TRACE(accepted.label);
        TempDirectory directory;
        const std::string path = directory.File("out.qrvm");
        const Sequence s = accepted.build();
        std::string error;
        // The frames are const and are not consumed by the one-pass writer, so the same objects
        // serve as the expected content for the reader.
        ASSERT_EQ(WriteSequenceFile(path, s.frames, s.description, error), ResultCode::Success) << error;
        ExpectReaderAccepts(path, s.frames);
    }
}

// The same frames streamed and written in one pass give the same bytes apart
// from the file identifier and the header checksum.
TEST(SequenceFileWriteTest, StreamedAndOnePassFilesMatch)
{
    const auto a = EncodeGrid(GridOptions().Size(10));
    const auto b = EncodeGrid(GridOptions().Size(80));
    Sequence s;
    // Covers the ways a mesh can recur: the same object in a row, the same object again after
    // another mesh, and an equal copy as a separate object (frame number 4). Both writers must
    // make the same sharing decisions or the bytes would differ.
    s.frames = { MakeFrame(0), MakeFrame(1, a), MakeFrame(2, a), MakeFrame(3, b),
        MakeFrame(4, Edited(b, [](OrvaloMesh&) {})), MakeFrame(6, a) };
    // Gives one frame a transform that its neighbours lack, so the two files are also compared on
    // transforms that change.
    s.frames[2].geometryTransforms.push_back({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1 });
    // Replaces the two texcoord components over mesh `a`, which full frames before it have already
    // stored.
    s.frames.push_back(DynamicFrame(8, a, { 3, 4 }, { kNone, kNone, kNone, 0, 1 }));

    TempDirectory directory;
    const std::string onePass = directory.File("one.qrvm");
    const std::string streamed = directory.File("streamed.qrvm");
    std::string error;
    ASSERT_EQ(WriteSequenceFile(onePass, s.frames, s.description, error), ResultCode::Success) << error;
    // The frames are passed without a move because they are needed again below as the expected
    // content.
    ASSERT_EQ(StreamFrames(streamed, s.frames, s.description, error), ResultCode::Success) << error;
    EXPECT_FALSE(std::filesystem::exists(streamed + ".payload.tmp"));

    std::vector<uint8_t> x = ReadBytes(onePass);
    std::vector<uint8_t> y = ReadBytes(streamed);
    ASSERT_EQ(x.size(), y.size());
    // Bytes 24 to 39 are the 16-byte file identifier. It is drawn anew for each file, so it has to
    // differ even when the content is the same.
    EXPECT_NE(
        std::vector<uint8_t>(x.begin() + 24, x.begin() + 40), std::vector<uint8_t>(y.begin() + 24, y.begin() + 40));
    // Clears the identifier and the 8-byte header checksum at 336, the two places allowed to
    // differ, so that the rest can be compared whole.
    for (auto* file : { &x, &y }) {
        std::fill(file->begin() + 24, file->begin() + 40, 0);
        std::fill(file->begin() + 336, file->begin() + 344, 0);
    }
    EXPECT_TRUE(x == y);
    ExpectReaderAccepts(onePass, s.frames);
    ExpectReaderAccepts(streamed, s.frames);
}

// The flag needs at least two frames, a mesh in every frame and one topology throughout. The cases
// break each condition in turn, and the pair of equal small topologies shows that separate mesh
// objects can still count as one topology.
TEST(SequenceFileWriteTest, SingleTopologyFlag)
{
    const auto mesh = EncodeGrid();
    const struct {
        const char* label;
        // A null entry becomes a frame without a mesh.
        std::vector<std::shared_ptr<const OrvaloMesh>> meshes;
        bool single;
    } cases[] = {
        { "one frame", { mesh }, false },
        { "two frames, one mesh object", { mesh, mesh }, true },
        { "equal small topologies", { mesh, EncodeGrid(GridOptions().Offset(3)) }, true },
        { "two topologies", { mesh, EncodeGrid(GridOptions().Size(5)) }, false },
        { "a frame without a mesh", { mesh, nullptr }, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sequence s;
        for (size_t i = 0; i < c.meshes.size(); ++i)
            s.frames.push_back(MakeFrame(int32_t(i), c.meshes[i]));
        TempDirectory directory;
        const std::string path = directory.File("out.qrvm");
        std::string error;
        ASSERT_EQ(WriteSequenceFile(path, s.frames, s.description, error), ResultCode::Success) << error;
        Orvalo::QRV::Encoding::SequenceDecoder decoder;
        ASSERT_EQ(OpenWritten(path, decoder), ResultCode::Success);
        // Bit 0 of the flags is the single topology flag. It is compared as a bool so that other
        // bits do not matter.
        EXPECT_EQ((decoder.GetInitSegment().initFlags & 1) != 0, c.single);
        EXPECT_EQ((decoder.GetInitSegment().initFlags & 2) != 0, true); // predictFromPreviousVertex by default
    }
}

// Frames sharing one mesh object share its ranges and append nothing;
// identical transform blocks are stored once per group position.
TEST(SequenceFileWriteTest, SharedMeshRangesAndChannelBlocks)
{
    const auto mesh = EncodeGrid();
    // Forty frames make two full groups of 16 and a third of 8, so group starts at 0, 16 and 32
    // are covered.
    Sequence s = OneMesh(mesh, 40);
    TempDirectory directory;
    const std::string path = directory.File("out.qrvm");
    std::string error;
    ASSERT_EQ(WriteSequenceFile(path, s.frames, s.description, error), ResultCode::Success) << error;
    Orvalo::QRV::Encoding::SequenceDecoder decoder;
    ASSERT_EQ(OpenWritten(path, decoder), ResultCode::Success);
    const auto& entries = decoder.GetFrameDirectory().entries;
    ASSERT_EQ(entries.size(), 40u);
    // The first frame must hold the mesh data; otherwise the empty ranges of the later frames
    // would prove nothing.
    EXPECT_FALSE(entries[0].frameDataRange.Empty());
    for (size_t i = 1; i < 40; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(entries[i].frameDataRange.Empty());
        EXPECT_EQ(entries[i].topologyTriple, entries[0].topologyTriple);
        EXPECT_EQ(entries[i].componentTriples, entries[0].componentTriples);
        EXPECT_EQ(entries[i].meshletMetadataRange, entries[0].meshletMetadataRange);
        // Frames at the start of a group share the block of frame 0 and all the others share that
        // of frame 1. Frame 32 compares with entry 0, and frame 33 with entry 1.
        const size_t blockOf = (i % 16 == 0) ? 0 : 1;
        EXPECT_EQ(entries[i].geometryTransformsRange, entries[blockOf].geometryTransformsRange);
    }
    // Shows that there really are two different blocks. Without this, a single block for all
    // frames would pass the loop too.
    EXPECT_NE(entries[1].geometryTransformsRange, entries[0].geometryTransformsRange);
}

// A real mesh, two frames of it and a third with moved positions.
TEST(SequenceFileWriteTest, RealMeshRoundTrip)
{
    const auto loaded
        = Orvalo::TestSupport::LoadMeshFile(std::string(ORVALO_QRV_SHARED_DIR) + "/data/meshes/spider.obj");
    ASSERT_EQ(loaded.error, "");
    std::vector<Orvalo::QRV::Triangle> triangles(loaded.triangles.begin(), loaded.triangles.end());
    // Encodes the loaded mesh with every coordinate moved by `shift`. The attributes point into
    // the local vectors, so these must live until EncodeMesh has returned.
    const auto encode = [&](float shift) {
        std::vector<float> positions = loaded.positions;
        for (float& p : positions)
            p += shift;
        std::vector<Orvalo::QRV::AttributeDesc> attributes(1);
        attributes[0].type = 0;
        attributes[0].components = 3;
        attributes[0].dataBegin = positions.data();
        attributes[0].dataEnd = positions.data() + positions.size();
        // Declared outside the condition because the attribute keeps pointers into it after the
        // block ends.
        std::vector<float> texcoords = loaded.texcoords;
        if (!texcoords.empty()) {
            Orvalo::QRV::AttributeDesc t {};
            t.type = 3;
            t.components = 2;
            t.dataBegin = texcoords.data();
            t.dataEnd = texcoords.data() + texcoords.size();
            attributes.push_back(t);
        }
        auto mesh = std::make_shared<OrvaloMesh>();
        // Puts every triangle in part 0, which the basic description knows.
        const std::vector<uint32_t> parts(triangles.size(), 0);
        Orvalo::QRV::EncodeMesh(*mesh, triangles, attributes, parts, {}, {}, {}, {});
        // A fatal assertion returns without a value, which does not compile in a lambda that
        // returns a mesh, so this one is not fatal.
        EXPECT_EQ(mesh->error, "");
        return std::shared_ptr<const OrvaloMesh>(std::move(mesh));
    };
    const auto first = encode(0.0f);
    // Two frames share one mesh object; the third is encoded separately from the same triangles
    // with each coordinate raised by 0.5.
    Sequence s = OneMesh(first, 2);
    s.frames.push_back(MakeFrame(2, encode(0.5f)));
    TempDirectory directory;
    const std::string path = directory.File("spider.qrvm");
    std::string error;
    ASSERT_EQ(StreamFrames(path, s.frames, s.description, error), ResultCode::Success) << error;
    ExpectReaderAccepts(path, s.frames);
}

// Output does not depend on the number of threads the channel encoder uses.
TEST(SequenceFileWriteTest, OutputIndependentOfThreadCount)
{
    const auto mesh = EncodeGrid();
    Sequence s = OneMesh(mesh, 48);
    // Transforms vary from frame to frame, so the blocks differ and there is real work to divide
    // among threads. Frame 7, for example, gets 1.75 and 2.
    for (size_t i = 0; i < s.frames.size(); ++i)
        s.frames[i].geometryTransforms.push_back(
            { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(i) * 0.25f, float(i % 5), 0, 1 });
    TempDirectory directory;
    std::string error;
    {
        // The limit lasts to the end of this block, so the second file is written with the usual
        // number of threads.
        Orvalo::Platform::ScopedParallelismLimit limit(1);
        ASSERT_EQ(WriteSequenceFile(directory.File("one.qrvm"), s.frames, s.description, error), ResultCode::Success);
    }
    ASSERT_EQ(WriteSequenceFile(directory.File("many.qrvm"), s.frames, s.description, error), ResultCode::Success);
    std::vector<uint8_t> x = ReadBytes(directory.File("one.qrvm"));
    std::vector<uint8_t> y = ReadBytes(directory.File("many.qrvm"));
    // The identifier and the header checksum differ between any two files, so they are cleared
    // before the comparison.
    for (auto* file : { &x, &y }) {
        std::fill(file->begin() + 24, file->begin() + 40, 0);
        std::fill(file->begin() + 336, file->begin() + 344, 0);
    }
    EXPECT_TRUE(x == y);
}

// A fixed pattern (3, 10, 17 and so on, modulo 256), so that each call returns the same bytes and
// a test can call it again to compare.
std::vector<uint8_t> EarlierBytes()
{
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

// The stream closes on return, so the bytes are in the file before the writer under test runs.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Follows symbolic links, so for a link this gives the permissions of the file it names.
std::filesystem::perms Permissions(const std::string& path) { return std::filesystem::status(path).permissions(); }

// A file size limit makes the write fail, whether it fails while the container writes or only
// when the buffered end of the file is flushed on close: IOError, and the path holds what it
// held before. The file goes to a temporary file that replaces the output only once it is
// complete, so no partial output is left where there was nothing, and an earlier file keeps
// its bytes and permissions with nothing else left in the folder; a write that then succeeds
// replaces it, keeping its permissions.
TEST(SequenceFileWriteTest, FailedWriteLeavesThePathAsItWas)
{
    struct rlimit original { };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call fails with an error that the writer can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<uint8_t> earlier = EarlierBytes();
    // Not the 0644 that a new file gets under the common umask 022, so a replacement that lost the
    // earlier permissions would show.
    const auto earlierPermissions = std::filesystem::perms(0640);
    const struct {
        const char* label;
        uint32_t size;
        bool streamed;
        // Selects both the limit and the expected message: the flush on close names the path,
        // while a failure inside the container gives the text of the result code.
        bool flushFailure;
    } cases[] = {
        { "small, one pass", 4, false, true },
        { "large, one pass", 80, false, false },
        { "large, streamed", 80, true, false },
    };
    for (const auto& c : cases) {
        for (const bool earlierFile : { false, true }) {
            SCOPED_TRACE(std::string(c.label) + (earlierFile ? ", over an earlier file" : ", new file"));
            TempDirectory directory;
            const std::string path = directory.File("out.qrvm");
            const auto mesh = EncodeGrid(GridOptions().Size(c.size));
            std::string error;
            struct rlimit limited = original;
            // Lowers the soft limit and leaves the hard one, as a process without privileges may
            // raise the soft limit again later but not the hard one.
            limited.rlim_cur = 1024;
            if (c.flushFailure) {
                // One byte short: the last small pieces are still buffered when the
                // container finishes, so only the flush on close can fail.
                Sequence s = OneMesh(mesh, 2);
                ASSERT_EQ(WriteSequenceFile(path, s.frames, s.description, error), ResultCode::Success);
                // Uses the size of a trial file, which works because a second write of the same
                // sequence has the same length.
                limited.rlim_cur = std::filesystem::file_size(path) - 1;
                std::filesystem::remove(path);
            }
            if (earlierFile) {
                // Must come before the limit is set: the 5000 bytes are more than the 1024 allowed
                // afterwards.
                WriteBytes(path, earlier);
                std::filesystem::permissions(path, earlierPermissions);
            }

            Sequence s = OneMesh(mesh, 2);
            ResultCode result;
            if (c.streamed) {
                // Driven by hand rather than through StreamFrames so that the limit can be placed
                // between adding frames and finishing. The writer lives to the end of this block,
                // so its payload file is gone by the checks further down.
                SequenceFileWriterHandle writer;
                CreateSequenceFileWriter(writer);
                ASSERT_EQ(writer->OpenPayloadFile(path + ".payload.tmp", error), ResultCode::Success);
                for (EncodedFrame& frame : s.frames)
                    ASSERT_EQ(writer->AddFrame(std::move(frame), kNoRepeat, error), ResultCode::Success);
                // Set after the frames are added, so the payload file is written in full and the
                // failure belongs to Finish.
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
                result = writer->Finish(path, s.description, error);
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
                // Only the payload temp file beside what was there, until the writer goes.
                EXPECT_EQ(directory.Names(),
                    earlierFile ? std::vector<std::string>({ "out.qrvm", "out.qrvm.payload.tmp" })
                                : std::vector<std::string>({ "out.qrvm.payload.tmp" }));
            } else {
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
                result = WriteSequenceFile(path, s.frames, s.description, error);
                // The limit applies to the whole process, so it is lifted right after the call,
                // before anything else writes.
                ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
            }
            EXPECT_EQ(result, ResultCode::IOError);
            EXPECT_EQ(error,
                c.flushFailure ? "failed to write file: " + path
                               : "failed to write file: " + ResultToString(ResultCode::IOError));
            if (!earlierFile) {
                EXPECT_TRUE(directory.IsEmpty());
                continue;
            }
            EXPECT_TRUE(ReadBytes(path) == earlier);
            EXPECT_EQ(Permissions(path), earlierPermissions);
            EXPECT_EQ(directory.Names(), std::vector<std::string>({ "out.qrvm" }));

            // A fresh sequence, as the streamed case has moved its frames away. The limit is
            // lifted by now, so the same write over the same earlier file has to succeed.
            Sequence again = OneMesh(mesh, 2);
            result = c.streamed ? StreamFrames(path, std::move(again.frames), again.description, error)
                                : WriteSequenceFile(path, again.frames, again.description, error);
            ASSERT_EQ(result, ResultCode::Success) << error;
            Orvalo::QRV::Encoding::SequenceDecoder decoder;
            EXPECT_EQ(OpenWritten(path, decoder), ResultCode::Success);
            EXPECT_EQ(Permissions(path), earlierPermissions);
            EXPECT_EQ(directory.Names(), std::vector<std::string>({ "out.qrvm" }));
        }
    }
    // Restores the earlier handling of the signal for tests that run later in this process.
    std::signal(SIGXFSZ, previousHandler);
}

// What the path holds decides how it is written: a new file gets the permissions an output
// stream gives it (the umask's); a link to a regular file stays a link and its file is
// replaced; a dangling link and a device are written through as they always were.
TEST(SequenceFileWriteTest, OutputPathsOfEveryKind)
{
    const auto mesh = EncodeGrid();
    const Sequence s = OneMesh(mesh, 2);
    std::string error;
    TempDirectory directory;

    // An output stream asks for 0666 and the umask clears bits from it: 027 leaves 0640 and 0277
    // leaves 0400. In the second case the finished file is read-only, which must not stop the
    // writer from completing it.
    for (const auto& [mask, permissions] : { std::pair { 027, 0640 }, std::pair { 0277, 0400 } }) {
        const std::string path = directory.File(("new-" + std::to_string(mask) + ".qrvm").c_str());
        const mode_t previousMask = umask(mode_t(mask));
        const ResultCode result = WriteSequenceFile(path, s.frames, s.description, error);
        // The umask belongs to the process, so it is put back before any assertion can leave the
        // test.
        umask(previousMask);
        ASSERT_EQ(result, ResultCode::Success) << error;
        EXPECT_EQ(Permissions(path), std::filesystem::perms(permissions)) << mask;
        EXPECT_TRUE(std::filesystem::file_size(path) > 64);
        std::filesystem::remove(path);
    }
    EXPECT_TRUE(directory.IsEmpty());

    // A link into another folder, relative, to a file of the earlier bytes.
    TempDirectory elsewhere;
    const std::string file = elsewhere.File("real.qrvm");
    WriteBytes(file, EarlierBytes());
    const std::string link = directory.File("link.qrvm");
    // A relative target is resolved from the folder of the link, not from the working directory,
    // so the writer has to resolve it the same way to find the file.
    std::filesystem::create_symlink(std::filesystem::relative(file, directory.Path()), link);
    ASSERT_EQ(WriteSequenceFile(link, s.frames, s.description, error), ResultCode::Success) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // Shows that the new content reached the target, while the check before it shows that the link
    // was not replaced by a file.
    EXPECT_TRUE(ReadBytes(file) != EarlierBytes());
    Orvalo::QRV::Encoding::SequenceDecoder decoder;
    EXPECT_EQ(OpenWritten(link, decoder), ResultCode::Success);
    // The replacement must leave no temporary file in the folder of the target, nor in that of the
    // link, which is checked next.
    EXPECT_EQ(elsewhere.Names(), std::vector<std::string>({ "real.qrvm" }));
    EXPECT_EQ(directory.Names(), std::vector<std::string>({ "link.qrvm" }));

    // A dangling link: the file it names is created.
    const std::string dangling = directory.File("dangling.qrvm");
    // The target does not exist yet, so there is no file to replace and no permissions to keep.
    std::filesystem::create_symlink(elsewhere.File("created.qrvm"), dangling);
    ASSERT_EQ(WriteSequenceFile(dangling, s.frames, s.description, error), ResultCode::Success) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    EXPECT_TRUE(std::filesystem::is_regular_file(elsewhere.File("created.qrvm")));

    // A device is written to, never replaced.
    ASSERT_EQ(WriteSequenceFile("/dev/null", s.frames, s.description, error), ResultCode::Success) << error;
    // Renaming a finished file over the path would have left a regular file here.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

    // A folder that cannot take a new file, holding a file that may be written: written in
    // place, as before. (The superuser may write any folder.)
    if (geteuid() != 0) {
        TempDirectory closed;
        const std::string path = closed.File("out.qrvm");
        WriteBytes(path, EarlierBytes());
        // Without write permission on the folder no temporary file can be created in it, but the
        // file inside can still be opened for writing.
        std::filesystem::permissions(closed.Path(), std::filesystem::perms(0500));
        const ResultCode result = WriteSequenceFile(path, s.frames, s.description, error);
        // Restored before the assertions so that the directory can be cleaned up however the test
        // ends.
        std::filesystem::permissions(closed.Path(), std::filesystem::perms(0700));
        ASSERT_EQ(result, ResultCode::Success) << error;
        EXPECT_EQ(OpenWritten(path, decoder), ResultCode::Success);
        EXPECT_EQ(closed.Names(), std::vector<std::string>({ "out.qrvm" }));
    }
}

// DrawFileId takes a main source and a fallback. A source fills four words and returns whether it
// succeeded.
TEST(FileIdentifierTest, LayoutAndFallbacks)
{
    std::array<uint8_t, 16> id {};
    // Makes a source that returns the same words on each call. They are captured by value because
    // the source outlives the argument.
    const auto fixed = [](std::array<uint32_t, 4> words) {
        return [words](std::array<uint32_t, 4>& out) {
            out = words;
            return true;
        };
    };
    ASSERT_TRUE(DrawFileId(id, fixed({ 0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10 }), nullptr));
    // Words are paired with the first as the high half, and each pair is stored as a little-endian
    // 64-bit value. The first byte of the identifier is therefore 0x08 and the eighth is 0x01.
    EXPECT_EQ(Orvalo::QRV::Encoding::LoadU64LE(id.data()), 0x0102030405060708ull);
    EXPECT_EQ(Orvalo::QRV::Encoding::LoadU64LE(id.data() + 8), 0x090A0B0C0D0E0F10ull);

    // The return type is spelled out because a body that just throws would otherwise be deduced as
    // void. An exception has to count as a failed source and lead to the fallback, not leave
    // DrawFileId.
    const auto throwing = [](std::array<uint32_t, 4>&) -> bool { throw std::runtime_error("no entropy"); };
    ASSERT_TRUE(DrawFileId(id, throwing, fixed({ 0, 0, 0, 1 })));
    EXPECT_EQ(Orvalo::QRV::Encoding::LoadU64LE(id.data() + 8), 1u);
    const auto failing = [](std::array<uint32_t, 4>&) { return false; };
    // With both sources failing, the result is false rather than an exception.
    EXPECT_FALSE(DrawFileId(id, throwing, failing));
    // A source that yields nothing but zeros has to end in failure, so the repeated draws must be
    // limited in number.
    EXPECT_FALSE(DrawFileId(id, fixed({ 0, 0, 0, 0 }), nullptr));

    // Zeros are drawn again.
    int calls = 0;
    ASSERT_TRUE(DrawFileId(id, [&](std::array<uint32_t, 4>& out) {
        // Gives zeros on the first two calls and a last word of 9 on the third, so success needs
        // two repeats.
        out = { 0, 0, 0, ++calls == 3 ? 9u : 0u };
        return true;
    }));
    // Exactly three calls: the drawing stops at the first result that is not all zero.
    EXPECT_EQ(calls, 3);

    std::array<uint8_t, 16> a {}, b {};
    ASSERT_TRUE(DrawFileId(a));
    // Without an explicit fallback, a failing main source still succeeds through the default one.
    // The two identifiers are separate 128-bit draws, so an accidental match is too unlikely to
    // matter.
    ASSERT_TRUE(DrawFileId(b, failing));
    EXPECT_NE(a, b);
}

} // namespace
