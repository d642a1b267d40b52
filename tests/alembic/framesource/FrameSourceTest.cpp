// The frame source on one thread: what a loaded frame hands the compressor, frames that repeat
// an earlier frame's mesh, release and progress, failures and exceptions of frame reading, and
// the buffer pools.
#include "ScriptedReadFrame.h"

#include "importer/export/AlembicFrameSource.h"
#include "importer/frames/FloatBufferPool.h"
#include "importer/frames/FrameAssemblyPool.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace OrvaloAlembicTest {
namespace {

    using namespace AlembicImporter;
    using namespace Orvalo::QRV;

    template <class T> std::vector<T> Span(const T* begin, const T* end)
    {
        return begin == nullptr ? std::vector<T> {} : std::vector<T>(begin, end);
    }

    // Registers custom attributes so that kinds 7, 10, 11 and 12 exist: "heat" (float32),
    // "ids" (int32), "wear" (float32) and "flags" (int32).
    void RegisterCustomAttributes(AttributeRegistry& registry)
    {
        std::string message;
        uint32_t type = 0;
        for (const auto& [name, dataType] : std::vector<std::pair<const char*, uint32_t>> {
                 { "heat", 0 }, { "ids", 1 }, { "wear", 0 }, { "flags", 1 } }) {
            ASSERT_EQ(registry.RegisterAttribute(ORVALO_QRV_ATTRIBUTE_CUSTOM, name, dataType, type, message),
                ResultCode::Success)
                << message;
        }
    }

    VertexAttributeValues Values(uint32_t kind, uint32_t components, std::vector<float> values, uint32_t dataType = 0)
    {
        VertexAttributeValues attribute;
        attribute.kind = kind;
        attribute.components = components;
        attribute.values = std::move(values);
        attribute.dataType = dataType;
        return attribute;
    }

    float Bits(int32_t value)
    {
        float bits;
        std::memcpy(&bits, &value, 4);
        return bits;
    }

    TEST(AlembicFrameSource, FillsEveryRecordOfAReadFrame)
    {
        SceneInfo scene = MakeScene(3, 100, { "/a", "/b" });
        ImporterState& state = *scene.state;
        RegisterCustomAttributes(*state.attributeRegistry);
        state.materialNames = { "red", "green", "blue" };
        state.socketNames = { "tip" };
        // Per geometry: a colour (3 floats) and the int32 custom "ids" (1 value).
        state.geometryAttributes = { { ORVALO_QRV_ATTRIBUTE_COLOR, 3, nullptr, 0 }, { 10, 1, nullptr, 1 } };
        // Parts: (a, red), (b, blue), (a, green).
        EXPECT_EQ(state.parts.InternPart(0, 0), 0u);
        EXPECT_EQ(state.parts.InternPart(1, 2), 1u);
        EXPECT_EQ(state.parts.InternPart(0, 1), 2u);

        SetReadFrameScript(
            [](const SceneInfo&, uint32_t, ImportedFrame& frame, std::string&) {
                frame.indices = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
                frame.partIds = { 2, 1, 0 };
                // Part id 0 carries position, normal and "heat"; id 1 everything; id 2 position and
                // "flags" (kind 12).
                frame.partAttributeMasks = { 0b10000011, ~uint64_t { 0 }, (uint64_t { 1 } << 12) | 1 };
                FloatMatrix moved = kIdentityMatrix;
                moved[12] = 5.0f;
                frame.readTransforms = { moved, kIdentityMatrix };
                frame.geometryValueMasks = { 0b01, 0b11 };
                frame.geometryValues = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, Bits(-7) };
                frame.vertexAttributes[0] = Values(0, 3, std::vector<float>(27, 1.0f));
                frame.vertexAttributes[1] = Values(1, 3, std::vector<float>(27, 0.0f));
                frame.vertexAttributes[7] = Values(7, 1, std::vector<float>(9, 2.5f));
                frame.vertexAttributes[12] = Values(12, 2, std::vector<float>(18, Bits(42)), 1);
                frame.sourceVertexIds = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };
                frame.meshStatuses = { kMeshRead, kMeshRead };
                return ResultCode::Success;
            },
            3);
        const CompressionSettings settings;
        AlembicCompressionOptions options;
        AlembicFrameSource source(scene, settings, options);
        FrameData frame;
        ASSERT_TRUE(source.LoadFrame(2, frame));

        EXPECT_EQ(frame.frameNumber, 102);
        EXPECT_EQ(frame.repeatsMeshOfFrame, -1);
        EXPECT_EQ(Span(frame.indicesBegin, frame.indicesEnd), (std::vector<uint32_t> { 0, 1, 2, 3, 4, 5, 6, 7, 8 }));
        EXPECT_EQ(Span(frame.sourceVertexIdsBegin, frame.sourceVertexIdsEnd).size(), 9u);
        EXPECT_EQ(Span(frame.materialIdsBegin, frame.materialIdsEnd), (std::vector<uint32_t> { 1, 2, 0 }));
        EXPECT_EQ(Span(frame.geometryIdsBegin, frame.geometryIdsEnd), (std::vector<uint32_t> { 0, 1, 0 }));
        const std::vector<const char*> names = Span(frame.materialNamesBegin, frame.materialNamesEnd);
        ASSERT_EQ(names.size(), 3u);
        EXPECT_STREQ(names[2], "blue");
        EXPECT_EQ(frame.pieceIdsBegin, nullptr);
        EXPECT_EQ(frame.pieceChangesBegin, nullptr);

        // Attributes in kind order; custom kinds as CUSTOM with their names, int32 through the
        // int span.
        const std::vector<AttributeDesc> attributes = Span(frame.attributesBegin, frame.attributesEnd);
        ASSERT_EQ(attributes.size(), 4u);
        EXPECT_EQ(attributes[0].type, 0u);
        EXPECT_STREQ(attributes[0].name, "position");
        EXPECT_EQ(attributes[1].type, 1u);
        EXPECT_EQ(attributes[2].type, 7u);
        EXPECT_STREQ(attributes[2].name, "heat");
        EXPECT_EQ(attributes[2].dataEnd - attributes[2].dataBegin, 9);
        EXPECT_EQ(attributes[3].type, 7u);
        EXPECT_STREQ(attributes[3].name, "flags");
        EXPECT_EQ(attributes[3].dataType, 1u);
        EXPECT_EQ(attributes[3].dataBegin, nullptr);
        EXPECT_EQ(attributes[3].components, 2u);
        EXPECT_EQ(Span(attributes[3].intDataBegin, attributes[3].intDataEnd), std::vector<int32_t>(18, 42));

        // Geometries: transforms as read; the vertex attribute masks over the frame's attribute
        // positions, the highest part of a geometry deciding (part 2 for /a).
        const std::vector<GeometryData> geometries = Span(frame.geometriesBegin, frame.geometriesEnd);
        ASSERT_EQ(geometries.size(), 2u);
        EXPECT_STREQ(geometries[0].name, "/a");
        EXPECT_EQ(geometries[0].transform[12], 5.0f);
        EXPECT_EQ(geometries[0].vertexAttributeMask, 0b1001u);
        EXPECT_STREQ(geometries[1].name, "/b");
        EXPECT_EQ(geometries[1].vertexAttributeMask, ~uint64_t { 0 });
        ASSERT_EQ(geometries[0].attributesEnd - geometries[0].attributesBegin, 1);
        EXPECT_EQ(geometries[0].attributesBegin[0].type, ORVALO_QRV_ATTRIBUTE_COLOR);
        EXPECT_EQ(std::vector<float>(geometries[0].attributeValues, geometries[0].attributeValues + 3),
            (std::vector<float> { 0.1f, 0.2f, 0.3f }));
        EXPECT_EQ(geometries[0].intAttributeValues, nullptr);
        ASSERT_EQ(geometries[1].attributesEnd - geometries[1].attributesBegin, 2);
        EXPECT_EQ(geometries[1].attributesBegin[1].type, 7u);
        EXPECT_STREQ(geometries[1].attributesBegin[1].name, "ids");
        EXPECT_EQ(geometries[1].attributesBegin[1].dataType, 1u);
        EXPECT_EQ(geometries[1].attributeValues[2], 0.6f);
        EXPECT_EQ(geometries[1].intAttributeValues[0], -7);

        const std::vector<SocketData> sockets = Span(frame.socketsBegin, frame.socketsEnd);
        ASSERT_EQ(sockets.size(), 1u);
        EXPECT_STREQ(sockets[0].name, "tip");
        EXPECT_EQ(sockets[0].transform[0], 1.0f);
        source.ReleaseFrame(2);
    }

    // Frames 1 and 2 may repeat frame 0; frame 3 starts a run of its own.
    SceneInfo RepeatingScene()
    {
        SceneInfo scene = MakeScene(4, 0, { "/a", "/b" });
        scene.frameRepeats[1] = { 0, 1 };
        scene.frameRepeats[2] = { 0, 1 };
        return scene;
    }

    TEST(AlembicFrameSource, RepeatsAnEarlierFramesMeshOnlyWithPartialDedupAndWithoutBaking)
    {
        for (const auto& [dedup, bake] :
            std::vector<std::pair<bool, bool>> { { true, false }, { false, false }, { true, true } }) {
            SceneInfo scene = RepeatingScene();
            SetReadFrameScript([](const SceneInfo& s, uint32_t index, ImportedFrame& frame,
                                   std::string&) { return ReadTriangleFrame(s, index, frame); },
                4);
            CompressionSettings settings;
            settings.partialMeshletDedup = dedup;
            settings.bakeGeometryTransforms = bake;
            scene.state->settings = settings;
            AlembicCompressionOptions options;
            AlembicFrameSource source(scene, settings, options);
            const bool repeats = dedup && !bake;
            for (uint32_t index = 0; index < 4; ++index) {
                FrameData frame;
                ASSERT_TRUE(source.LoadFrame(index, frame));
                const bool repeated = repeats && (index == 1 || index == 2);
                EXPECT_EQ(frame.repeatsMeshOfFrame, repeated ? 0 : -1) << index;
                EXPECT_EQ(ReadCount(index), repeated ? 0u : 1u) << index;
                if (repeated) {
                    // Only the frame number, the sockets and the geometries' names and transforms.
                    EXPECT_EQ(frame.frameNumber, int32_t(index));
                    EXPECT_EQ(frame.indicesBegin, nullptr);
                    EXPECT_EQ(frame.attributesBegin, nullptr);
                    EXPECT_EQ(frame.materialIdsBegin, nullptr);
                    ASSERT_EQ(frame.geometriesEnd - frame.geometriesBegin, 2);
                    EXPECT_STREQ(frame.geometriesBegin[1].name, "/b");
                    EXPECT_EQ(frame.geometriesBegin[1].transform[15], 1.0f);
                    EXPECT_EQ(frame.geometriesBegin[1].vertexAttributeMask, ~uint64_t { 0 });
                    EXPECT_EQ(frame.geometriesBegin[1].attributesBegin, nullptr);
                }
                source.ReleaseFrame(index);
            }
        }
    }

    TEST(AlembicFrameSource, AFrameWhoseSourceDroppedAMeshIsReadInstead)
    {
        SceneInfo scene = RepeatingScene();
        SetReadFrameScript(
            [](const SceneInfo& s, uint32_t index, ImportedFrame& frame, std::string&) {
                const ResultCode code = ReadTriangleFrame(s, index, frame);
                if (index == 0) {
                    frame.meshStatuses[1] = kMeshDropped;
                }
                return code;
            },
            4);
        CompressionSettings settings;
        settings.partialMeshletDedup = true;
        AlembicCompressionOptions options;
        AlembicFrameSource source(scene, settings, options);
        for (uint32_t index = 0; index < 3; ++index) {
            FrameData frame;
            ASSERT_TRUE(source.LoadFrame(index, frame));
            EXPECT_EQ(frame.repeatsMeshOfFrame, -1);
            EXPECT_EQ(ReadCount(index), 1u);
            source.ReleaseFrame(index);
        }
    }

    TEST(AlembicFrameSource, ReleaseCountsEachLoadedFrameOnceAndProgressMayCancel)
    {
        SceneInfo scene = MakeScene(3, 0, { "/a" });
        SetReadFrameScript([](const SceneInfo& s, uint32_t index, ImportedFrame& frame,
                               std::string&) { return ReadTriangleFrame(s, index, frame); },
            3);
        const CompressionSettings settings;
        AlembicCompressionOptions options;
        std::vector<std::pair<uint32_t, uint32_t>> calls;
        options.progress = [&](uint32_t done, uint32_t count) {
            calls.emplace_back(done, count);
            return done < 3; // cancels at the last frame
        };
        AlembicFrameSource source(scene, settings, options);
        FrameData frame;
        source.ReleaseFrame(0); // never loaded: not counted
        ASSERT_TRUE(source.LoadFrame(0, frame));
        source.ReleaseFrame(0);
        source.ReleaseFrame(0); // twice: counted once
        ASSERT_TRUE(source.LoadFrame(1, frame));
        ASSERT_TRUE(source.LoadFrame(2, frame));
        source.ReleaseFrame(2);
        EXPECT_FALSE(source.Cancelled());
        source.ReleaseFrame(1);
        EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>> { { 1, 3 }, { 2, 3 }, { 3, 3 } }));
        EXPECT_TRUE(source.Cancelled());
        EXPECT_EQ(source.FirstError(), "");
        // Cancelled: later loads are refused without reading.
        EXPECT_FALSE(source.LoadFrame(0, frame));
        EXPECT_EQ(ReadCount(0), 1u);
    }

    TEST(AlembicFrameSource, FailuresAndExceptionsOfFrameReadingBecomeTheFirstError)
    {
        struct Case {
            std::function<ResultCode(std::string&)> read;
            std::string expected;
        };
        const std::vector<Case> cases {
            { [](std::string& text) {
                 text = "Failed to read geometry /a of frame 11: broken";
                 return ResultCode::IOError;
             },
                "Failed to read geometry /a of frame 11: broken" },
            { [](std::string&) { return ResultCode::IOError; }, "Failed to read frame 11." },
            { [](std::string&) -> ResultCode { throw std::runtime_error("sample 1 is gone"); },
                "Failed to read frame 11: sample 1 is gone" },
            { [](std::string&) -> ResultCode { throw 17; }, "Failed to read frame 11: unknown exception" },
        };
        for (const Case& test : cases) {
            SceneInfo scene = MakeScene(3, 10, { "/a" });
            SetReadFrameScript(
                [&](const SceneInfo& s, uint32_t index, ImportedFrame& frame, std::string& text) {
                    return index == 1 ? test.read(text) : ReadTriangleFrame(s, index, frame);
                },
                3);
            const CompressionSettings settings;
            AlembicCompressionOptions options;
            AlembicFrameSource source(scene, settings, options);
            FrameData frame;
            ASSERT_TRUE(source.LoadFrame(0, frame));
            EXPECT_FALSE(source.LoadFrame(1, frame));
            EXPECT_EQ(source.FirstError(), test.expected);
            // Every later load is refused at once; only the first text is kept.
            EXPECT_FALSE(source.LoadFrame(2, frame));
            EXPECT_EQ(ReadCount(2), 0u);
            source.SetFirstError("a later error");
            EXPECT_EQ(source.FirstError(), test.expected);
            source.ReleaseFrame(0);
        }
    }

    TEST(AlembicFrameSource, TheThunksCallTheSource)
    {
        SceneInfo scene = MakeScene(2, 0, { "/a" });
        SetReadFrameScript([](const SceneInfo& s, uint32_t index, ImportedFrame& frame,
                               std::string&) { return ReadTriangleFrame(s, index, frame); },
            2);
        const CompressionSettings settings;
        AlembicCompressionOptions options;
        uint32_t progressed = 0;
        options.progress = [&](uint32_t done, uint32_t) {
            progressed = done;
            return true;
        };
        AlembicFrameSource source(scene, settings, options);
        FrameData frame;
        EXPECT_TRUE(LoadFrameThunk(1, &frame, &source));
        EXPECT_EQ(frame.frameNumber, 1);
        ReleaseFrameThunk(1, &source);
        EXPECT_EQ(progressed, 1u);
        EXPECT_FALSE(LoadFrameThunk(1, nullptr, &source));
        EXPECT_FALSE(LoadFrameThunk(1, &frame, nullptr));
        ReleaseFrameThunk(1, nullptr);
    }

    TEST(AlembicBufferPools, FloatBuffersComeBackLastInFirstOutUpToTheLimit)
    {
        ImporterState state;
        state.floatBufferLimit = 2;
        std::vector<std::vector<float>> buffers;
        buffers.emplace_back(10, 1.0f);
        buffers.emplace_back(); // no storage: dropped
        buffers.emplace_back(20, 2.0f);
        buffers.emplace_back(30, 3.0f); // beyond the limit: freed
        ReturnFloatBuffers(state, buffers);
        EXPECT_TRUE(buffers.empty());
        ASSERT_EQ(state.floatBufferPool.size(), 2u);
        // Contents and capacity stay; the taker sets the length.
        EXPECT_EQ(TakeFloatBuffer(state).size(), 20u);
        EXPECT_EQ(TakeFloatBuffer(state).size(), 10u);
        EXPECT_EQ(TakeFloatBuffer(state).capacity(), 0u);
    }

    TEST(AlembicBufferPools, AssemblyLeasesReturnToThePool)
    {
        ImporterState state;
        FrameAssembly* first = nullptr;
        {
            FrameAssemblyLease lease(state);
            first = &*lease;
            lease->positions.resize(5);
            EXPECT_TRUE(state.assemblyPool.empty());
        }
        ASSERT_EQ(state.assemblyPool.size(), 1u);
        {
            FrameAssemblyLease again(state);
            EXPECT_EQ(&*again, first);
            EXPECT_EQ(again->positions.size(), 5u); // cleared by its reader, not by the pool
            FrameAssemblyLease second(state);
            EXPECT_NE(&*second, first);
        }
        EXPECT_EQ(state.assemblyPool.size(), 2u);
    }

} // namespace
} // namespace OrvaloAlembicTest
