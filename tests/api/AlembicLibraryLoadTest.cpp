// The Alembic library as a host sees it: loaded with dlopen, its export found and called, its
// own jemalloc, and whole exports of archives.
#include "OrvaloQRVAlembic.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace Orvalo::QRV;
using CompressFunction
    = ResultCode (*)(const char*, const char*, const CompressionSettings*, int32_t, ProgressCallback, void*, Error**);

struct Outcome {
    ResultCode code;
    std::string message;
};

class AlembicLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = dlopen(ORVALO_QRV_ALEMBIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        compress
            = reinterpret_cast<CompressFunction>(dlsym(library, "Orvalo_QRV_Alembic_CompressAlembicToSequenceFile"));
        ASSERT_NE(compress, nullptr);
    }
    void TearDown() override
    {
        if (library != nullptr) {
            EXPECT_EQ(dlclose(library), 0);
        }
    }

    Outcome Export(const std::string& archive, const std::string& output, ProgressCallback progress = nullptr,
        void* userData = nullptr, const CompressionSettings& settings = {})
    {
        Error* error = nullptr;
        const ResultCode code = compress(archive.c_str(), output.c_str(), &settings, 0, progress, userData, &error);
        Outcome outcome { code, "" };
        if (error != nullptr) {
            outcome.message = error->GetMessage();
            error->Release();
        }
        return outcome;
    }

    static std::string Fixture(const std::string& name)
    {
        return std::string(ORVALO_QRV_SHARED_DIR "/alembic/fixtures/") + name;
    }

    static std::string Output(const std::string& name)
    {
        return (std::filesystem::temp_directory_path()
            / ("orvalo-qrv-alembic-" + std::to_string(static_cast<long>(getpid())) + "-" + name))
            .string();
    }

    void* library = nullptr;
    CompressFunction compress = nullptr;
};

TEST_F(AlembicLibrary, ExportRefusesNullArgumentsAndUnopenableArchives)
{
    EXPECT_EQ(compress(nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr), ResultCode::InvalidArguments);
    const Outcome emptyPaths = Export("", "");
    EXPECT_EQ(emptyPaths.code, ResultCode::IOError);
    EXPECT_EQ(emptyPaths.message, "Failed to open Alembic file: ");
    const Outcome missing = Export(Fixture("no_such_archive.abc"), Output("missing.qrvm"));
    EXPECT_EQ(missing.code, ResultCode::IOError);
    EXPECT_EQ(missing.message, "Failed to open Alembic file: " + Fixture("no_such_archive.abc"));
    const Outcome empty = Export(Fixture("empty.abc"), Output("empty.qrvm"));
    EXPECT_EQ(empty.code, ResultCode::NotFound);
    EXPECT_EQ(empty.message, "No polygon meshes found in Alembic file: " + Fixture("empty.abc"));
}

// Both libraries export jemalloc's functions; each allocates with its own.
TEST_F(AlembicLibrary, AllocatesWithAJemallocOfItsOwn)
{
    void* sdk = dlopen(ORVALO_QRV_SDK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(sdk, nullptr) << dlerror();
    for (const char* name : { "je_malloc", "je_free", "je_mallocx", "je_sdallocx" }) {
        void* own = dlsym(library, name);
        ASSERT_NE(own, nullptr) << name;
        EXPECT_NE(own, dlsym(sdk, name)) << name;
    }
    using JeMalloc = void* (*)(size_t);
    using JeFree = void (*)(void*);
    auto jeMalloc = reinterpret_cast<JeMalloc>(dlsym(library, "je_malloc"));
    auto jeFree = reinterpret_cast<JeFree>(dlsym(library, "je_free"));
    void* bytes = jeMalloc(100);
    ASSERT_NE(bytes, nullptr);
    jeFree(bytes);
    EXPECT_EQ(dlclose(sdk), 0);
}

TEST_F(AlembicLibrary, ExportsAnArchiveToASequenceFile)
{
    const std::string output = Output("anim_deform.qrvm");
    const Outcome outcome = Export(Fixture("anim_deform_24fps.abc"), output);
    EXPECT_EQ(outcome.code, ResultCode::Success) << outcome.message;
    EXPECT_TRUE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(output + ".payload.tmp"));
    std::filesystem::remove(output);
}

// The compressor's refusal of the settings, with its code and text, once the archive has
// been opened; no file is written.
TEST_F(AlembicLibrary, ExportRefusesASequenceTransformAsTheCompressorDoes)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        size_t element;
        float value;
        bool badQuality;
        const char* message;
    } cases[] = {
        { "NaN", 13, nan, false, "The sequence transform is not finite." },
        { "infinity", 0, std::numeric_limits<float>::infinity(), false, "The sequence transform is not finite." },
        { "projective", 11, 0.25f, false, "The sequence transform is projective; its last column must be 0, 0, 0, 1." },
        { "a quality first", 13, nan, true,
            "The quality setting positionQuality is -1.000000, it must be a finite value of at least 0." },
    };
    for (const auto& c : cases) {
        CompressionSettings settings;
        settings.bakeGeometryTransforms = true;
        settings.sequenceTransform[c.element] = c.value;
        if (c.badQuality)
            settings.positionQuality = -1.0f;
        const std::string output = Output("refused.qrvm");
        const Outcome outcome = Export(Fixture("anim_deform_24fps.abc"), output, nullptr, nullptr, settings);
        EXPECT_EQ(outcome.code, ResultCode::InvalidArguments) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
        EXPECT_FALSE(std::filesystem::exists(output)) << c.name;
        EXPECT_FALSE(std::filesystem::exists(output + ".payload.tmp")) << c.name;
    }
}

bool CancelAtOnce(float, uint32_t framesDone, uint32_t, void* userData)
{
    static_cast<std::vector<uint32_t>*>(userData)->push_back(framesDone);
    return false;
}

TEST_F(AlembicLibrary, CancellingAtTheFirstProgressLeavesNoFiles)
{
    const std::string output = Output("cancelled.qrvm");
    std::vector<uint32_t> calls;
    const Outcome outcome = Export(Fixture("anim_deform_24fps.abc"), output, CancelAtOnce, &calls);
    EXPECT_EQ(outcome.code, ResultCode::Cancelled);
    EXPECT_EQ(outcome.message, "Compression was cancelled.");
    EXPECT_EQ(calls, std::vector<uint32_t> { 1 });
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_FALSE(std::filesystem::exists(output + ".payload.tmp"));
}

} // namespace
