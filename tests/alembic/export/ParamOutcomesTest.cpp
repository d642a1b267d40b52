// Params whose values cannot be laid on their mesh, through the whole export with the SDK's
// compressor: a hard error of a custom param or of texture coordinates (an index past the
// values, a count that its scope does not allow, a count that fits no reading) ends the export
// with the frame's IOError and the param's text and writes no file; a soft one (a constant-scope
// param of other than one value, a count whose readings disagree) is written once as a warning
// and the archive is compressed without the param's values.
#include "FakeCompressor.h"

#include "alembic/support/OgawaTestWriter.h"
#include "alembic/support/WarningCapture.h"

#include "OrvaloQRVAlembic.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace OrvaloAlembicTest {
namespace {

    using namespace Orvalo::QRV;
    using Alembic::Util::kFloat32POD;
    using Alembic::Util::kUint32POD;

    // A cube of quads: 8 vertices, 6 faces, 24 face corners.
    TestObject Cube(const std::vector<TestProperty>& geomProperties)
    {
        return TestMesh("m", { { 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1 } },
            { 4, 4, 4, 4, 4, 4 }, { 0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5 },
            geomProperties);
    }

    // A tetrahedron: 4 vertices and 4 faces, so that 4 values fit both.
    TestObject Tetrahedron(const std::vector<TestProperty>& geomProperties)
    {
        return TestMesh("m", { { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1 } }, { 3, 3, 3, 3 },
            { 0, 1, 2, 0, 3, 1, 1, 3, 2, 2, 3, 0 }, geomProperties);
    }

    TestProperty ArbGeomParams(const TestProperty& param)
    {
        TestProperty params = MakeTestProperty(TestProperty::kCompound, ".arbGeomParams");
        params.properties.push_back(param);
        return params;
    }

    TestProperty FloatParam(const std::string& metadata, size_t count)
    {
        std::vector<float> values(count);
        for (size_t k = 0; k < count; ++k) {
            values[k] = 0.25f * static_cast<float>(k);
        }
        return TestArray("p", metadata, kFloat32POD, 1, { FloatBytes(values) });
    }

    // An indexed custom param of vertex scope: 3 values and one index per vertex, the second 3.
    TestProperty IndexedParamWithAnIndexPastItsValues()
    {
        TestProperty param = MakeTestProperty(TestProperty::kCompound, "p", "geoScope=vtx");
        param.properties.push_back(TestArray(".vals", "", kFloat32POD, 1, { FloatBytes({ 1, 2, 3 }) }));
        param.properties.push_back(
            TestArray(".indices", "", kUint32POD, 1, { Int32Bytes({ 0, 3, 1, 2, 0, 1, 2, 0 }) }));
        return param;
    }

    struct Outcome {
        ResultCode code;
        std::string message;
        bool written = false;
    };

    Outcome Export(const TestObject& mesh)
    {
        TestObject top;
        top.children = { mesh };
        const std::string archive = WriteTestFile("param_outcome.abc", WriteTestArchive(top, {}));
        const std::string output = archive + ".qrvm";
        FakeCompressorScript script;
        script.useRealSdk = true;
        SetFakeCompressorScript(script);
        const CompressionSettings settings;
        Error* error = nullptr;
        Outcome outcome { Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
                              archive.c_str(), output.c_str(), &settings, 1, nullptr, nullptr, &error),
            "" };
        if (error != nullptr) {
            outcome.message = error->GetMessage();
            error->Release();
        }
        outcome.written = std::filesystem::remove(output);
        return outcome;
    }

    TEST(ParamOutcomes, HardErrorsEndTheExportWithTheFramesIOError)
    {
        const std::string prefix = "Failed to read geometry /m of frame 0: ";
        const struct {
            const char* name;
            TestObject mesh;
            std::string text;
        } cases[] = {
            { "custom index past the values", Cube({ ArbGeomParams(IndexedParamWithAnIndexPastItsValues()) }),
                "param \"p\" has the index 3 at 1, but only 3 values" },
            { "custom count against its vertex scope", Cube({ ArbGeomParams(FloatParam("geoScope=vtx", 10)) }),
                "param \"p\" has 10 values, its vertex scope requires 8" },
            { "custom count against its facevarying scope", Cube({ ArbGeomParams(FloatParam("geoScope=fvr", 23)) }),
                "param \"p\" has 23 values, its facevarying scope requires 24" },
            { "custom count that fits no reading", Cube({ ArbGeomParams(FloatParam("", 7)) }),
                "param \"p\" has no scope and 7 values, but the mesh has 8 vertices, 6 faces and 24 face corners" },
            { "custom count in an unknown scope", Cube({ ArbGeomParams(FloatParam("geoScope=xyz", 7)) }),
                "param \"p\" has the unrecognized scope \"xyz\" and 7 values, but the mesh has 8 vertices, 6 faces "
                "and 24 face corners" },
            { "texture coordinates against their vertex scope",
                Cube({ TestArray("uv", "geoScope=vtx;interpretation=vector", kFloat32POD, 2,
                    { FloatBytes(std::vector<float>(20, 0.5f)) }) }),
                "param \"uv\" has 10 values, its vertex scope requires 8" },
        };
        for (const auto& test : cases) {
            SCOPED_TRACE(test.name);
            WarningCapture lines;
            const Outcome outcome = Export(test.mesh);
            EXPECT_EQ(outcome.code, ResultCode::IOError);
            EXPECT_EQ(outcome.message, prefix + test.text);
            EXPECT_FALSE(outcome.written);
            EXPECT_TRUE(lines.Take().empty());
        }
    }

    TEST(ParamOutcomes, SoftOutcomesAreWarnedAboutAndLeaveTheParamOut)
    {
        const std::string prefix = "Warning: frame 0: /m: param \"p\" ";
        const struct {
            const char* name;
            TestObject mesh;
            std::string text;
        } cases[] = {
            { "constant scope with two values", Cube({ ArbGeomParams(FloatParam("geoScope=con", 2)) }),
                "has constant scope and 2 values" },
            { "constant scope with eight values", Cube({ ArbGeomParams(FloatParam("geoScope=con", 8)) }),
                "has constant scope and 8 values" },
            { "vertices and faces that disagree", Tetrahedron({ ArbGeomParams(FloatParam("", 4)) }),
                "has no scope and its 4 values match the 4 vertices and the 4 faces, which give different values" },
        };
        for (const auto& test : cases) {
            SCOPED_TRACE(test.name);
            WarningCapture lines;
            const Outcome outcome = Export(test.mesh);
            EXPECT_EQ(outcome.code, ResultCode::Success) << outcome.message;
            EXPECT_TRUE(outcome.written);
            EXPECT_EQ(lines.Take(), std::vector<std::string> { prefix + test.text + "; it is skipped" });
        }
    }

} // namespace
} // namespace OrvaloAlembicTest
