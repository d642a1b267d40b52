// Copies of source frames: a copied frame is judged and built exactly like the same frame
// added directly, and a copy never reads past what the source's counts can be trusted for.
#include "compression/FrameIntakeSupport.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace OrvaloQRVTest {
namespace {

    // Compares bytes instead of float values, because attribute data may hold int32 bits in float
    // storage: the -1 in RichFrame is 0xFFFFFFFF, which read as a float is a NaN and would not
    // even equal itself.
    template <typename T> bool SameBits(const std::vector<T>& a, const std::vector<T>& b)
    {
        // Sizes are compared first so that memcmp stays inside both buffers. Two empty vectors
        // count as equal without calling it, since data() may then be null, which memcmp does not
        // allow even for zero bytes.
        return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
    }

    // The ASSERTs on list sizes guard the indexed loops below them. On failure they leave only
    // this helper, so a test that loops over variants still reaches the next one.
    void ExpectSameRawFrame(const RawFrame& a, const RawFrame& b)
    {
        EXPECT_EQ(a.triangles, b.triangles);
        ASSERT_EQ(a.attributes.size(), b.attributes.size());
        for (size_t i = 0; i < a.attributes.size(); ++i) {
            EXPECT_EQ(a.attributes[i].type, b.attributes[i].type);
            EXPECT_EQ(a.attributes[i].components, b.attributes[i].components);
            EXPECT_EQ(a.attributes[i].dataType, b.attributes[i].dataType);
            EXPECT_TRUE(SameBits(a.attributeData[i], b.attributeData[i]));
            // A descriptor has to point at the values its own raw frame stores. One that still
            // pointed at the source would see the -7 that BothPaths writes there.
            EXPECT_EQ(a.attributes[i].dataBegin, a.attributeData[i].data());
            EXPECT_EQ(b.attributes[i].dataBegin, b.attributeData[i].data());
        }
        EXPECT_EQ(a.triangleParts, b.triangleParts);
        EXPECT_EQ(a.partAttributeMasks, b.partAttributeMasks);
        EXPECT_EQ(a.geometryTransforms, b.geometryTransforms);
        ASSERT_EQ(a.geometryAttributeLayout.size(), b.geometryAttributeLayout.size());
        for (size_t i = 0; i < a.geometryAttributeLayout.size(); ++i) {
            EXPECT_EQ(a.geometryAttributeLayout[i].type, b.geometryAttributeLayout[i].type);
            EXPECT_EQ(a.geometryAttributeLayout[i].components, b.geometryAttributeLayout[i].components);
        }
        EXPECT_EQ(a.geometryAttributeMasks, b.geometryAttributeMasks);
        // These values are kept as uint32 words holding float or int32 bits, so plain equality is
        // exact here without SameBits.
        EXPECT_EQ(a.geometryAttributeValues, b.geometryAttributeValues);
        EXPECT_EQ(a.bounds, b.bounds);
        EXPECT_EQ(a.positionStep, b.positionStep);
        EXPECT_TRUE(a.geometryBounds == b.geometryBounds);
        EXPECT_EQ(a.highestGeometryIndex, b.highestGeometryIndex);
        EXPECT_EQ(a.sourceVertexIds, b.sourceVertexIds);
        EXPECT_EQ(a.pieceIds, b.pieceIds);
    }

    // A frame with most of what a frame can carry.
    TestFrame RichFrame()
    {
        // The base frame has six vertices in two triangles, so the per-vertex lists below need six
        // entries (24 floats for a four-component color) and the material and geometry ids two.
        TestFrame frame = SixVertexFrame(3);
        TestAttribute ids(ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, {}, "id");
        ids.dataType = ORVALO_QRV_DATA_INT32;
        ids.intValues = { -1, 5, 6, 7, 8, 9 };
        // SixVertexFrame supplies attributes 0 to 2, so this one gets index 3.
        // CopiedFrameIsJudgedLikeTheDeliveredOne patches attributes[3] by number; an attribute
        // inserted earlier would redirect those variants.
        frame.attributes.push_back(ids);
        frame.attributes.push_back(TestAttribute(ORVALO_QRV_ATTRIBUTE_COLOR, 4, std::vector<float>(24, 0.25f)));
        frame.materialNames = { "wood", "steel" };
        frame.materialIds = { 1, 0 };
        frame.sourceVertexIds = { 10, 11, 12, 13, 14, 15 };
        frame.pieceIds = { 2, 3 };
        frame.pieceChanges = { { 3, 0b10 } };
        // The first transform turns by 90 degrees about z and moves by (1, 2, 3), so baking it
        // changes several axes. The second geometry gives four floats for its color and two int32
        // values for "tag", as its component counts require. Its mask covers frame attributes 0 to
        // 3 and leaves out the color at index 4.
        frame.geometries = { Geometry("left").Transform({ 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1 }),
            Geometry("right")
                .Attributes(
                    { { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 }, { ORVALO_QRV_ATTRIBUTE_CUSTOM, 2, "tag", 1 } },
                    { 0.5f, 0.5f, 0.5f, 1.0f }, { 4, -4 })
                .Mask(0b1111) };
        frame.geometryIds = { 0, 1 };
        frame.sockets = { TestSocket("hand", { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1 }) };
        return frame;
    }

    // Both outcomes of one frame: added directly to one engine, and copied first (then the
    // source's arrays overwritten, as a source reusing its buffers would) to another.
    struct PathOutcomes {
        IntakeOutcome direct;
        IntakeOutcome copied;
    };

    // The frame is taken by value, so overwriting its arrays leaves the caller's untouched. Two
    // engines are needed because intake registers names, slots and parts: in a shared one the
    // second pass would find what the first had added instead of starting empty.
    PathOutcomes BothPaths(TestFrame frame, const CompressionSettings& settings = {})
    {
        PathOutcomes outcomes;
        GeometrySequenceCompressor directEngine(settings, {});
        GeometrySequenceCompressor copiedEngine(settings, {});
        const FrameData view = frame.View();
        outcomes.direct = Intake(directEngine, view);
        // The direct path and the copy must both have read the source before the fills below spoil
        // it. The view points into `frame`, so nothing may resize its arrays before this call.
        std::unique_ptr<OwnedFrame> owned = CopySourceFrame(view);
        for (TestAttribute& attribute : frame.attributes)
            std::fill(attribute.values.begin(), attribute.values.end(), -7.0f);
        // Six vertices make 0xFFFFFFFF an index to nothing, so an index still read from the source
        // instead of the copy would change the outcome.
        std::fill(frame.indices.begin(), frame.indices.end(), 0xFFFFFFFFu);
        // The copy is only lent to Intake and is freed when this function returns. The raw frame
        // in the outcome lives longer, so it must not point into the copy.
        outcomes.copied = Intake(copiedEngine, owned->view, owned.get());
        return outcomes;
    }

    // Two pages, the second inaccessible: values placed at the end of the first are the
    // last readable bytes.
    class GuardedBuffer {
    public:
        GuardedBuffer()
        {
            // Memory protection works on whole pages and mprotect needs a page-aligned address, so
            // the size is asked of the system instead of assumed.
            pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            base = mmap(nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            EXPECT_NE(base, MAP_FAILED);
            EXPECT_EQ(mprotect(static_cast<char*>(base) + pageSize, pageSize, PROT_NONE), 0);
        }
        ~GuardedBuffer() { munmap(base, 2 * pageSize); }
        // Copying is off because the destructor unmaps the pages; two objects with the same base
        // would unmap them twice.
        GuardedBuffer(const GuardedBuffer&) = delete;
        GuardedBuffer& operator=(const GuardedBuffer&) = delete;

        // `count` floats ending where the readable page ends.
        float* FloatsAtEnd(size_t count)
        {
            // `count` may be at most one page of floats, 1024 for a 4096-byte page. With a count
            // of 4, element 3 is the last readable float and element 4 would fault. A later call
            // refills the same bytes, so earlier pointers see its values.
            float* end = reinterpret_cast<float*>(static_cast<char*>(base) + pageSize);
            std::fill(end - count, end, 1.0f);
            return end - count;
        }

    private:
        size_t pageSize = 0;
        void* base = nullptr;
    };

} // namespace

TEST(OwnedFrameTest, CopiedFrameBuildsTheSameRawFrame)
{
    for (const bool bake : { false, true }) {
        SCOPED_TRACE(bake ? "baked" : "kept geometries");
        CompressionSettings settings;
        settings.bakeGeometryTransforms = bake;
        const PathOutcomes outcomes = BothPaths(RichFrame(), settings);
        // Success is settled before the raw frames are dereferenced in the comparison.
        ASSERT_EQ(outcomes.direct.code, ResultCode::Success) << outcomes.direct.message;
        ASSERT_EQ(outcomes.copied.code, ResultCode::Success) << outcomes.copied.message;
        ExpectSameRawFrame(*outcomes.direct.raw, *outcomes.copied.raw);
    }
}

// No variant says which verdict is right; both paths only have to reach the same one, down to the
// message text. The last variant changes nothing, so a full raw frame comparison is part of the
// run.
TEST(OwnedFrameTest, CopiedFrameIsJudgedLikeTheDeliveredOne)
{
    // Static storage lets the patches use these arrays without capturing them, and keeps the
    // pointers valid when the patches run later, as View() builds the FrameData, and while both
    // paths read it.
    static const PieceChange emptyChanges[1] = {};
    static const float noFloats[1] = {};
    const std::vector<std::pair<const char*, std::function<void(TestFrame&)>>> variants = {
        { "seven indices", [](TestFrame& f) { f.indices.push_back(1); } },
        { "piece changes given empty, no piece ids",
            [](TestFrame& f) {
                f.pieceIds.clear();
                f.pieceChanges.clear();
                f.pieceChangesGiven = true;
            } },
        { "piece changes with a null end",
            [](TestFrame& f) {
                f.pieceIds.clear();
                f.patch = [](FrameData& d) {
                    // With a begin but no end, end minus begin is no length. The copy cannot size
                    // anything from it, yet has to hand on a frame that gets the source's verdict.
                    d.pieceChangesBegin = emptyChanges;
                    d.pieceChangesEnd = nullptr;
                };
            } },
        { "null material name", [](TestFrame& f) { f.materialNames[1] = nullptr; } },
        { "int32 attribute with an empty float span",
            [](TestFrame& f) {
                f.patch = [](FrameData& d) {
                    AttributeDesc* attributes = const_cast<AttributeDesc*>(d.attributesBegin);
                    // Begin and end are equal but not null, so the float span is present yet
                    // empty, beside the int32 values of this attribute. A copy that turned it into
                    // null pointers would lose that difference.
                    attributes[3].dataBegin = noFloats;
                    attributes[3].dataEnd = noFloats;
                };
            } },
        { "int32 attribute with only a float end",
            [](TestFrame& f) {
                f.patch = [](FrameData& d) { const_cast<AttributeDesc*>(d.attributesBegin)[3].dataEnd = noFloats; };
            } },
        { "geometry attribute of 65 components", [](TestFrame& f) { f.geometries[1].attributes[0].components = 65; } },
        { "geometry attribute of an unknown data type",
            [](TestFrame& f) { f.geometries[1].attributes[1].dataType = 3; } },
        { "geometry without its int32 values", [](TestFrame& f) { f.geometries[1].intValues.clear(); } },
        { "empty index span with a non-null begin",
            [](TestFrame& f) { f.patch = [](FrameData& d) { d.indicesEnd = d.indicesBegin; }; } },
        { "attribute span without an end",
            [](TestFrame& f) { f.patch = [](FrameData& d) { d.attributesEnd = nullptr; }; } },
        { "accepted as it is", [](TestFrame&) {} },
    };
    for (const auto& [name, change] : variants) {
        SCOPED_TRACE(name);
        TestFrame frame = RichFrame();
        change(frame);
        const PathOutcomes outcomes = BothPaths(frame);
        EXPECT_EQ(outcomes.direct.code, outcomes.copied.code);
        EXPECT_EQ(outcomes.direct.message, outcomes.copied.message);
        // The full comparison below is skipped when either raw frame is missing, so a frame built
        // on one path only has to be caught here.
        EXPECT_EQ(outcomes.direct.raw == nullptr, outcomes.copied.raw == nullptr);
        if (outcomes.direct.raw && outcomes.copied.raw)
            ExpectSameRawFrame(*outcomes.direct.raw, *outcomes.copied.raw);
    }
}

TEST(OwnedFrameTest, CopiesWhatTheCountsSayAndNamesOutliveTheSource)
{
    // The names are std::string variables, not literals, so that their characters can be
    // overwritten later while the frame still holds the c_str() pointers.
    std::string geometryName = "body";
    std::string socketName = "hand";
    std::string materialName = "wood";
    std::string customName = "weight";
    TestFrame frame = SixVertexFrame(1);
    frame.attributes.push_back(
        TestAttribute(ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, std::vector<float>(6, 1.0f), customName.c_str()));
    frame.materialNames = { materialName.c_str() };
    // The values come as bare pointers, so the component counts decide how much is copied: four
    // floats for the color, one int32 for "tag". The 99s are surplus and must not show up in the
    // copy.
    frame.geometries = {
        Geometry(geometryName.c_str())
            .Attributes({ { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 }, { ORVALO_QRV_ATTRIBUTE_CUSTOM, 1, "tag", 1 } },
                { 1, 2, 3, 4, 99, 99 }, { 7, 99 })
    };
    frame.geometryIds = { 0, 0 };
    frame.sockets = { TestSocket(socketName.c_str()) };
    std::unique_ptr<OwnedFrame> owned = CopySourceFrame(frame.View());
    ASSERT_EQ(owned->geometryValues.size(), 1u);
    EXPECT_EQ(owned->geometryValues[0], (std::vector<float> { 1, 2, 3, 4 }));
    EXPECT_EQ(owned->geometryIntValues[0], std::vector<int32_t> { 7 });
    EXPECT_EQ(owned->triangles.size(), 2u);
    EXPECT_TRUE(owned->looseIndices.empty());

    // The fill works in place and keeps the length, so a pointer kept from the source would still
    // be readable and register "####" instead of "body".
    for (std::string* name : { &geometryName, &socketName, &materialName, &customName })
        std::fill(name->begin(), name->end(), '#');
    GeometrySequenceCompressor engine(CompressionSettings {}, {});
    const IntakeOutcome outcome = Intake(engine, owned->view, owned.get());
    ASSERT_EQ(outcome.code, ResultCode::Success) << outcome.message;
    EXPECT_EQ(engine.parts.CopyGeometryNames(), std::vector<std::string> { "body" });
    EXPECT_EQ(engine.socketNames, std::vector<std::string> { "hand" });
    EXPECT_EQ(engine.materialSlotNames, std::vector<std::string> { "wood" });
    EXPECT_STREQ(engine.attributeRegistry->TypeName(ORVALO_QRV_ATTRIBUTE_CUSTOM), "weight");
}

// A source that delivers a garbage component count, or too long an attribute list, gets no
// values copied; the values the host gave end at an inaccessible page, which AddressSanitizer
// (and the hardware) would report on any read past them. The frame is refused as it would be
// if added directly, and the direct path reads nothing past the values either.
TEST(OwnedFrameTest, UntrustedGeometryCountsReadNothingPastTheValues)
{
    GuardedBuffer guarded;
    // The first list claims 1000000 floats, about 4 MB, behind a pointer with 16 readable bytes.
    // In the second the color's four floats would fit, but the bad count after it still keeps the
    // whole geometry's values from being copied. The fourth has 65 entries of one component and is
    // refused for the color repeated at entry 1.
    const std::vector<std::pair<std::vector<GeometryAttribute>, std::string>> lists = {
        { { { ORVALO_QRV_ATTRIBUTE_COLOR, 1000000, nullptr, 0 } },
            "Frame 1: geometry \"g\" attribute 0 has 1000000 components, it needs 1 to 64." },
        { { { ORVALO_QRV_ATTRIBUTE_COLOR, 4, nullptr, 0 }, { ORVALO_QRV_ATTRIBUTE_CUSTOM, 0xFFFFFFFFu, "tag", 1 } },
            "Frame 1: geometry \"g\" attribute 1 has 4294967295 components, it needs 1 to 4." },
        { { { ORVALO_QRV_ATTRIBUTE_COLOR, 64, nullptr, 9 } },
            "Frame 1: geometry 0 attribute 0: unknown attribute data type 9." },
        { std::vector<GeometryAttribute>(65, { ORVALO_QRV_ATTRIBUTE_COLOR, 1, nullptr, 0 }),
            "Frame 1: geometry \"g\" attribute 1 repeats the type color." },
    };
    for (const auto& [list, message] : lists) {
        SCOPED_TRACE(message);
        TestFrame frame = SixVertexFrame(1);
        frame.geometries = { Geometry("g").Attributes(list).Mask(0b101) };
        frame.geometryIds = { 0, 0 };
        float* values = guarded.FloatsAtEnd(4);
        // The patch replaces both value pointers that View() set from the TestGeometry. The same
        // 16 bytes serve as floats and as int32 values, so either kind of read meets the guard
        // page after four elements.
        frame.patch = [values](FrameData& d) {
            const_cast<GeometryData*>(d.geometriesBegin)[0].attributeValues = values;
            const_cast<GeometryData*>(d.geometriesBegin)[0].intAttributeValues
                = reinterpret_cast<const int32_t*>(values);
        };
        const FrameData view = frame.View();
        // A read past the values would stop the process here rather than fail an expectation, so
        // getting to the next line is part of the test.
        std::unique_ptr<OwnedFrame> owned = CopySourceFrame(view);
        EXPECT_TRUE(owned->geometryValues[0].empty());
        EXPECT_TRUE(owned->geometryIntValues[0].empty());
        GeometrySequenceCompressor copiedEngine(CompressionSettings {}, {});
        const IntakeOutcome copied = Intake(copiedEngine, owned->view, owned.get());
        GeometrySequenceCompressor directEngine(CompressionSettings {}, {});
        const IntakeOutcome direct = Intake(directEngine, view);
        // Both messages are held against the literal text, not against each other, so the two
        // paths cannot pass by going wrong in the same way.
        EXPECT_EQ(copied.message, message);
        EXPECT_EQ(direct.message, message);
        EXPECT_EQ(copied.code, ResultCode::InvalidArguments);
    }
}

} // namespace OrvaloQRVTest
