// Frame intake checks: every refusal of a frame with its exact text and code, what earlier
// frames fix for the sequence, and that a refused frame changes nothing but the custom
// attribute names it registered.
#include "compression/FrameIntakeSupport.h"
#include "compression/intake/MeshDataValidation.h"
#include "compression/intake/MetadataValidation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace OrvaloQRVTest {
namespace {

    // Bits 0, 1 and 2 stand for the first three vertex attributes of SixVertexFrame. Used as a
    // geometry's mask, it leaves out an attribute appended at index 3.
    constexpr uint64_t kPositionNormalTexcoord = 0b111;

    // One geometry "a" that owns both triangles.
    void OneGeometry(TestFrame& frame, TestGeometry geometry = Geometry("a"))
    {
        // Both triangles get geometry id 0, so the id count (2) and range hold and a case can
        // break one other thing. Cases that need more geometries or other ids change these lists
        // after the call.
        frame.geometries = { geometry };
        frame.geometryIds = { 0, 0 };
    }

    // Builds a custom attribute whose value count matches its declared size, so the count check
    // passes unless a case alters it. With 2 components and 6 vertices it holds 12 values.
    TestAttribute Custom(const char* name, uint32_t components, uint32_t vertices = 6, uint32_t dataType = 0)
    {
        TestAttribute attribute(ORVALO_QRV_ATTRIBUTE_CUSTOM, components, {}, name);
        // The data type decides which of the two arrays is filled. The other stays empty, because
        // an int32 attribute that also carries float32 data is refused.
        attribute.dataType = dataType;
        if (dataType == ORVALO_QRV_DATA_INT32)
            attribute.intValues.assign(size_t(components) * vertices, 1);
        else
            attribute.values.assign(size_t(components) * vertices, 0.5f);
        return attribute;
    }

    TestAttribute Color(uint32_t vertices = 6)
    {
        // Four components for each vertex, 24 ones for the default six. Appended to SixVertexFrame
        // it becomes attribute 3, the bit that kPositionNormalTexcoord does not set.
        return TestAttribute(ORVALO_QRV_ATTRIBUTE_COLOR, 4, std::vector<float>(4 * vertices, 1.0f));
    }

    // One row of the table that the first test walks. The callbacks run in the order configure,
    // earlier, change, each on objects made fresh for that row, so rows do not depend on one
    // another.
    struct ValidationCase {
        const char* name;
        // May be left empty, as may earlier; the test checks both before calling them. An empty
        // configure means default settings.
        std::function<void(CompressionSettings&)> configure;
        // Frames accepted before the one under test (numbered 1, 2, ...).
        std::function<void(std::vector<TestFrame>&)> earlier;
        // Called without a check, so each row must set it, with an empty lambda if the frame needs
        // no change. An empty std::function would throw std::bad_function_call.
        std::function<void(TestFrame&)> change;
        std::string message; // empty: accepted
    };

    // Makes a list with a single frame numbered 1, for use as the earlier frames of a case. The
    // change is applied to a valid SixVertexFrame, and the result has to be accepted or the test
    // stops at its setup.
    std::vector<TestFrame> One(std::function<void(TestFrame&)> change)
    {
        TestFrame frame = SixVertexFrame(1);
        change(frame);
        return { frame };
    }

    // Builds the table once, on the first call, and hands out the same list afterwards. The
    // lambdas in it run after this function has returned, so they must not refer to its locals.
    const std::vector<ValidationCase>& Cases()
    {
        // The lambda that needs this value captures it by copy. A capture by reference would
        // dangle, because the static table outlives this local.
        const float inf = std::numeric_limits<float>::infinity();
        static const std::vector<ValidationCase> cases = {
            // Attribute types are resolved before any other check.
            { "unknown attribute type", {}, {}, [](TestFrame& f) { f.attributes[1].type = 99; },
                "Frame 7: attribute 1: unknown attribute type 99." },
            { "int32 built-in attribute", {}, {},
                [](TestFrame& f) {
                    // The 18 integers are the 6 x 3 values the normal needs and the floats are
                    // removed, so the data agrees with the declared type. What remains to refuse
                    // is int32 on a built-in attribute.
                    f.attributes[1].dataType = ORVALO_QRV_DATA_INT32;
                    f.attributes[1].intValues.assign(18, 0);
                    f.attributes[1].values.clear();
                },
                "Frame 7: attribute 1: built-in attribute normal is float32, only custom attributes may be int32." },
            { "custom attribute named like a built-in one", {}, {},
                [](TestFrame& f) { f.attributes.push_back(Custom("color", 1)); },
                "Frame 7: attribute 3: custom attribute \"color\" has the name of a built-in attribute." },
            { "geometry mask beyond the attributes, before any frame check", {}, {},
                [](TestFrame& f) {
                    // Three attributes use bits 0 to 2, so bit 3 is the first one beyond them.
                    OneGeometry(f, Geometry("a").Mask(uint64_t(1) << 3));
                    f.indices.push_back(0); // 7 indices would be refused later
                    f.attributes.clear();
                    f.attributes = SixVertexFrame().attributes;
                },
                "Frame 7: geometry 0 has vertex attribute mask bits beyond the frame's 3 attributes." },
            { "geometry attribute of an unknown data type", {}, {},
                [](TestFrame& f) {
                    // The braces give type, component count, custom name (null for a built-in
                    // type) and data type. No values are passed, yet the expected text is about
                    // type 5, so the data type is checked before missing values.
                    OneGeometry(f, Geometry("a").Attributes({ { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 5 } }));
                },
                "Frame 7: geometry 0 attribute 0: unknown attribute data type 5." },
            { "piece change mask beyond the attributes", {}, {},
                [](TestFrame& f) {
                    // Both triangles belong to piece 4, so the piece ids themselves are valid. Bit
                    // 5 points past the three attributes and the message names the piece by its
                    // id, not by its place in the list.
                    f.pieceIds = { 4, 4 };
                    f.pieceChanges = { { 4, uint64_t(1) << 5 } };
                },
                "Frame 7: piece 4 has changed attribute mask bits beyond the frame's 3 attributes." },
            { "piece change mask of all ones", {}, {},
                [](TestFrame& f) {
                    f.pieceIds = { 4, 4 };
                    // All ones is accepted although it also sets bits 3 to 63, which have no
                    // attribute here. A mask such as 1 << 5 is refused, so a stricter range check
                    // must keep this exception.
                    f.pieceChanges = { { 4, ~uint64_t(0) } };
                },
                "" },

            // The frame itself.
            { "no attributes", {}, {}, [](TestFrame& f) { f.attributes.clear(); }, "Frame 7: no vertex attributes." },
            { "first attribute not POSITION", {}, {}, [](TestFrame& f) { std::swap(f.attributes[0], f.attributes[1]); },
                "Frame 7: the first attribute must be POSITION with at least one component." },
            { "POSITION without components", {}, {}, [](TestFrame& f) { f.attributes[0].components = 0; },
                "Frame 7: the first attribute must be POSITION with at least one component." },
            { "triangles without vertices", {}, {}, [](TestFrame& f) { f.attributes[0].values.clear(); },
                "Frame 7: triangles without vertices." },
            { "2-component position baked with a translation along z",
                [](CompressionSettings& s) { s.bakeGeometryTransforms = true; }, {},
                [](TestFrame& f) {
                    // Twelve values are two components for each of six vertices, so the value
                    // count is right and the transform decides the outcome.
                    f.attributes[0]
                        = TestAttribute(ORVALO_QRV_ATTRIBUTE_POSITION, 2, { 0, 0, 1, 0, 0, 1, 2, 0, 3, 0, 2, 1 });
                    // The 16 values are four groups of four with the translation in the last
                    // group, here 0, 0, 1. Baking would give the vertices a z of 1, which two
                    // components cannot hold.
                    OneGeometry(f, Geometry("a").Transform({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1 }));
                },
                "Frame 7: POSITION has 2 components and baking the geometry transforms would move it out of them." },
            { "2-component position baked with a translation along x and y",
                [](CompressionSettings& s) { s.bakeGeometryTransforms = true; }, {},
                [](TestFrame& f) {
                    f.attributes[0]
                        = TestAttribute(ORVALO_QRV_ATTRIBUTE_POSITION, 2, { 0, 0, 1, 0, 0, 1, 2, 0, 3, 0, 2, 1 });
                    // The same 2-component position with translation 5, -2, 0. z stays 0, so the
                    // moved points still fit in two components and the frame is accepted.
                    OneGeometry(f, Geometry("a").Transform({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, -2, 0, 1 }));
                },
                "" },
            { "attribute value count", {}, {}, [](TestFrame& f) { f.attributes[1].values.resize(5); },
                "Frame 7: attribute 1 holds 5 values, but 6 vertices need 18." },
            { "int32 attribute with float32 data", {}, {},
                [](TestFrame& f) {
                    // Custom fills the six integers this attribute needs. The single float added
                    // next is therefore the one thing wrong: an int32 attribute must not carry
                    // float32 data even when its integers are complete.
                    TestAttribute weight = Custom("weight", 1, 6, ORVALO_QRV_DATA_INT32);
                    weight.values = { 1 };
                    f.attributes.push_back(weight);
                },
                "Frame 7: attribute 3 is int32 but has float32 data (dataBegin/dataEnd)." },
            { "repeated type", {}, {}, [](TestFrame& f) { f.attributes.push_back(f.attributes[1]); },
                "Frame 7: attribute 3 repeats the type normal." },
            { "repeated custom name", {}, {},
                [](TestFrame& f) {
                    // Two custom attributes with the same name resolve to the same type, so the
                    // second, at index 4, counts as a repeat just as a second normal does.
                    f.attributes.push_back(Custom("weight", 1));
                    f.attributes.push_back(Custom("weight", 1));
                },
                "Frame 7: attribute 4 repeats the type weight." },
            { "component count fixed by an earlier frame", {},
                [](std::vector<TestFrame>& e) { e = One([](TestFrame&) {}); },
                [](TestFrame& f) {
                    // 24 values are 4 components for 6 vertices, so the value count passes and the
                    // frame is consistent in itself. The refusal comes from frame 1, which fixed
                    // the normal at 3 components.
                    f.attributes[1] = TestAttribute(ORVALO_QRV_ATTRIBUTE_NORMAL, 4, std::vector<float>(24, 0.5f));
                },
                "Frame 7: attribute 1 has 4 normal components, the sequence has 3." },
            { "custom component count fixed by an earlier frame", {},
                [](std::vector<TestFrame>& e) {
                    // Custom names are bound to a component count in the same way as built-in
                    // types: frame 1 sets weight to 2, and the later frame's 1 no longer fits.
                    e = One([](TestFrame& f) { f.attributes.push_back(Custom("weight", 2)); });
                },
                [](TestFrame& f) { f.attributes.push_back(Custom("weight", 1)); },
                "Frame 7: attribute 3 has 1 weight components, the sequence has 2." },
            { "60 components and 4 for tangents", [](CompressionSettings& s) { s.bakeTangents = true; }, {},
                [](TestFrame& f) { f.attributes.push_back(Custom("pad", 52)); }, "" },
            { "61 components and 4 for tangents", [](CompressionSettings& s) { s.bakeTangents = true; }, {},
                [](TestFrame& f) { f.attributes.push_back(Custom("pad", 53)); },
                "Frame 7: 65 attribute components, the limit is 64." },
            { "61 components without tangents", {}, {}, [](TestFrame& f) { f.attributes.push_back(Custom("pad", 53)); },
                "" },
            { "65 components", {}, {}, [](TestFrame& f) { f.attributes.push_back(Custom("pad", 57)); },
                "Frame 7: 65 attribute components, the limit is 64." },
            // Baked, geometry attributes become vertex attributes: a type the frame has per vertex
            // takes no components of its own, a type it lacks takes its components once, and so
            // does a type an earlier frame put in the layout.
            { "64 components baked with a geometry normal beside the vertex normal",
                [](CompressionSettings& s) { s.bakeGeometryTransforms = true; }, {},
                [](TestFrame& f) {
                    // SixVertexFrame has 8 components (3 + 3 + 2), so the pad brings the total to
                    // exactly 64. Counting the geometry normal separately would give 67 and refuse
                    // the frame.
                    f.attributes.push_back(Custom("pad", 56));
                    // Mask 0b101 clears bit 1, the vertex normal, for this geometry. Without it
                    // the geometry would have a normal both per vertex and per geometry, which is
                    // refused.
                    OneGeometry(f,
                        Geometry("a")
                            .Attributes({ { ORVALO_QRV_ATTRIBUTE_NORMAL, 3, nullptr, 0 } }, { 0, 0, 1 })
                            .Mask(0b101));
                },
                "" },
            { "64 components baked with a colour on two geometries",
                [](CompressionSettings& s) { s.bakeGeometryTransforms = true; }, {},
                [](TestFrame& f) {
                    // 8 + 52 = 60, and the baked colour adds 4 once to reach 64. Adding it for
                    // each of the two geometries would give 68.
                    f.attributes.push_back(Custom("pad", 52));
                    const std::vector<GeometryAttribute> color = { { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 } };
                    f.geometries = { Geometry("a").Attributes(color, { 1, 1, 1, 1 }),
                        Geometry("b").Attributes(color, { 0, 0, 0, 1 }) };
                    // Each geometry takes one triangle. This relies on the two triangles of
                    // SixVertexFrame sharing no vertex, since a vertex may belong to one geometry
                    // only.
                    f.geometryIds = { 0, 1 };
                },
                "" },
            { "65 components baked with a geometry colour",
                [](CompressionSettings& s) { s.bakeGeometryTransforms = true; }, {},
                [](TestFrame& f) {
                    // 8 + 53 = 61, and the colour that baking turns into a vertex attribute adds
                    // 4, which makes 65.
                    f.attributes.push_back(Custom("pad", 53));
                    OneGeometry(
                        f, Geometry("a").Attributes({ { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 } }, { 1, 1, 1, 1 }));
                },
                "Frame 7: 65 attribute components, the limit is 64." },
            { "65 components baked with an earlier frame's geometry colour",
                [](CompressionSettings& s) { s.bakeGeometryTransforms = true; },
                [](std::vector<TestFrame>& e) {
                    // Frame 1 puts the 4 colour components in the layout, so frame 7 reaches 8 +
                    // 53 + 4 = 65 without having a colour itself. Frame 7 also lacks geometries,
                    // which frame 1 has; the expected text shows that the component limit is
                    // checked before that.
                    e = One([](TestFrame& f) {
                        OneGeometry(f,
                            Geometry("a").Attributes(
                                { { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 } }, { 1, 1, 1, 1 }));
                    });
                },
                [](TestFrame& f) { f.attributes.push_back(Custom("pad", 53)); },
                "Frame 7: 65 attribute components, the limit is 64." },
            { "index count", {}, {}, [](TestFrame& f) { f.indices.push_back(0); },
                "Frame 7: 7 indices, not a multiple of 3." },
            { "material id count", {}, {}, [](TestFrame& f) { f.materialIds = { 0 }; },
                "Frame 7: 1 material ids for 2 triangles." },
            { "index out of range", {}, {}, [](TestFrame& f) { f.indices[4] = 9; },
                "Frame 7: index 9 at position 4 is out of range for 6 vertices." },
            { "source vertex id count", {}, {},
                [](TestFrame& f) {
                    // Source vertex ids are counted against vertices, whereas material, piece and
                    // geometry ids are counted against triangles.
                    f.sourceVertexIds = { 1, 2, 3 };
                },
                "Frame 7: 3 source vertex ids for 6 vertices." },
            { "piece id count", {}, {}, [](TestFrame& f) { f.pieceIds = { 1 }; },
                "Frame 7: 1 piece ids for 2 triangles." },
            { "piece changes given empty without piece ids", {}, {}, [](TestFrame& f) { f.pieceChangesGiven = true; },
                "Frame 7: piece changes need piece ids." },
            { "material names in one frame only", {}, [](std::vector<TestFrame>& e) { e = One([](TestFrame&) {}); },
                [](TestFrame& f) { f.materialNames = { "m" }; },
                "Frame 7: material names must be given for every frame or for none." },
            { "material id without a name", {}, {},
                [](TestFrame& f) {
                    // Two names allow the ids 0 and 1, so 2 is the first id without a name. The
                    // message quotes the id itself and the number of names.
                    f.materialNames = { "a", "b" };
                    f.materialIds = { 0, 2 };
                },
                "Frame 7: material id 2 has no name, 2 names given." },
            { "null material name", {}, {},
                [](TestFrame& f) {
                    // Id 1 uses the null entry, and both ids are within the two names given, so
                    // the null pointer is what gets reported.
                    f.materialNames = { "a", nullptr };
                    f.materialIds = { 0, 1 };
                },
                "Frame 7: material name 1 is null." },
            { "material slot 65535", {}, {},
                [](TestFrame& f) {
                    // Slots run from 0 to 65535, so this is the highest id accepted. The next case
                    // uses 65536, the first one refused.
                    f.materialIds = { 0, 65535 };
                },
                "" },
            { "material slot 65536", {}, {},
                [](TestFrame& f) {
                    f.materialIds = { 0, 65536 };
                },
                "Frame 7: material id 65536 exceeds the 65536 material slots." },
            { "geometries in one frame only", {}, [](std::vector<TestFrame>& e) { e = One([](TestFrame&) {}); },
                [](TestFrame& f) { OneGeometry(f); },
                "Frame 7: geometries must be given for every frame or for none." },
            { "geometry without a name", {}, {},
                [](TestFrame& f) {
                    OneGeometry(f);
                    // Geometry 1 owns no triangle, as both ids stay 0. Its name is checked all the
                    // same, and the next case does likewise for a repeated name.
                    f.geometries.push_back(Geometry(nullptr));
                },
                "Frame 7: geometry 1 has a null name." },
            { "repeated geometry name", {}, {},
                [](TestFrame& f) {
                    OneGeometry(f);
                    f.geometries.push_back(Geometry("a"));
                },
                "Frame 7: geometry 1 repeats the name \"a\"." },
            { "non-finite geometry transform", {}, {},
                [inf](TestFrame& f) {
                    // The infinity sits at element 12, the x translation. The socket case further
                    // down puts a NaN at element 5 instead, so between them the finite check is
                    // exercised on different parts of a matrix.
                    OneGeometry(f, Geometry("a").Transform({ 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, inf, 0, 0, 1 }));
                },
                "Frame 7: geometry 0 \"a\" has a non-finite transform." },
            { "projective geometry transform", {}, {},
                [](TestFrame& f) {
                    // The last element is the smallest float above 1, about 1.00000012. It is
                    // refused, so the last column is compared exactly; a tolerance would let this
                    // matrix through.
                    OneGeometry(f,
                        Geometry("a").Transform(
                            { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, std::nextafter(1.0f, 2.0f) }));
                },
                "Frame 7: geometry 0 \"a\" has a projective transform; its last column must be 0, 0, 0, 1." },
            { "negative zero in the last row", {}, {},
                [](TestFrame& f) {
                    // Element 3 is -0.0f, which compares equal to 0 and is accepted. Comparing the
                    // matrix bit by bit would refuse it.
                    OneGeometry(f, Geometry("a").Transform({ 1, 0, 0, -0.0f, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }));
                },
                "" },
            { "geometry id count", {}, {},
                [](TestFrame& f) {
                    OneGeometry(f);
                    f.geometryIds = { 0 };
                },
                "Frame 7: 1 geometry ids for 2 triangles." },
            { "geometry id out of range", {}, {},
                [](TestFrame& f) {
                    // Two geometries allow the ids 0 and 1. The id 2 belongs to the second
                    // triangle, which the message counts from 0 as triangle 1.
                    OneGeometry(f);
                    f.geometries.push_back(Geometry("b"));
                    f.geometryIds = { 0, 2 };
                },
                "Frame 7: geometry id 2 of triangle 1 is out of range for 2 geometries." },
            { "vertex in two geometries", {}, {},
                [](TestFrame& f) {
                    OneGeometry(f);
                    f.geometries.push_back(Geometry("b"));
                    // Vertex 5 closes the first triangle (0, 1, 5) and opens the second (5, 3, 4).
                    // With one geometry per triangle it would need two local spaces, while each
                    // index is still in range.
                    f.indices = { 0, 1, 5, 5, 3, 4 };
                    f.geometryIds = { 0, 1 };
                },
                "Frame 7: vertex 5 belongs to geometries 0 and 1; a vertex is in the local space of one geometry "
                "only." },
            { "geometry ids without geometries", {}, {},
                [](TestFrame& f) {
                    // The count is right for two triangles, so the ids are refused because there
                    // is no geometry list for them to point into.
                    f.geometryIds = { 0, 0 };
                },
                "Frame 7: geometry ids need geometries." },

            // Geometry attributes.
            { "POSITION per geometry", {}, {},
                [](TestFrame& f) {
                    // Three components with three values make a well-formed attribute, which
                    // leaves the type as the reason: POSITION may not be given per geometry.
                    OneGeometry(
                        f, Geometry("a").Attributes({ { ORVALO_QRV_ATTRIBUTE_POSITION, 3, nullptr, 0 } }, { 1, 2, 3 }));
                },
                "Frame 7: geometry \"a\" attribute 0 is POSITION, which is always per vertex." },
            { "geometry attribute without components", {}, {},
                [](TestFrame& f) {
                    // Zero lies just below the allowed range of 1 to 64. No values are needed,
                    // because the component count is refused first.
                    OneGeometry(f, Geometry("a").Attributes({ { ORVALO_QRV_ATTRIBUTE_COLOR, 0, nullptr, 0 } }));
                },
                "Frame 7: geometry \"a\" attribute 0 has 0 components, it needs 1 to 64." },
            { "int32 geometry attribute of 5 components", {}, {},
                [](TestFrame& f) {
                    // The data type 1 marks int32, whose values go in the third argument while the
                    // float list stays empty. The upper limit for int32 is 4, not the 64 of
                    // float32, so 5 is the first count refused.
                    OneGeometry(f,
                        Geometry("a").Attributes(
                            { { ORVALO_QRV_ATTRIBUTE_CUSTOM, 5, "id", 1 } }, {}, { 1, 2, 3, 4, 5 }));
                },
                "Frame 7: geometry \"a\" attribute 0 has 5 components, it needs 1 to 4." },
            { "repeated geometry attribute type", {}, {},
                [](TestFrame& f) {
                    // Eight floats cover both colours of 4 components, so the values are complete
                    // and the repeated type is the fault. The message points to the second entry,
                    // attribute 1.
                    OneGeometry(f,
                        Geometry("a").Attributes({ { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 },
                                                     { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 } },
                            std::vector<float>(8, 1.0f)));
                },
                "Frame 7: geometry \"a\" attribute 1 repeats the type color." },
            { "geometry attribute the geometry has per vertex", {}, {},
                [](TestFrame& f) {
                    // No mask is set here, and the geometry then counts as having the frame's
                    // vertex colour. Giving it a colour of its own would leave two sources for the
                    // same value.
                    f.attributes.push_back(Color());
                    OneGeometry(
                        f, Geometry("a").Attributes({ { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 } }, { 1, 1, 1, 1 }));
                },
                "Frame 7: geometry \"a\" attribute 0 is color, which the geometry has per vertex." },
            { "geometry attribute the geometry's mask leaves out", {}, {},
                [](TestFrame& f) {
                    // The same frame and geometry colour as in the case before, but the mask
                    // covers bits 0 to 2 and so drops the vertex colour at bit 3. The geometry
                    // then has one colour, and the frame is accepted.
                    f.attributes.push_back(Color());
                    OneGeometry(f,
                        Geometry("a")
                            .Attributes({ { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 } }, { 1, 1, 1, 1 })
                            .Mask(kPositionNormalTexcoord));
                },
                "" },
            { "per-geometry normal of another component count", {}, {},
                [](TestFrame& f) {
                    // Bit 1 is cleared, so the overlap with the vertex normal is not the problem.
                    // The 3 components it is measured against come from this frame's own vertex
                    // normal, as no frame came before.
                    OneGeometry(f,
                        Geometry("a")
                            .Attributes({ { ORVALO_QRV_ATTRIBUTE_NORMAL, 4, nullptr, 0 } }, { 0, 0, 1, 0 })
                            .Mask(0b101));
                },
                "Frame 7: geometry \"a\" attribute 0 has 4 normal components, the sequence has 3." },
            { "per-geometry normal of 3 components beside a vertex normal", {}, {},
                [](TestFrame& f) {
                    // Here the counts agree at 3 and the frame is still refused. A 3-component
                    // vertex normal is stored as 2 octahedral components, so a per-geometry normal
                    // of 3 cannot share its type in the file.
                    OneGeometry(f,
                        Geometry("a")
                            .Attributes({ { ORVALO_QRV_ATTRIBUTE_NORMAL, 3, nullptr, 0 } }, { 0, 0, 1 })
                            .Mask(0b101));
                },
                "Frame 7: geometry \"a\" attribute 0 is normal with 3 components, which cannot match the 2 octahedral "
                "components the file stores for the vertex normal." },
            { "vertex normal of 3 components after a per-geometry normal", {},
                [](std::vector<TestFrame>& e) {
                    // The reverse order of the conflict above. Frame 1 drops its vertex normal
                    // (index 1) and gives one per geometry, which fixes the type at 3 stored
                    // components. Frame 7 then brings a vertex normal that would be stored as 2.
                    e = One([](TestFrame& f) {
                        f.attributes.erase(f.attributes.begin() + 1);
                        OneGeometry(f,
                            Geometry("a").Attributes({ { ORVALO_QRV_ATTRIBUTE_NORMAL, 3, nullptr, 0 } }, { 0, 0, 1 }));
                    });
                },
                [](TestFrame& f) { OneGeometry(f); },
                "Frame 7: attribute 1 is normal with 3 components, which the file stores as 2 octahedral components; "
                "the sequence's per-geometry normal has 3." },
            { "per-geometry normal of 3 components baked",
                [](CompressionSettings& s) { s.bakeGeometryTransforms = true; }, {},
                [](TestFrame& f) {
                    // The geometry that is refused without baking is accepted with it, because the
                    // baked normal ends up among the vertex normals and no per-geometry normal has
                    // to match them.
                    OneGeometry(f,
                        Geometry("a")
                            .Attributes({ { ORVALO_QRV_ATTRIBUTE_NORMAL, 3, nullptr, 0 } }, { 0, 0, 1 })
                            .Mask(0b101));
                },
                "" },
            { "float32 geometry attributes without values", {}, {},
                [](TestFrame& f) {
                    OneGeometry(f,
                        Geometry("a")
                            .Attributes({ { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 } }, { 1, 1, 1, 1 })
                            .WithoutValues());
                },
                "Frame 7: geometry \"a\" has float32 attributes but no attributeValues." },
            { "int32 geometry attributes without values", {}, {},
                [](TestFrame& f) {
                    // One int32 component is declared with no integers. The two value arrays are
                    // checked separately, so the message names intAttributeValues and not
                    // attributeValues.
                    OneGeometry(f, Geometry("a").Attributes({ { ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, "id", 1 } }));
                },
                "Frame 7: geometry \"a\" has int32 attributes but no intAttributeValues." },
            { "non-finite geometry attribute value", {}, {},
                [](TestFrame& f) {
                    // The NaN is the third of four values, so checking just the first value of an
                    // attribute would miss it.
                    OneGeometry(f,
                        Geometry("a").Attributes({ { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 } },
                            { 1, 1, std::numeric_limits<float>::quiet_NaN(), 1 }));
                },
                "Frame 7: geometry \"a\" has a non-finite attribute value." },

            // Sockets.
            { "sockets of the first frame in another order", {},
                [](std::vector<TestFrame>& e) { e = One([](TestFrame& f) {
                                                    f.sockets = { { "s" }, { "t" } };
                                                }); },
                [](TestFrame& f) {
                    // Sockets are matched to the first frame by name. The same two names in
                    // another order are accepted, so code must not pair sockets between frames by
                    // index.
                    f.sockets = { { "t" }, { "s" } };
                },
                "" },
            { "socket the first frame did not give", {},
                [](std::vector<TestFrame>& e) { e = One([](TestFrame& f) {
                                                    f.sockets = { { "s" }, { "t" } };
                                                }); },
                [](TestFrame& f) {
                    // The count is still 2, so the count check passes and the unknown name at
                    // index 1 is what gets reported.
                    f.sockets = { { "s" }, { "z" } };
                },
                "Frame 7: socket 1 \"z\" is not a socket of the first frame." },
            { "socket count fixed by a first frame without sockets", {},
                [](std::vector<TestFrame>& e) { e = One([](TestFrame&) {}); },
                [](TestFrame& f) { f.sockets = { { "s" } }; }, "Frame 7: 1 sockets, the sequence has 0." },
            { "sockets fixed by a first frame without geometry", {},
                [](std::vector<TestFrame>& e) {
                    // A frame with a number and a socket but no mesh data is accepted, and as the
                    // first frame it fixes the sequence at one socket. The later frame has
                    // geometry but no socket and is refused.
                    TestFrame empty;
                    empty.frameNumber = 1;
                    empty.sockets = { { "s" } };
                    e = { empty };
                },
                [](TestFrame&) {}, "Frame 7: 0 sockets, the sequence has 1." },
            { "socket without a name", {}, {}, [](TestFrame& f) { f.sockets = { { nullptr } }; },
                "Frame 7: socket 0 has a null name." },
            { "repeated socket name", {}, {},
                [](TestFrame& f) {
                    f.sockets = { { "s" }, { "s" } };
                },
                "Frame 7: socket 1 repeats the name \"s\"." },
            { "non-finite socket transform", {}, {},
                [](TestFrame& f) {
                    // The NaN is at element 5, on the diagonal, while the translation is finite. A
                    // check limited to the translation would accept this socket.
                    f.sockets = { TestSocket("s",
                        { 1, 0, 0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }) };
                },
                "Frame 7: socket 0 \"s\" has a non-finite transform." },
        };
        return cases;
    }

} // namespace

// Runs each row as its own short sequence: configure, take in the earlier frames, then offer frame
// 7 and compare code and text. For a refusal it also compares the engine's snapshot from just
// before with the one after.
TEST(FrameValidationTest, EveryRefusalWithItsTextAndNothingChanged)
{
    for (const ValidationCase& test : Cases()) {
        // Adds the row's name to any failure in this pass of the loop. The EXPECT checks do not
        // stop the loop, so one run can report several failing rows.
        SCOPED_TRACE(test.name);
        CompressionSettings settings;
        if (test.configure)
            test.configure(settings);
        // A new engine for each row, because accepted frames fix component counts, names and
        // sockets that would affect the rows after it.
        GeometrySequenceCompressor engine(settings, {});
        std::vector<TestFrame> earlier;
        if (test.earlier)
            test.earlier(earlier);
        for (TestFrame& frame : earlier) {
            const IntakeOutcome outcome = Intake(engine, frame);
            // ASSERT leaves the whole test when an earlier frame is refused. Going on would check
            // frame 7 against a sequence that was never set up as the row intends.
            ASSERT_EQ(outcome.code, ResultCode::Success) << outcome.message;
        }
        // The number 7 is where the prefix "Frame 7:" in the expected texts comes from. It lies
        // above the earlier frames' number 1.
        TestFrame frame = SixVertexFrame(7);
        test.change(frame);
        // Taken after the earlier frames and before the one under test, so the comparison shows
        // what the refused frame alone changed.
        const VocabularySnapshot before = Snapshot(engine);
        const IntakeOutcome outcome = Intake(engine, frame);
        if (test.message.empty()) {
            EXPECT_EQ(outcome.code, ResultCode::Success) << outcome.message;
            EXPECT_NE(outcome.raw, nullptr);
        } else {
            EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
            EXPECT_EQ(outcome.message, test.message);
            // The snapshot does not cover registered custom attribute names. Rows that add one,
            // such as "weight" or "pad", would otherwise differ here even though the frame was
            // refused.
            EXPECT_TRUE(Snapshot(engine) == before);
        }
    }
}

// Shows the one lasting effect of a refused frame: its custom name and that name's data type stay
// in the registry, and they bind later frames.
TEST(FrameValidationTest, RefusedFrameKeepsTheCustomNamesItRegistered)
{
    GeometrySequenceCompressor engine(CompressionSettings {}, {});
    TestFrame refused = SixVertexFrame(1);
    refused.attributes.push_back(Custom("weight", 1, 6, ORVALO_QRV_DATA_INT32));
    // Six vertices allow indices 0 to 5. The index check comes after the attribute types are
    // resolved, so "weight" is already registered when the frame is refused.
    refused.indices[0] = 6;
    const VocabularySnapshot before = Snapshot(engine);
    EXPECT_EQ(Intake(engine, refused).message, "Frame 1: index 6 at position 0 is out of range for 6 vertices.");
    EXPECT_TRUE(Snapshot(engine) == before);
    // The first custom name registered takes the type value ORVALO_QRV_ATTRIBUTE_CUSTOM itself, so
    // that value can be used to look it up.
    EXPECT_STREQ(engine.attributeRegistry->TypeName(ORVALO_QRV_ATTRIBUTE_CUSTOM), "weight");
    EXPECT_EQ(engine.attributeRegistry->CustomDataType(ORVALO_QRV_ATTRIBUTE_CUSTOM), ORVALO_QRV_DATA_INT32);

    // The name's data type stays fixed although no frame with it was accepted.
    TestFrame later = SixVertexFrame(2);
    // Custom makes float32 data unless told otherwise, which clashes with the int32 that the
    // refused frame 1 left behind.
    later.attributes.push_back(Custom("weight", 1));
    EXPECT_EQ(Intake(engine, later).message,
        "Frame 2: attribute 3: custom attribute \"weight\" is float32, the sequence has it int32.");
}

// Offers three frames to one engine that bakes tangents. The flag reports missing inputs and does
// not refuse the frame: it is set when the texcoords are gone, but not when the frame brings its
// own tangents.
TEST(FrameValidationTest, TangentFlagOnlyWhenTangentsCannotBeBaked)
{
    CompressionSettings settings;
    settings.bakeTangents = true;
    GeometrySequenceCompressor engine(settings, {});
    TestFrame complete = SixVertexFrame(1);
    EXPECT_FALSE(Intake(engine, complete).lacksTangentInputs);
    TestFrame withoutTexcoord = SixVertexFrame(2);
    // The texcoord is the last of the three attributes, so pop_back removes it and leaves position
    // and normal. Leaving out an attribute that frame 1 had is accepted.
    withoutTexcoord.attributes.pop_back();
    const IntakeOutcome outcome = Intake(engine, withoutTexcoord);
    EXPECT_EQ(outcome.code, ResultCode::Success);
    EXPECT_TRUE(outcome.lacksTangentInputs);
    TestFrame withTangents = SixVertexFrame(3);
    withTangents.attributes.pop_back();
    // 24 values are 4 components for 6 vertices. The texcoord is still missing, so the supplied
    // tangents are what keep the flag clear.
    withTangents.attributes.push_back(TestAttribute(ORVALO_QRV_ATTRIBUTE_TANGENT, 4, std::vector<float>(24, 0.0f)));
    EXPECT_FALSE(Intake(engine, withTangents).lacksTangentInputs);
}

// Calls the mesh check directly, without an engine. Its messages carry no "Frame N:" prefix,
// unlike those that come back from Intake.
TEST(FrameValidationTest, MeshDataChecks)
{
    std::string message;
    // An empty mesh with no vertices is valid, so null ranges on their own are not an error.
    EXPECT_EQ(ValidateMeshData(MeshData {}, 0, message), ResultCode::Success);
    const uint32_t indices[] = { 0, 1, 2, 2, 1, 3 };
    const uint32_t materials[] = { 0, 0 };
    // The end pointers lie one past the last element: six indices make two triangles, and each has
    // one material id.
    MeshData mesh { indices, indices + 6, nullptr, nullptr, materials, materials + 2 };
    EXPECT_EQ(ValidateMeshData(mesh, 4, message), ResultCode::Success);
    // The highest index is 3, so four vertices are enough and three are not. The position in the
    // message, 5, is the place in the index array and not a triangle number.
    EXPECT_EQ(ValidateMeshData(mesh, 3, message), ResultCode::InvalidArguments);
    EXPECT_EQ(message, "index 3 at position 5 is out of range for 3 vertices.");
    // With the begin pointer still set, the range counts as given but holding 0 ids. It is refused
    // rather than treated as a mesh without materials.
    mesh.materialIdsEnd = nullptr;
    EXPECT_EQ(ValidateMeshData(mesh, 4, message), ResultCode::InvalidArguments);
    EXPECT_EQ(message, "0 material ids for 2 triangles.");
}

TEST(FrameValidationTest, MetadataKeys)
{
    std::string message;
    // An empty value is allowed; the rule against empty strings applies to keys.
    const std::vector<Encoding::MetadataPair> good = { { "a", "" }, { "b", "x" } };
    EXPECT_EQ(ValidateMetadata(good, message), ResultCode::Success);
    const std::vector<Encoding::MetadataPair> empty = { { "a", "1" }, { "", "2" } };
    EXPECT_EQ(ValidateMetadata(empty, message), ResultCode::InvalidArguments);
    EXPECT_EQ(message, "Metadata keys must not be empty.");
    // The two "a" keys have "b" between them, so a check that compares neighbours alone would miss
    // the repeat. Their different values make no difference.
    const std::vector<Encoding::MetadataPair> twice = { { "a", "1" }, { "b", "2" }, { "a", "3" } };
    EXPECT_EQ(ValidateMetadata(twice, message), ResultCode::InvalidArguments);
    EXPECT_EQ(message, "Metadata key \"a\" is given more than once.");
}

} // namespace OrvaloQRVTest
