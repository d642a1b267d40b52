// Finite transforms whose products overflow: the frame is refused with its code and text
// through AddFrame and through a frame source, leaves no output file and nothing behind (a
// frame added next gives the file it gives alone); the largest products that still fit are
// accepted and decode to finite bounds, transforms and values.
#include "../SequenceTestSupport.h"
#include "file/TempDirectory.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>

namespace OrvaloQRVTest {
namespace {

    // Elements 12 to 14 hold the translation, so points multiply from the left as rows: x' =
    // x*m[0] + y*m[4] + z*m[8] + m[12]. The table relies on this layout when it writes element 4
    // directly: 1e38 there carries y = 8 into x' as 8e38, which overflows.
    TransformMatrix Affine(float sx, float sy, float sz, float tx = 0, float ty = 0, float tz = 0)
    {
        return { sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, sz, 0, tx, ty, tz, 1 };
    }

    void SetSequenceTransform(CompressionSettings& settings, const TransformMatrix& m)
    {
        std::copy(m.begin(), m.end(), settings.sequenceTransform);
    }

    // A flat grid of 8 x 8 quads from (0, 0) to (extent, extent) with normals and texture
    // coordinates; vertex v sits at column v mod 9, row v / 9. No sockets.
    TestFrame Grid(int32_t frameNumber, float extent)
    {
        // The grid's x and y are scaled by the extent and each third value, z, is set to 0. A
        // scale therefore overflows in x or y only, and the largest product of a case is simply
        // extent times scale.
        TestFrame frame = GridFrame(frameNumber, 8);
        // Sockets are multiplied by the sequence transform as well. Without them a refusal can
        // only come from the mesh or a geometry; the one case about sockets adds its own.
        frame.sockets.clear();
        std::vector<float>& positions = frame.attributes[0].values;
        for (size_t i = 0; i < positions.size(); ++i)
            positions[i] = i % 3 == 2 ? 0.0f : positions[i] * extent;
        return frame;
    }

    // The grid as one geometry "g" with this transform.
    TestFrame GridGeometry(int32_t frameNumber, float extent, const TransformMatrix& transform)
    {
        TestFrame frame = Grid(frameNumber, extent);
        frame.geometries = { Geometry("g").Transform(transform) };
        // As many ids as the frame has material ids, all 0: the index of the single geometry set
        // above.
        frame.geometryIds.assign(frame.materialIds.size(), 0);
        return frame;
    }

    // Takes the frame by value and returns it with a velocity for each vertex, all three
    // components set to the value. The vertex count comes from the positions, three floats each: 9
    // x 9 = 81 vertices give 243 velocity floats.
    TestFrame WithVelocity(TestFrame frame, float value)
    {
        const size_t vertices = frame.attributes[0].values.size() / 3;
        frame.attributes.push_back(
            TestAttribute(ORVALO_QRV_ATTRIBUTE_VELOCITY, 3, std::vector<float>(3 * vertices, value)));
        return frame;
    }

    // A frame repeating the mesh of sequence index 0 through geometry "g" under this transform.
    TestFrame Repeat(int32_t frameNumber, const TransformMatrix& transform)
    {
        // No attributes or triangles are set: the positions come from the repeated mesh and only
        // the transform is this frame's own. The overflow thus depends on two frames, e.g. x = 8
        // from frame 0 times 1e38 from frame 1.
        TestFrame frame;
        frame.frameNumber = frameNumber;
        frame.repeatsMeshOfFrame = 0;
        frame.geometries = { Geometry("g").Transform(transform) };
        return frame;
    }

    // One row of the table: how to set up the compressor, which frames to add, and the exact text
    // expected from the last call.
    struct OverflowCase {
        const char* name;
        // May be empty, which leaves the settings at their defaults. The test checks for that
        // before the call, since calling an empty std::function throws.
        std::function<void(CompressionSettings&)> configure;
        // Added in order; only the last may be refused.
        std::function<std::vector<TestFrame>()> frames;
        std::string message; // empty: every frame is accepted
    };

    // The table is built on the first call and then kept. The helper lambdas below are locals, so
    // what they return captures its scale or frame maker by value; a capture by reference would
    // dangle once this function returns.
    const std::vector<OverflowCase>& Cases()
    {
        // Uniform sequence scale with the transforms kept apart from the vertices. Overflow then
        // shows in the bounds: positions up to 8 under 1e38 reach 8e38, while 3.4 gives 3.4e38 and
        // still fits.
        const auto scale = [](float s) {
            return [s](CompressionSettings& settings) { SetSequenceTransform(settings, Affine(s, s, s)); };
        };
        // The same scale, but multiplied into the vertices, so the error names the first vertex
        // that overflows. With positions 0 to 8 under 1e38, vertex 3 at x = 3 gives 3e38 and fits;
        // vertex 4 gives 4e38 and does not.
        const auto baked = [](float s) {
            return [s](CompressionSettings& settings) {
                SetSequenceTransform(settings, Affine(s, s, s));
                settings.bakeGeometryTransforms = true;
            };
        };
        const auto one
            = [](std::function<TestFrame()> make) { return [make] { return std::vector<TestFrame> { make() }; }; };
        // Expected when each stored transform is finite but a transformed position is not. Where
        // the product of geometry and sequence transform overflows by itself, as 1e20 times 1e20
        // does, the bounds would overflow too, yet the geometry's own text is expected: that check
        // has to come first.
        const std::string bounds = "Frame 0: the bounds are not finite under the geometry and sequence transforms.";
        static const std::vector<OverflowCase> cases = {
            // Kept transforms: the bounds, and the stored products.
            { "sequence scale 1e38, positions 0 to 8", scale(1e38f), one([] { return Grid(0, 8); }), bounds },
            { "sequence scale 1e30, positions up to 8e9", scale(1e30f), one([] { return Grid(0, 8e9f); }), bounds },
            { "sequence translation 3e38, positions up to 8e37",
                [](CompressionSettings& s) { SetSequenceTransform(s, Affine(1, 1, 1, 3e38f)); },
                one([] { return Grid(0, 8e37f); }), bounds },
            { "off-diagonal element 1e38", [](CompressionSettings& s) { s.sequenceTransform[4] = 1e38f; },
                one([] { return Grid(0, 8); }), bounds },
            { "geometry scale 1e38 alone, positions 0 to 8", {},
                one([] { return GridGeometry(0, 8, Affine(1e38f, 1e38f, 1e38f)); }), bounds },
            { "geometry scale 1e20 under a sequence scale 1e20", scale(1e20f),
                one([] { return GridGeometry(0, 1, Affine(1e20f, 1e20f, 1e20f)); }),
                "Frame 0: geometry 0 \"g\" has a non-finite transform after the sequence transform." },
            { "geometry scale 1e38 under a sequence scale 4", scale(4),
                one([] { return GridGeometry(0, 1, Affine(1e38f, 1, 1)); }),
                "Frame 0: geometry 0 \"g\" has a non-finite transform after the sequence transform." },
            { "socket translated by 8 under a sequence scale 1e38", scale(1e38f), one([] {
                 // Extent 1 keeps the mesh at 1e38, which fits, so only the socket's translation,
                 // 8 times 1e38, can cause the refusal.
                 TestFrame frame = Grid(0, 1);
                 frame.sockets = { TestSocket("root", Affine(1, 1, 1, 8)) };
                 return frame;
             }),
                "Frame 0: socket 0 \"root\" has a non-finite transform after the sequence transform." },
            { "repeated mesh under a geometry scale 1e38", [](CompressionSettings& s) { s.partialMeshletDedup = true; },
                [] {
                    // Frame 0 is accepted with its identity transform; only the repeat in frame 1
                    // overflows. This also covers a refusal after a frame has already been taken.
                    return std::vector<TestFrame> { GridGeometry(0, 8, Affine(1, 1, 1)),
                        Repeat(1, Affine(1e38f, 1e38f, 1e38f)) };
                },
                "Frame 1: the bounds are not finite under the geometry and sequence transforms." },

            // Baked transforms: every vertex a triangle uses. Vertex 4 is the first at x = 4.
            { "baked sequence scale 1e38, positions 0 to 8", baked(1e38f), one([] { return Grid(0, 8); }),
                "Frame 0: vertex 4 has a non-finite position after the transforms are baked." },
            { "baked geometry scale 1e38, positions 0 to 8",
                [](CompressionSettings& s) { s.bakeGeometryTransforms = true; },
                one([] { return GridGeometry(0, 8, Affine(1e38f, 1e38f, 1e38f)); }),
                "Frame 0: vertex 4 has a non-finite position after the transforms are baked." },
            { "baked velocity 8 under a sequence scale 1e38", baked(1e38f),
                one([] { return WithVelocity(Grid(0, 1), 8); }),
                "Frame 0: vertex 0 has a non-finite velocity after the transforms are baked." },
            { "baked geometry velocity 8 under a sequence scale 1e38", baked(1e38f), one([] {
                 TestFrame frame = GridGeometry(0, 1, Affine(1, 1, 1));
                 // Here the velocity belongs to the geometry: one set of three values instead of
                 // one per vertex. A single component, 8 times 1e38, is enough to overflow, and
                 // the text still names vertex 0.
                 frame.geometries[0].Attributes({ { ORVALO_QRV_ATTRIBUTE_VELOCITY, 3, nullptr, 0 } }, { 8, 0, 0 });
                 return frame;
             }),
                "Frame 0: vertex 0 has a non-finite velocity after the transforms are baked." },

            // The largest products that fit: 3.4e38 is below the largest float, 3.4028235e38.
            { "sequence scale 1e38, positions 0 to 3.4", scale(1e38f), one([] { return Grid(0, 3.4f); }), "" },
            { "largest float scale, positions 0 to 1", scale(FLT_MAX), one([] { return Grid(0, 1); }), "" },
            { "sequence translation 3e38, positions up to 4e37",
                [](CompressionSettings& s) { SetSequenceTransform(s, Affine(1, 1, 1, 3e38f)); },
                one([] { return Grid(0, 4e37f); }), "" },
            { "geometry scale 1e19 under a sequence scale 1e19", scale(1e19f),
                one([] { return GridGeometry(0, 3.4f, Affine(1e19f, 1e19f, 1e19f)); }), "" },
            { "repeated mesh under a geometry scale 1e38 that fits",
                [](CompressionSettings& s) { s.partialMeshletDedup = true; },
                [] {
                    return std::vector<TestFrame> { GridGeometry(0, 3.4f, Affine(1, 1, 1)),
                        Repeat(1, Affine(1e38f, 1e38f, 1e38f)) };
                },
                "" },
            { "baked sequence scale 1e38, positions 0 to 3.4", baked(1e38f), one([] { return Grid(0, 3.4f); }), "" },
            { "baked largest float scale with velocities 1", baked(FLT_MAX),
                one([] { return WithVelocity(Grid(0, 1), 1); }), "" },
            { "baked geometry scale 1e20 under a sequence scale 1e18", baked(1e18f),
                one([] { return GridGeometry(0, 3.4f, Affine(1e20f, 1e20f, 1e20f)); }), "" },
        };
        return cases;
    }

    // A source handing out the frames in order; refused frames stop it.
    struct VectorSource {
        std::vector<TestFrame> frames;

        static bool Load(uint32_t index, FrameData* frame, void* userData)
        {
            // The source travels through the callback's untyped pointer, which Record sets to this
            // object.
            auto& self = *static_cast<VectorSource*>(userData);
            if (index >= self.frames.size())
                return false;
            *frame = self.frames[index].View();
            return true;
        }
        // Nothing to free: the vector owns the frames until the source itself is destroyed.
        static void Release(uint32_t, void*) { }

        FrameSource Record()
        {
            FrameSource source;
            source.frameCount = uint32_t(frames.size());
            source.load = &Load;
            source.release = &Release;
            // The record points back at this object, so the object must neither move nor be
            // destroyed while the record is in use.
            source.userData = this;
            return source;
        }
    };

    // Rejects infinities and NaN alike. A count of 0 passes, so an empty range counts as finite.
    bool Finite(const float* values, size_t count)
    {
        return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
    }

    // Every bound, transform and value of the file is finite.
    void ExpectFiniteFile(const std::string& path, size_t frameCount)
    {
        Decompression::SequenceReader* reader = nullptr;
        ASSERT_EQ(Orvalo_QRV_Decompression_CreateSequenceReader(path.c_str(), &reader, nullptr), ResultCode::Success);
        const Decompression::SequenceInfo& info = *reader->GetSequenceInfo();
        EXPECT_EQ(info.frameCount, frameCount);
        EXPECT_TRUE(Finite(info.boundsMin, 3) && Finite(info.boundsMax, 3));
        // Finite values alone would let through an inverted box, such as one from FLT_MAX down to
        // -FLT_MAX.
        EXPECT_LE(info.boundsMin[0], info.boundsMax[0]);
        for (int32_t number = info.firstFrameNumber; number <= info.lastFrameNumber; ++number) {
            Decompression::DecodedFrame* frame = nullptr;
            // Numbers may have gaps.
            if (reader->DecodeFrame(number, nullptr, &frame, nullptr) == ResultCode::NotFound)
                continue;
            // Only NotFound is skipped above. The code of another failure is not compared; it is
            // noticed here through the pointer that started as null.
            ASSERT_NE(frame, nullptr);
            EXPECT_TRUE(Finite(frame->boundsMin, 3) && Finite(frame->boundsMax, 3)) << "frame " << number;
            EXPECT_LE(frame->boundsMin[0], frame->boundsMax[0]);
            for (const AttributeDesc* a = frame->attributesBegin; a != frame->attributesEnd; ++a) {
                // Only float data can be tested this way: the bits of another type read as floats
                // could look like NaN or infinity. The pointer difference counts floats, not
                // bytes.
                if (a->dataType == ORVALO_QRV_DATA_FLOAT32) {
                    EXPECT_TRUE(Finite(a->dataBegin, size_t(a->dataEnd - a->dataBegin))) << "type " << a->type;
                }
            }
            for (const Decompression::DecodedGeometry* g = frame->geometriesBegin; g != frame->geometriesEnd; ++g)
                EXPECT_TRUE(Finite(g->transform, 16));
            for (auto s = frame->socketTransformsBegin; s != frame->socketTransformsEnd; ++s)
                EXPECT_TRUE(Finite(*s, 16));
            // Each decoded frame is released before the next number is tried.
            Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame);
        }
        reader->Release();
    }

    // The frames into a file, through AddFrame one by one or through a frame source; the
    // outcome of the last call.
    Outcome AddAll(TestCompressor& compressor, std::vector<TestFrame> frames, bool throughSource)
    {
        if (!throughSource) {
            Outcome outcome;
            for (TestFrame& frame : frames) {
                // Stops at the first refusal, so the outcome returned belongs to that frame.
                // Should an earlier frame be refused by mistake, its code or text reaches the
                // caller's comparison instead of being overwritten by a later success.
                outcome = compressor.Add(frame);
                if (outcome.code != ResultCode::Success)
                    break;
            }
            return outcome;
        }
        // The parameter is this function's own copy, so moving it leaves the caller's frames
        // intact; the test still reads their count and last frame number afterwards.
        VectorSource source { std::move(frames) };
        const FrameSource record = source.Record();
        Error* error = StaleError();
        const ResultCode code = compressor.impl->AddFrameSource(&record, &error);
        return TakeOutcome(code, error);
    }

} // namespace

TEST(TransformOverflow, RefusedWithTheirTextsOrAcceptedFinite)
{
    // One directory serves all cases and both ways of adding, under the same file names. Each
    // round therefore has to remove its files, or the next refusal would find an old output and
    // fail the check that none exists.
    TempDirectory directory;
    for (const OverflowCase& test : Cases()) {
        for (const bool throughSource : { false, true }) {
            // Names the case and the way of adding in each failure message, including those raised
            // inside ExpectFiniteFile.
            SCOPED_TRACE(std::string(test.name) + (throughSource ? ", frame source" : ", AddFrame"));
            CompressionSettings settings;
            if (test.configure)
                test.configure(settings);
            // Made anew for each round, because the refusal branch below replaces the last frame.
            std::vector<TestFrame> frames = test.frames();
            const std::string output = directory.File("out.qrvm");
            TestCompressor compressor(1, settings);
            ASSERT_EQ(compressor.SetOutputFile(output).code, ResultCode::Success);
            const Outcome outcome = AddAll(compressor, frames, throughSource);
            if (test.message.empty()) {
                ASSERT_EQ(outcome.code, ResultCode::Success) << outcome.message;
                ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
                ExpectFiniteFile(output, frames.size());
                std::filesystem::remove(output);
                continue;
            }
            EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
            EXPECT_EQ(outcome.message, test.message);
            // Holds even though the output path was accepted and, in the repeated mesh case, frame
            // 0 was added successfully.
            EXPECT_FALSE(FileExists(output));

            // The compressor takes the next frame as if the refused one had never come.
            TestFrame next = frames.size() > 1 ? frames.front() : Grid(0, 1);
            // Numbered after the refused frame, read before that one is replaced: 1 in
            // single-frame cases, 2 after frames 0 and 1, which leaves a gap at 1. The replacement
            // must fit under the same settings: extent 1 under a scale of 1e38 reaches only 1e38.
            next.frameNumber = frames.back().frameNumber + 1;
            // Replacing instead of appending turns the list into just the accepted frames, which
            // is what the second compressor is given and what the frame count is checked against.
            frames.back() = next;
            ASSERT_EQ(compressor.Add(next).code, ResultCode::Success);
            ASSERT_EQ(compressor.Finish().code, ResultCode::Success);
            const std::string reference = directory.File("reference.qrvm");
            TestCompressor alone(1, settings);
            ASSERT_EQ(alone.SetOutputFile(reference).code, ResultCode::Success);
            ASSERT_EQ(AddAll(alone, frames, false).code, ResultCode::Success);
            ASSERT_EQ(alone.Finish().code, ResultCode::Success);
            // Both compressors must have finished before their files are read. Comparing bytes
            // rather than decoded values also reveals traces of the refused frame that decoding
            // would not show.
            EXPECT_EQ(WithoutFileIdentity(ReadFileBytes(output)), WithoutFileIdentity(ReadFileBytes(reference)));
            ExpectFiniteFile(output, frames.size());
            std::filesystem::remove(output);
            std::filesystem::remove(reference);
        }
    }
}

} // namespace OrvaloQRVTest
