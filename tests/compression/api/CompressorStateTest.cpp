// The entry checks of every compressor operation: arguments first, in parameter order,
// then the state each operation needs, with the exact ApiMisuse texts. No refused call
// changes the state.
#include "../CompressorTestSupport.h"
#include "file/TempDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace OrvaloQRVTest;
using Orvalo::QRV::FrameData;
using Orvalo::QRV::FrameSource;
using Orvalo::QRV::MetadataEntry;
using Orvalo::QRV::Compression::CompressorState;

// How a compressor is set up before the call.
enum class Situation { Begun, BegunWithFrame, BegunWithOutputFile, Finished, FinishedWithOutputFile, Failed };

const char* SetupName(Situation setup)
{
    switch (setup) {
    case Situation::Begun:
        return "Begun";
    case Situation::BegunWithFrame:
        return "Begun with a frame";
    case Situation::BegunWithOutputFile:
        return "Begun with an output file";
    case Situation::Finished:
        return "Finished";
    case Situation::FinishedWithOutputFile:
        return "Finished with an output file";
    case Situation::Failed:
        return "Failed";
    }
    return "?";
}

constexpr const char* kOutputPath = "/tmp/streamed.qrvm";

// Puts the engine where the lifecycle would have brought it.
void Prepare(SequenceCompressorImpl& impl, Situation setup)
{
    auto& engine = impl.compressor;
    switch (setup) {
    case Situation::Begun:
        break;
    case Situation::BegunWithFrame:
        engine.addedFrameCount = 1;
        break;
    case Situation::BegunWithOutputFile:
        engine.outputPath = kOutputPath;
        break;
    case Situation::Finished:
        engine.state = CompressorState::Finished;
        break;
    case Situation::FinishedWithOutputFile:
        engine.state = CompressorState::Finished;
        engine.outputPath = kOutputPath;
        break;
    case Situation::Failed:
        engine.state = CompressorState::Failed;
        break;
    }
}

using Call = std::function<ResultCode(SequenceCompressor&, Error**)>;

// A call refused by its entry checks leaves the state as it was; a call that passes them
// may change it (Finish does).
Outcome RunIn(Situation setup, const Call& call, bool refused = true)
{
    SequenceCompressorImpl* impl = CreateImpl();
    EXPECT_NE(impl, nullptr);
    if (impl == nullptr)
        return {};
    Prepare(*impl, setup);
    const CompressorState before = impl->compressor.state;
    Error* error = StaleError();
    const Outcome outcome = TakeOutcome(call(*impl, &error), error);
    if (refused) {
        EXPECT_EQ(impl->compressor.state, before) << SetupName(setup);
    }
    EXPECT_FALSE(outcome.errorUntouched);
    impl->Release();
    return outcome;
}

// Null message: the call passes its entry checks, so it fails, if at all, with none of the
// operation's entry-check texts (what it does then belongs elsewhere).
struct Cell {
    Situation setup;
    const char* misuse;
};

struct Row {
    const char* operation;
    Call call;
    std::vector<Cell> cells;
};

bool Loads(uint32_t, FrameData*, void*) { return false; }
void Releases(uint32_t, void*) { }

TEST(CompressorState, EntryChecksOfEveryOperation)
{
    OrvaloQRVTest::TempDirectory directory;
    const std::string path = directory.File("sequence.qrvm");
    const FrameData frame;
    const MetadataEntry entry { "key", "value" };

    constexpr const char* kAddFrame = "AddFrame needs a compressor that has begun and not finished.";
    constexpr const char* kSequenceMetadata = "SetSequenceMetadata needs a compressor that has begun and not finished.";
    constexpr const char* kFrameMetadata = "SetFrameMetadata needs a compressor that has begun and not finished.";
    constexpr const char* kOutputFile
        = "SetOutputFile needs a compressor that has begun and has no frames and no output file yet.";
    constexpr const char* kFinish = "Finish needs a compressor that has begun and not finished.";
    constexpr const char* kExport = "ExportCompressedSequence needs a finished compressor.";
    constexpr const char* kExportStreamed
        = "ExportCompressedSequence is not available for a sequence written to an output file.";
    constexpr const char* kWriteFile = "WriteFile needs a finished compressor.";
    const std::string writtenAlready = std::string("Finish has already written the sequence to ") + kOutputPath + ".";

    const std::vector<Row> rows = {
        { "AddFrame", [&](SequenceCompressor& c, Error** e) { return c.AddFrame(&frame, e); },
            { { Situation::Begun, nullptr }, { Situation::BegunWithFrame, nullptr }, { Situation::Finished, kAddFrame },
                { Situation::Failed, kAddFrame } } },
        { "SetSequenceMetadata",
            [&](SequenceCompressor& c, Error** e) { return c.SetSequenceMetadata(&entry, &entry + 1, e); },
            { { Situation::Begun, nullptr }, { Situation::Finished, kSequenceMetadata },
                { Situation::Failed, kSequenceMetadata } } },
        { "SetFrameMetadata",
            [&](SequenceCompressor& c, Error** e) { return c.SetFrameMetadata(0, nullptr, nullptr, e); },
            { { Situation::BegunWithFrame, nullptr }, { Situation::Finished, kFrameMetadata },
                { Situation::Failed, kFrameMetadata } } },
        { "SetOutputFile", [&](SequenceCompressor& c, Error** e) { return c.SetOutputFile(path.c_str(), e); },
            { { Situation::Begun, nullptr }, { Situation::BegunWithFrame, kOutputFile },
                { Situation::BegunWithOutputFile, kOutputFile }, { Situation::Finished, kOutputFile },
                { Situation::Failed, kOutputFile } } },
        { "Finish", [](SequenceCompressor& c, Error** e) { return c.Finish(e); },
            { { Situation::Begun, nullptr }, { Situation::Finished, kFinish }, { Situation::Failed, kFinish } } },
        { "ExportCompressedSequence",
            [](SequenceCompressor& c, Error** e) {
                Orvalo::QRV::CompressedSequence* result = nullptr;
                const ResultCode code = c.ExportCompressedSequence(&result, e);
                Orvalo_QRV_Compression_ReleaseCompressedSequence(result);
                return code;
            },
            { { Situation::Begun, kExport }, { Situation::Finished, nullptr },
                { Situation::FinishedWithOutputFile, kExportStreamed }, { Situation::Failed, kExport } } },
        { "WriteFile", [&](SequenceCompressor& c, Error** e) { return c.WriteFile(path.c_str(), e); },
            { { Situation::Begun, kWriteFile }, { Situation::Finished, nullptr },
                { Situation::FinishedWithOutputFile, writtenAlready.c_str() }, { Situation::Failed, kWriteFile } } },
    };
    for (const Row& row : rows) {
        for (const Cell& cell : row.cells) {
            const Outcome outcome = RunIn(cell.setup, row.call, cell.misuse != nullptr);
            if (cell.misuse != nullptr) {
                EXPECT_EQ(outcome.code, ResultCode::ApiMisuse) << row.operation << " in " << SetupName(cell.setup);
                EXPECT_EQ(outcome.message, cell.misuse) << row.operation << " in " << SetupName(cell.setup);
            } else {
                for (const Cell& other : row.cells) {
                    if (other.misuse != nullptr) {
                        EXPECT_NE(outcome.message, other.misuse) << row.operation << " in " << SetupName(cell.setup);
                    }
                }
                EXPECT_EQ(outcome.message.rfind("Invalid arguments: ", 0), std::string::npos)
                    << row.operation << " in " << SetupName(cell.setup) << ": " << outcome.message;
            }
        }
    }
}

// Argument checks run before the state check, in parameter order.
TEST(CompressorState, ArgumentsBeforeState)
{
    const MetadataEntry good { "key", "value" };
    const MetadataEntry entries[] = { good, { nullptr, "value" }, good };
    const MetadataEntry noValue[] = { { "key", nullptr } };
    FrameSource noLoad;
    noLoad.release = &Releases;
    FrameSource noRelease;
    noRelease.load = &Loads;

    const struct {
        const char* name;
        Call call;
        ResultCode code;
        const char* message;
    } cases[] = {
        { "AddFrame", [](SequenceCompressor& c, Error** e) { return c.AddFrame(nullptr, e); },
            ResultCode::InvalidArguments, "Invalid arguments: frame is null." },
        { "AddFrameSource", [](SequenceCompressor& c, Error** e) { return c.AddFrameSource(nullptr, e); },
            ResultCode::InvalidArguments, "Invalid arguments: source is null." },
        { "AddFrameSource without callbacks",
            [](SequenceCompressor& c, Error** e) {
                const FrameSource empty;
                return c.AddFrameSource(&empty, e);
            },
            ResultCode::InvalidArguments, "Invalid arguments: source->load is null." },
        { "AddFrameSource without load", [&](SequenceCompressor& c, Error** e) { return c.AddFrameSource(&noLoad, e); },
            ResultCode::InvalidArguments, "Invalid arguments: source->load is null." },
        { "AddFrameSource without release",
            [&](SequenceCompressor& c, Error** e) { return c.AddFrameSource(&noRelease, e); },
            ResultCode::InvalidArguments, "Invalid arguments: source->release is null." },
        { "SetSequenceMetadata (null, p)",
            [&](SequenceCompressor& c, Error** e) { return c.SetSequenceMetadata(nullptr, &good, e); },
            ResultCode::InvalidArguments, "Invalid metadata range." },
        { "SetSequenceMetadata (p, null)",
            [&](SequenceCompressor& c, Error** e) { return c.SetSequenceMetadata(&good, nullptr, e); },
            ResultCode::InvalidArguments, "Invalid metadata range." },
        { "SetSequenceMetadata end before begin",
            [&](SequenceCompressor& c, Error** e) { return c.SetSequenceMetadata(entries + 2, entries, e); },
            ResultCode::InvalidArguments, "Invalid metadata range." },
        { "SetSequenceMetadata null key",
            [&](SequenceCompressor& c, Error** e) { return c.SetSequenceMetadata(entries, entries + 3, e); },
            ResultCode::InvalidArguments, "Metadata keys and values must not be null." },
        { "SetFrameMetadata null value",
            [&](SequenceCompressor& c, Error** e) { return c.SetFrameMetadata(-3, noValue, noValue + 1, e); },
            ResultCode::InvalidArguments, "Metadata keys and values must not be null." },
        { "SetFrameMetadata (null, p)",
            [&](SequenceCompressor& c, Error** e) { return c.SetFrameMetadata(0, nullptr, &good, e); },
            ResultCode::InvalidArguments, "Invalid metadata range." },
        { "SetOutputFile", [](SequenceCompressor& c, Error** e) { return c.SetOutputFile(nullptr, e); },
            ResultCode::InvalidArguments, "Invalid arguments: filePath is null." },
        { "ExportCompressedSequence",
            [](SequenceCompressor& c, Error** e) { return c.ExportCompressedSequence(nullptr, e); },
            ResultCode::InvalidArguments, "Invalid arguments: outResult is null." },
        { "WriteFile", [](SequenceCompressor& c, Error** e) { return c.WriteFile(nullptr, e); },
            ResultCode::InvalidArguments, "Invalid arguments: filePath is null." },
    };
    for (const auto& c : cases) {
        for (Situation setup : { Situation::Begun, Situation::Finished, Situation::Failed }) {
            const Outcome outcome = RunIn(setup, c.call);
            EXPECT_EQ(outcome.code, c.code) << c.name << " in " << SetupName(setup);
            EXPECT_EQ(outcome.message, c.message) << c.name << " in " << SetupName(setup);
        }
    }

    // Only the state decides before the path is looked at.
    Outcome outcome = RunIn(Situation::Begun, [](SequenceCompressor& c, Error** e) { return c.SetOutputFile("", e); });
    EXPECT_EQ(outcome.code, ResultCode::InvalidArguments);
    EXPECT_EQ(outcome.message, "SetOutputFile needs a file path.");
    outcome = RunIn(Situation::Finished, [](SequenceCompressor& c, Error** e) { return c.SetOutputFile("", e); });
    EXPECT_EQ(outcome.code, ResultCode::ApiMisuse);
}

// Release ends a compressor in every state, also with an output file set.
TEST(CompressorState, ReleaseInEveryState)
{
    for (Situation setup : { Situation::Begun, Situation::BegunWithFrame, Situation::BegunWithOutputFile,
             Situation::Finished, Situation::FinishedWithOutputFile, Situation::Failed }) {
        SequenceCompressorImpl* impl = CreateImpl();
        ASSERT_NE(impl, nullptr);
        Prepare(*impl, setup);
        SequenceCompressor* compressor = impl;
        compressor->Release();
    }
}

} // namespace
