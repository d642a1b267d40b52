// Small archives built byte by byte: the layout the reader accepts, and each structural fault
// it must refuse with its exact message.
#include "archive/AbcGeom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace OrvaloAlembicTest {
namespace {

    using namespace Alembic::AbcGeom;

    constexpr uint64_t kData = 0x8000000000000000ull;

    // Knobs that damage one part of the archive; the defaults build a valid file.
    struct Layout {
        std::string magic = "Ogawa";
        uint8_t frozen = 0xFF;
        uint16_t version = 1;
        uint8_t metaIndex = 0;
        uint32_t numSamples = 1;
        uint8_t timeSamplingIndex = 0;
        std::vector<uint64_t> dims; // explicit dimensions of P's sample; empty: none stored
        uint64_t rootOffsetDelta = 0; // added to the root offset
        uint64_t topChildCount = 0; // non-zero: replaces the top group's child count
        bool childPointsAtParent = false; // the top group's child entry names the top group itself
        uint64_t sampleSizeOverride = 0; // non-zero: replaces the size of P's data node
        bool sampleOffsetPastEnd = false; // P's data entry points past the end of the file
    };

    struct Built {
        std::vector<uint8_t> bytes;
        uint64_t sampleOffset = 0;
        uint64_t topGroup = 0;
        uint64_t root = 0;
    };

    class Writer {
    public:
        Writer()
            : bytes(16, 0)
        {
        }

        uint64_t Data(const std::vector<uint8_t>& payload)
        {
            if (payload.empty()) {
                return kData;
            }
            const uint64_t offset = bytes.size();
            Append<uint64_t>(payload.size());
            bytes.insert(bytes.end(), payload.begin(), payload.end());
            return offset | kData;
        }

        uint64_t Group(const std::vector<uint64_t>& children)
        {
            if (children.empty()) {
                return 0;
            }
            const uint64_t offset = bytes.size();
            Append<uint64_t>(children.size());
            for (uint64_t child : children) {
                Append<uint64_t>(child);
            }
            return offset;
        }

        template <class T> void Append(T value)
        {
            const size_t at = bytes.size();
            bytes.resize(at + sizeof(T));
            std::memcpy(bytes.data() + at, &value, sizeof(T));
        }

        template <class T> void Patch(uint64_t offset, T value)
        {
            std::memcpy(bytes.data() + offset, &value, sizeof(T));
        }

        std::vector<uint8_t> bytes;
    };

    template <class T> void Put(std::vector<uint8_t>& out, T value)
    {
        const size_t at = out.size();
        out.resize(at + sizeof(T));
        std::memcpy(out.data() + at, &value, sizeof(T));
    }

    // One object "mesh" whose top compound holds the float32 x 3 array "P" with one point (1, 2, 3).
    Built Build(const Layout& layout)
    {
        Writer w;
        Built built;
        uint64_t pGroup = 0;
        if (layout.numSamples > 0) {
            std::vector<uint8_t> sample(16, 0xAB); // digest
            for (float value : { 1.0f, 2.0f, 3.0f }) {
                Put(sample, value);
            }
            const uint64_t data = w.Data(sample);
            built.sampleOffset = data & ~kData;
            std::vector<uint8_t> dims;
            for (uint64_t d : layout.dims) {
                Put(dims, d);
            }
            pGroup = w.Group({ layout.sampleOffsetPastEnd ? (kData | 0x7FFFFFFF) : data, w.Data(dims) });
        }
        std::vector<uint8_t> headers;
        uint32_t info = 2u | (uint32_t { kFloat32POD } << 4) | (3u << 12) | (uint32_t { layout.metaIndex } << 20);
        info |= layout.numSamples <= 1 ? 0x800u : 0u;
        info |= layout.timeSamplingIndex != 0 ? 0x100u : 0u;
        Put(headers, info);
        Put<uint8_t>(headers, static_cast<uint8_t>(layout.numSamples));
        if (layout.timeSamplingIndex != 0) {
            Put<uint8_t>(headers, layout.timeSamplingIndex);
        }
        Put<uint8_t>(headers, 1);
        headers.push_back('P');
        const uint64_t meshProperties = w.Group({ pGroup, w.Data(headers) });
        const uint64_t meshGroup = w.Group({ meshProperties, w.Data(std::vector<uint8_t>(32, 0)) });

        std::vector<uint8_t> childHeaders;
        Put<uint32_t>(childHeaders, 4);
        childHeaders.insert(childHeaders.end(), { 'm', 'e', 's', 'h' });
        Put<uint8_t>(childHeaders, 0);
        childHeaders.resize(childHeaders.size() + 32, 0);
        const uint64_t childHeadersEntry = w.Data(childHeaders);
        built.topGroup = w.bytes.size();
        w.Group({ 0, layout.childPointsAtParent ? built.topGroup : meshGroup, childHeadersEntry });

        std::vector<uint8_t> samplings;
        Put<uint32_t>(samplings, 1);
        Put<double>(samplings, 1.0);
        Put<uint32_t>(samplings, 1);
        Put<double>(samplings, 0.0);
        std::vector<uint8_t> fileVersion;
        Put<int32_t>(fileVersion, 0);
        std::vector<uint8_t> libraryVersion;
        Put<int32_t>(libraryVersion, 10812);
        const uint64_t v0 = w.Data(fileVersion);
        const uint64_t v1 = w.Data(libraryVersion);
        const uint64_t ts = w.Data(samplings);
        built.root = w.Group({ v0, v1, built.topGroup, w.Data({}), ts, w.Data({}) });

        std::memcpy(w.bytes.data(), layout.magic.data(), 5);
        w.bytes[5] = layout.frozen;
        w.bytes[6] = static_cast<uint8_t>(layout.version >> 8);
        w.bytes[7] = static_cast<uint8_t>(layout.version);
        w.Patch<uint64_t>(8, built.root + layout.rootOffsetDelta);
        if (layout.topChildCount != 0) {
            w.Patch<uint64_t>(built.topGroup, layout.topChildCount);
        }
        if (layout.sampleSizeOverride != 0) {
            w.Patch<uint64_t>(built.sampleOffset, layout.sampleSizeOverride);
        }
        built.bytes = std::move(w.bytes);
        return built;
    }

    class HandBuiltArchive : public ::testing::Test {
    protected:
        void SetUp() override
        {
            m_directory = std::filesystem::temp_directory_path()
                / ("qrv_abc_hand_" + std::to_string(::getpid()) + "_"
                    + ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::filesystem::create_directories(m_directory);
            m_path = (m_directory / "built.abc").string();
        }
        void TearDown() override { std::filesystem::remove_all(m_directory); }

        const std::string& Write(const Built& built)
        {
            std::ofstream stream(m_path, std::ios::binary | std::ios::trunc);
            stream.write(
                reinterpret_cast<const char*>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
            return m_path;
        }

        // The text of the exception `body` throws, or "" when it does not throw.
        static std::string Message(const std::function<void()>& body)
        {
            try {
                body();
            } catch (const std::exception& error) {
                return error.what();
            }
            return "";
        }

        std::filesystem::path m_directory;
        std::string m_path;
    };

    TEST_F(HandBuiltArchive, ReadsTheValidLayout)
    {
        const Built built = Build(Layout());
        const IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), Write(built));
        const IObject mesh = archive.getTop().getChild(0);
        EXPECT_EQ(mesh.getFullName(), "/mesh");
        const IP3fArrayProperty positions(mesh.getProperties(), "P", kNoMatching);
        const P3fArraySamplePtr sample = positions.getValue(7); // clamped to the only sample
        ASSERT_EQ(sample->size(), 1u);
        EXPECT_EQ((*sample)[0], Imath::V3f(1, 2, 3));
        ArraySampleKey key;
        ASSERT_TRUE(positions.getKey(key));
        EXPECT_EQ(key.numBytes, 12u);
        EXPECT_EQ(key.digest[0], 0xAB);
        EXPECT_TRUE(positions.isConstant());
    }

    TEST_F(HandBuiltArchive, RefusesDamagedStructuresWithMessages)
    {
        enum class Stage { Open, Child, Sample };
        struct Case {
            const char* name;
            std::function<void(Layout&)> damage;
            Stage stage;
            std::function<std::string(const Built&, const std::string& path)> message;
        };
        const std::vector<Case> cases = {
            { "wrong magic", [](Layout& l) { l.magic = "Ogawb"; }, Stage::Open,
                [](const Built&, const std::string& p) { return p + " is not an Ogawa archive: wrong magic."; } },
            { "version 2", [](Layout& l) { l.version = 2; }, Stage::Open,
                [](const Built&, const std::string& p) {
                    return p + " has Ogawa version 2, only version 1 is supported.";
                } },
            { "unfinished", [](Layout& l) { l.frozen = 0; }, Stage::Open,
                [](const Built&, const std::string& p) {
                    return p + " was not cleanly closed by its writer (the file is unfinished).";
                } },
            { "root past the end", [](Layout& l) { l.rootOffsetDelta = 1000; }, Stage::Open,
                [](const Built& b, const std::string& p) {
                    return p + ": the root group offset " + std::to_string(b.root + 1000) + " lies outside the file of "
                        + std::to_string(b.bytes.size()) + " bytes (the file is truncated or corrupt).";
                } },
            { "child count past the end", [](Layout& l) { l.topChildCount = 1ull << 40; }, Stage::Open,
                [](const Built& b, const std::string&) {
                    return "/: the group at offset " + std::to_string(b.topGroup)
                        + " lists 1099511627776 children, more " + "than the file can hold.";
                } },
            { "child group not before its parent", [](Layout& l) { l.childPointsAtParent = true; }, Stage::Child,
                [](const Built& b, const std::string&) {
                    return "/mesh: the group offset " + std::to_string(b.topGroup)
                        + " does not lie before its parent at " + std::to_string(b.topGroup) + " inside the file of "
                        + std::to_string(b.bytes.size()) + " bytes.";
                } },
            { "metadata index past the table", [](Layout& l) { l.metaIndex = 7; }, Stage::Child,
                [](const Built&, const std::string&) {
                    return "/mesh: property P: metadata index 7 is past the table of 0 entries.";
                } },
            { "time sampling past the list", [](Layout& l) { l.timeSamplingIndex = 3; }, Stage::Child,
                [](const Built&, const std::string&) {
                    return "Time sampling index 3 is past the 1 time samplings of the archive.";
                } },
            { "data node past the end", [](Layout& l) { l.sampleSizeOverride = 1ull << 50; }, Stage::Sample,
                [](const Built& b, const std::string&) {
                    return "/mesh/P sample 0: the data node at offset " + std::to_string(b.sampleOffset) + " claims "
                        + std::to_string(1ull << 50) + " bytes, past the end of the file of "
                        + std::to_string(b.bytes.size()) + " bytes.";
                } },
            { "data offset outside the file", [](Layout& l) { l.sampleOffsetPastEnd = true; }, Stage::Sample,
                [](const Built& b, const std::string&) {
                    return "/mesh/P sample 0: the data offset 2147483647 lies outside the file of "
                        + std::to_string(b.bytes.size()) + " bytes.";
                } },
            { "dimensions disagree with the data", [](Layout& l) { l.dims = { 5 }; }, Stage::Sample,
                [](const Built&, const std::string&) {
                    return "/mesh/P sample 0: the dimensions give 5 elements of 12 bytes, but the data has 12 bytes.";
                } },
            { "dimension product overflows",
                [](Layout& l) {
                    l.dims = { 1ull << 62, 1ull << 62 };
                },
                Stage::Sample,
                [](const Built&, const std::string&) {
                    return "/mesh/P sample 0: the dimensions give 18446744073709551615 elements of 12 bytes, but the "
                           "data "
                           "has 12 bytes.";
                } },
            { "no samples", [](Layout& l) { l.numSamples = 0; }, Stage::Sample,
                [](const Built&, const std::string&) { return "/mesh/P has no samples."; } },
        };
        for (const Case& test : cases) {
            SCOPED_TRACE(test.name);
            Layout layout;
            test.damage(layout);
            const Built built = Build(layout);
            const std::string& path = Write(built);
            const std::string expected = test.message(built, path);
            IArchive quiet(Alembic::AbcCoreOgawa::ReadArchive(), path, ErrorHandler::kQuietNoopPolicy);
            if (test.stage == Stage::Open) {
                EXPECT_FALSE(quiet.valid());
                EXPECT_EQ(quiet.getErrorHandler().getErrorLog(), expected + "\n");
                EXPECT_EQ(Message([&] { IArchive(Alembic::AbcCoreOgawa::ReadArchive(), path); }), expected);
                continue;
            }
            ASSERT_TRUE(quiet.valid()) << quiet.getErrorHandler().getErrorLog();
            const IObject quietTop = quiet.getTop();
            if (test.stage == Stage::Child) {
                EXPECT_FALSE(quietTop.getChild(0).valid());
                EXPECT_EQ(quietTop.getErrorHandler().getErrorLog(), expected + "\n");
            }
            quiet.getErrorHandler().setPolicy(ErrorHandler::kThrowPolicy);
            const IObject top = quiet.getTop();
            if (test.stage == Stage::Child) {
                EXPECT_EQ(Message([&] { top.getChild(0); }), expected);
                continue;
            }
            const IArrayProperty positions(top.getChild(0).getProperties(), "P");
            Dimensions dims;
            ArraySamplePtr sample;
            EXPECT_EQ(Message([&] { positions.get(sample, 0); }), expected);
            EXPECT_EQ(Message([&] { positions.getDimensions(dims, 0); }), expected);
        }
    }

    TEST_F(HandBuiltArchive, TypedOpensMatchOrFail)
    {
        const IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), Write(Build(Layout())));
        const ICompoundProperty properties = archive.getTop().getChild(0).getProperties();
        // P carries no "interpretation", so strict point matching refuses it and no matching accepts it.
        EXPECT_FALSE(IP3fArrayProperty::matches(properties.getPropertyHeader(0)));
        EXPECT_TRUE(IP3fArrayProperty::matches(properties.getPropertyHeader(0), kNoMatching));
        EXPECT_TRUE(IFloatArrayProperty::matches(properties.getPropertyHeader(0)));
        EXPECT_FALSE(IV2fArrayProperty::matches(properties.getPropertyHeader(0), kNoMatching));
        EXPECT_EQ(Message([&] { IV2fArrayProperty(properties, "P", kNoMatching); }),
            "The property \"P\" (float32_t x 3, interpretation \"\") cannot be read as V2fTPTraits.");
        EXPECT_EQ(Message([&] { IScalarProperty(properties, "P"); }),
            "/mesh: \"P\" is an array property, not a scalar property.");
        EXPECT_EQ(Message([&] { IArrayProperty(properties, "Q"); }), "/mesh has no property named \"Q\".");
        EXPECT_EQ(
            Message([&] { IPolyMesh(archive.getTop().getChild(0), kWrapExisting); }), "/mesh is not a polygon mesh.");

        ICompoundProperty quiet(properties.getPtr(), ErrorHandler::kQuietNoopPolicy);
        const IV2fArrayProperty mismatched(quiet, "P");
        EXPECT_FALSE(mismatched.valid());
        EXPECT_FALSE(mismatched.getErrorHandler().getErrorLog().empty());
        EXPECT_FALSE(GetVisibilityProperty(archive.getTop().getChild(0)).valid());
        EXPECT_EQ(GetVisibility(archive.getTop().getChild(0)), kVisibilityDeferred);
    }

} // namespace
} // namespace OrvaloAlembicTest
