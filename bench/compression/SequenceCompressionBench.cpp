// Sequence compression: first the size of a compressed sequence in bits per vertex per
// frame, for the shared animations, a rigidly moving mesh and a static one, with and without
// partialMeshletDedup, beside raw floats and beside every frame compressed on its own by
// meshoptimizer and by Draco on the same position grid; then throughput: frames per second
// with 1, 2, 4 and 8 worker threads, on the shared animations repeated into a long sequence
// and on generated 200k-triangle frames, streamed to a file and kept in memory; the peak
// resident memory each run added beside the compressor's own estimate of its workers'
// memory; and where the time that does not run in parallel goes.
//
//   bench_sequence_compression [--sizes-only] [generated frames (default 40)]
//                              [animation repeats (default 2)]
//
// The codec's inner parallel loops make even one worker use several cores, so every
// configuration runs twice: as shipped, and with the inner loops held to one thread, which
// shows how the workers alone scale.
#include "../codec/comparison/BenchMeshes.h"
#include "../codec/comparison/CodecRuns.h"
#include "compression/api/SequenceCompressorImpl.h"
#include "compression/engine/GeometrySequenceCompressor.h"
#include "compression/engine/RawFrame.h"
#include "compression/intake/PreparedFrame.h"
#include "compression/pipeline/FrameEncoding.h"
#include "compression/preparation/FramePreparation.h"
#include "platform/Parallel.h"
#include "support/AnimationFiles.h"
#include "support/AttributeRecord.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <meshoptimizer.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace Orvalo::QRV;
using namespace Orvalo::QRV::Compression;

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time on the steady clock, so a change of the system time during a run cannot
// distort a measurement. Run sets it against the CPU time from ProcessCpuSeconds.
double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Frames as a host hands them over: records pointing into arrays this object owns.
struct BenchSequence {
    std::string name;
    uint64_t triangles = 0; // over all frames
    // Each entry holds raw pointers into the attribute lists and backing arrays below. Moving a
    // BenchSequence keeps those heap buffers where they are, so the pointers survive; in a copy,
    // the frames would still point into the original's attribute lists.
    std::vector<FrameData> frames;
    std::vector<std::vector<AttributeDesc>> attributes; // per frame
    // Backing arrays, shared between frames where they are equal.
    std::vector<std::shared_ptr<std::vector<uint32_t>>> indexArrays;
    // Held through shared_ptr so that growing this list moves only the pointers: the vectors
    // themselves stay put, and references handed out by Keep remain good.
    std::vector<std::shared_ptr<std::vector<float>>> floatArrays;
    std::vector<std::shared_ptr<std::vector<uint32_t>>> materialArrays;
};

// Takes ownership of the values and returns a reference to the stored copy, which stays valid
// through later calls and for as long as the sequence holds the array. Callers build their
// attribute records from this reference, not from the vector they passed in.
const std::vector<float>& Keep(BenchSequence& sequence, std::vector<float> values)
{
    sequence.floatArrays.push_back(std::make_shared<std::vector<float>>(std::move(values)));
    return *sequence.floatArrays.back();
}

using Orvalo::TestSupport::AttributeRecord;

// Only the attribute list is taken over. The indices and materials are recorded by address, so the
// caller must already have stored them in indexArrays and materialArrays and must not resize them
// afterwards.
void AddFrame(BenchSequence& sequence, const std::vector<uint32_t>& indices, const std::vector<uint32_t>& materials,
    std::vector<AttributeDesc> attributes)
{
    FrameData frame;
    // Numbers run on from 0 over the whole sequence, so a repeated animation gets new frame
    // numbers instead of starting again.
    frame.frameNumber = int32_t(sequence.frames.size());
    frame.indicesBegin = indices.data();
    frame.indicesEnd = indices.data() + indices.size();
    frame.materialIdsBegin = materials.data();
    frame.materialIdsEnd = materials.data() + materials.size();
    // The list is moved in before its address is taken: the pointers must refer to the stored
    // list, since the parameter is gone when the function returns.
    sequence.attributes.push_back(std::move(attributes));
    frame.attributesBegin = sequence.attributes.back().data();
    frame.attributesEnd = sequence.attributes.back().data() + sequence.attributes.back().size();
    sequence.frames.push_back(frame);
    sequence.triangles += indices.size() / 3;
}

// Every animation of the shared data, one after the other, `repeats` times.
BenchSequence AnimationSequence(uint32_t repeats)
{
    BenchSequence sequence;
    sequence.name = "animations";
    const std::string folder = std::string(ORVALO_QRV_SHARED_DIR) + "/data/anim/";
    std::vector<Orvalo::TestSupport::LoadedAnimation> animations;
    for (const char* file : { "BCN_Epileptic.seq", "anim_test.seq", "sydney.seq" }) {
        animations.push_back(Orvalo::TestSupport::LoadAnimation(folder + file));
        if (!animations.back().error.empty()) {
            std::fprintf(stderr, "%s\n", animations.back().error.c_str());
            std::exit(1);
        }
    }
    // Reserve, so that the records' pointers into these lists stay valid.
    size_t total = 0;
    // One attribute list is needed per frame. With animations of 10, 20 and 30 frames and two
    // repeats, the total is 120.
    for (const auto& animation : animations)
        total += animation.framePositions.size() * repeats;
    sequence.attributes.reserve(total);
    for (uint32_t r = 0; r < repeats; ++r) {
        for (const auto& animation : animations) {
            // Each repeat builds its own index, material, texture coordinate and position arrays.
            // Repeated frames therefore have equal contents at different addresses, and the
            // input's memory grows with the number of repeats.
            auto indices = std::make_shared<std::vector<uint32_t>>();
            for (const auto& triangle : animation.triangles)
                indices->insert(indices->end(), triangle.begin(), triangle.end());
            // One material id per triangle, not per corner, all in slot 0.
            auto materials = std::make_shared<std::vector<uint32_t>>(animation.triangles.size(), 0u);
            sequence.indexArrays.push_back(indices);
            sequence.materialArrays.push_back(materials);
            // Stored once per repeat and shared by all frames of the animation. An animation
            // without texture coordinates stores an empty array here, and its frames then carry
            // positions alone.
            const std::vector<float>& texcoords = Keep(sequence, animation.texcoords);
            for (const std::vector<float>& positions : animation.framePositions) {
                const std::vector<float>& kept = Keep(sequence, positions);
                std::vector<AttributeDesc> attributes = { AttributeRecord(ORVALO_QRV_ATTRIBUTE_POSITION, 3, kept) };
                if (!texcoords.empty())
                    attributes.push_back(AttributeRecord(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, texcoords));
                AddFrame(sequence, *indices, *materials, std::move(attributes));
            }
        }
    }
    return sequence;
}

// A wavy height field of 316 x 316 quads (199,712 triangles) with normals and texture
// coordinates, its wave moving from frame to frame.
BenchSequence GeneratedSequence(uint32_t frameCount)
{
    BenchSequence sequence;
    sequence.name = "generated 200k-triangle";
    constexpr uint32_t kCells = 316;
    constexpr uint32_t kSide = kCells + 1;
    auto indices = std::make_shared<std::vector<uint32_t>>();
    for (uint32_t y = 0; y < kCells; ++y) {
        for (uint32_t x = 0; x < kCells; ++x) {
            // The lower corner of the quad; both triangles share the diagonal from v to v + kSide
            // + 1. The first quad, with kSide = 317, gives (0, 1, 318) and (0, 318, 317), so the
            // two have the same winding.
            const uint32_t v = y * kSide + x;
            indices->insert(indices->end(), { v, v + 1, v + kSide + 1, v, v + kSide + 1, v + kSide });
        }
    }
    auto materials = std::make_shared<std::vector<uint32_t>>(indices->size() / 3, 0u);
    sequence.indexArrays.push_back(indices);
    sequence.materialArrays.push_back(materials);
    std::vector<float> texcoords;
    for (uint32_t y = 0; y < kSide; ++y)
        for (uint32_t x = 0; x < kSide; ++x)
            texcoords.insert(texcoords.end(), { float(x) / kCells, float(y) / kCells });
    // Every generated frame points at this one texture coordinate array, as it does at the one
    // index array; only positions and normals differ from frame to frame.
    const std::vector<float>& keptTexcoords = Keep(sequence, std::move(texcoords));
    sequence.attributes.reserve(frameCount);
    for (uint32_t f = 0; f < frameCount; ++f) {
        std::vector<float> positions, normals;
        positions.reserve(kSide * kSide * 3);
        normals.reserve(kSide * kSide * 3);
        // The wave advances 0.2 radians a frame, so its shape comes round again after about 31.4
        // frames. As that is no whole number, a later frame comes close to an earlier one without
        // matching it exactly.
        const float phase = 0.2f * float(f);
        for (uint32_t y = 0; y < kSide; ++y) {
            for (uint32_t x = 0; x < kSide; ++x) {
                const float fx = float(x) / 32.0f;
                const float fy = float(y) / 32.0f;
                positions.insert(positions.end(), { fx, fy, 0.25f * std::sin(fx + phase) * std::cos(fy) });
                // The normal is (-dz/dx, -dz/dy, 1) scaled to unit length, from the height z =
                // 0.25 sin(fx + phase) cos(fy). The height's derivative in y is negative, which is
                // why ny has no minus sign. A change to the height formula has to be carried over
                // to these two lines.
                const float nx = -0.25f * std::cos(fx + phase) * std::cos(fy);
                const float ny = 0.25f * std::sin(fx + phase) * std::sin(fy);
                const float length = std::sqrt(nx * nx + ny * ny + 1.0f);
                normals.insert(normals.end(), { nx / length, ny / length, 1.0f / length });
            }
        }
        // Keep stores the arrays before AttributeRecord sees them, so the records point at storage
        // that outlives this iteration.
        AddFrame(sequence, *indices, *materials,
            { AttributeRecord(ORVALO_QRV_ATTRIBUTE_POSITION, 3, Keep(sequence, std::move(positions))),
                AttributeRecord(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, Keep(sequence, std::move(normals))),
                AttributeRecord(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, keptTexcoords) });
    }
    return sequence;
}

// Resident memory from /proc/self/status, in KiB: now (VmRSS) or the peak (VmHWM).
uint64_t StatusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the match end at the full key, so a longer key that merely begins with the
    // same letters is not taken for it.
    const std::string prefix = std::string(key) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
    }
    // Reached when the key is absent or the file cannot be read. For the peak, Run then reports 0
    // MiB rather than a wrapped difference.
    return 0;
}

// Hands freed memory back to the system and restarts the peak at what is resident now, so
// that the next peak measures one run. Counting every allocation instead would put a shared
// counter in every allocation and slow the workers down.
uint64_t StartMemoryMeasurement()
{
    // Trimming comes first. Memory freed by an earlier run but still held by the allocator would
    // otherwise count in the baseline, and the next run could reuse it without raising the peak.
    malloc_trim(0);
    // Writing 5 asks the kernel to reset the peak resident size to the current one. The temporary
    // stream is closed at the end of this statement, so the write has gone out before the baseline
    // is read.
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusKiB("VmRSS");
}

// User and system time of every thread of the process, in seconds.
double ProcessCpuSeconds()
{
    // RUSAGE_SELF adds up all threads of the process, so the difference between two calls covers
    // the workers and the inner loops as well as the host thread. It can therefore exceed the wall
    // time.
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    // The averages over 1, 5 and 15 minutes. They are printed with the results so that a row
    // measured on a busy machine can be recognised.
    return one + " " + five + " " + fifteen;
}

// What one timed run yields: one row of the throughput table. addSeconds and finishSeconds are
// parts of seconds, which also includes opening the output file.
struct RunResult {
    double seconds = 0.0;
    double addSeconds = 0.0; // the host thread inside AddFrame
    double finishSeconds = 0.0;
    // CPU time over wall time: how many cores the run kept busy on average.
    double coresBusy = 0.0;
    // Measured above the resident size at the start, so the input sequences, which are already in
    // memory by then, are not counted except for pages first brought in during the run.
    uint64_t peakMiB = 0; // peak resident memory above the start of the run
    uint64_t estimateMiB = 0; // the compressor's per-thread estimate times its threads
    std::string budgetLine; // the compressor's own log line
};

// Receives the compressor's log through a plain function pointer, with the object itself passed as
// userData. It must outlive the compressor that was given its address.
struct LogSink {
    std::string budgetLine;
    static void Callback(LogSeverity severity, const char* message, void* userData)
    {
        // Only an Info message that starts with this text is kept; others are dropped, and a later
        // match replaces an earlier one. Run parses the stored line, so a change to the wording of
        // the message leaves the estimate at 0.
        if (severity == LogSeverity::Info && std::string(message).rfind("Available RAM", 0) == 0)
            static_cast<LogSink*>(userData)->budgetLine = message;
    }
};

// Compresses the whole sequence once with a new compressor, so no state carries over from one
// thread count to the next. An empty outputPath leaves the result in memory. A failure ends the
// program, since a partial run has no meaningful timing.
RunResult Run(const BenchSequence& sequence, uint32_t threads, const std::string& outputPath)
{
    RunResult result;
    LogSink sink;
    CompressionSettings settings;
    SequenceCompressorOptions options;
    options.threadCount = threads;
    options.expectedFrameCount = uint32_t(sequence.frames.size());
    options.logCallback = &LogSink::Callback;
    options.logUserData = &sink;
    SequenceCompressor* compressor = nullptr;
    if (Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, nullptr)
        != ResultCode::Success) {
        std::fprintf(stderr, "cannot create a compressor\n");
        std::exit(1);
    }
    // The baseline is taken after the compressor is created, so memory made resident by its
    // creation is not part of the reported peak, and creation is not timed either.
    const uint64_t startKiB = StartMemoryMeasurement();
    const double startCpu = ProcessCpuSeconds();
    const Clock::time_point start = Clock::now();
    // The output has to be chosen before the first frame is added. Opening it falls inside the
    // timed span.
    if (!outputPath.empty() && compressor->SetOutputFile(outputPath.c_str(), nullptr) != ResultCode::Success) {
        std::fprintf(stderr, "cannot stream to %s\n", outputPath.c_str());
        std::exit(1);
    }
    for (const FrameData& frame : sequence.frames) {
        const Clock::time_point before = Clock::now();
        Error* error = nullptr;
        if (compressor->AddFrame(&frame, &error) != ResultCode::Success) {
            std::fprintf(stderr, "AddFrame failed: %s\n", error != nullptr ? error->GetMessage() : "");
            std::exit(1);
        }
        // Sums only the time the host spends inside the call. Time the workers spend on a frame
        // after the call has returned shows up in seconds, but not here.
        result.addSeconds += Seconds(before);
    }
    const Clock::time_point finishing = Clock::now();
    Error* error = nullptr;
    if (compressor->Finish(&error) != ResultCode::Success) {
        std::fprintf(stderr, "Finish failed: %s\n", error != nullptr ? error->GetMessage() : "");
        std::exit(1);
    }
    result.finishSeconds = Seconds(finishing);
    result.seconds = Seconds(start);
    // CPU seconds over wall seconds: 12 s of CPU time in a run of 4 s gives 3.0 cores. The wall
    // time is fixed one line earlier, so reading the CPU time does not lengthen it.
    result.coresBusy = (ProcessCpuSeconds() - startCpu) / result.seconds;
    // Read before Release, and independent of what has been freed by now, because VmHWM keeps the
    // highest value since the reset.
    const uint64_t peakKiB = StatusKiB("VmHWM");
    // The comparison guards the unsigned subtraction, which would wrap if the peak were not above
    // the start. The shift turns KiB into MiB and rounds down: 2,047 KiB becomes 1 MiB.
    result.peakMiB = peakKiB > startKiB ? (peakKiB - startKiB) >> 10 : 0;
    result.budgetLine = sink.budgetLine;
    // "... estimated per-thread memory: E MiB, using T thread(s)"
    const size_t estimateAt = sink.budgetLine.find("memory: ");
    // Both markers must be found, or the estimate stays 0. The offsets 8 and 6 are the lengths of
    // the two search strings. A line with "memory: 120 MiB, using 4 thread(s)" yields 120 x 4 =
    // 480.
    const size_t threadsAt = sink.budgetLine.find("using ");
    if (estimateAt != std::string::npos && threadsAt != std::string::npos)
        result.estimateMiB = std::strtoull(sink.budgetLine.c_str() + estimateAt + 8, nullptr, 10)
            * std::strtoull(sink.budgetLine.c_str() + threadsAt + 6, nullptr, 10);
    compressor->Release();
    return result;
}

// The stages on the host's thread and the writer, which no worker runs in parallel, and the
// stage the workers share, each over the whole sequence on one thread.
void SerialProfile(const BenchSequence& sequence, const std::string& folder)
{
    const CompressionSettings settings;
    // Drives the engine's steps directly rather than through the public compressor, because that
    // is the only way here to time each stage by itself. The order of calls below has to respect
    // what each step needs from the one before.
    GeometrySequenceCompressor engine(settings, CompressorOptions());
    double intake = 0.0, prepare = 0.0, encode = 0.0;
    std::vector<EncodedFrame> encoded;
    encoded.reserve(sequence.frames.size());
    for (const FrameData& frame : sequence.frames) {
        // The same clock variable is restarted for each stage. The three sums are kept apart, and
        // moving the finished frame into the list falls outside all of them.
        Clock::time_point at = Clock::now();
        std::string message;
        PreparedFrame prepared;
        bool lacksTangentInputs = false;
        // The checks run in this order and stop at the first failure: PrepareFrameInput fills the
        // prepared frame that ValidateFrame then examines. The current count serves as this
        // frame's index.
        if (engine.ValidateSockets(engine.addedFrameCount, frame, message) != ResultCode::Success
            || engine.PrepareFrameInput(frame, prepared, message) != ResultCode::Success
            || engine.ValidateFrame(prepared, lacksTangentInputs, message) != ResultCode::Success) {
            std::fprintf(stderr, "intake failed: %s\n", message.c_str());
            std::exit(1);
        }
        // Sockets are recorded only after all three checks have passed, and the count is raised
        // only after the raw frame is made, so every step for this frame sees the same count.
        engine.RecordFrameSockets(frame);
        std::shared_ptr<RawFrame> raw = engine.MakeRawFrame(prepared, nullptr);
        ++engine.addedFrameCount;
        intake += Seconds(at);

        at = Clock::now();
        RawFrame working = std::move(*raw);
        RepointAttributeData(working);
        PrepareFrame(working, settings, nullptr, nullptr, nullptr, message);
        prepare += Seconds(at);
        at = Clock::now();
        EncodedFrame out;
        // Each frame is encoded as a whole mesh, with no reuse of an earlier frame's mesh. The
        // profile therefore shows the full encoding cost even where a sequence repeats itself.
        out.mesh = EncodeWholeFrame(working, settings, false);
        out.frameNumber = frame.frameNumber;
        encode += Seconds(at);
        encoded.push_back(std::move(out));
    }
    SequenceDescription description;
    description.settings = settings;
    description.materialNames = engine.materialSlotNames;
    description.geometryNames = engine.parts.CopyGeometryNames();
    for (const auto& [geometry, material] : engine.parts.CopyParts())
        description.parts.push_back({ geometry, material });
    description.attributeRegistry = engine.attributeRegistry;
    // The clock starts after the description has been put together, so this span covers just the
    // writing of the file. Removing the file comes after the time is taken.
    const Clock::time_point at = Clock::now();
    std::string message;
    const std::string path = folder + "/profile.qrvm";
    if (OrvaloQRVFile::WriteSequenceFile(path, encoded, description, message) != ResultCode::Success) {
        std::fprintf(stderr, "write failed: %s\n", message.c_str());
        std::exit(1);
    }
    const double write = Seconds(at);
    std::filesystem::remove(path);
    const double total = intake + prepare + encode + write;
    std::printf("  one-thread stage times over %zu frames: intake %.3f s (%.1f %%), preparation %.3f s (%.1f %%), "
                "encoding %.3f s (%.1f %%), file writing %.3f s (%.1f %%)\n",
        sequence.frames.size(), intake, 100 * intake / total, prepare, 100 * prepare / total, encode,
        100 * encode / total, write, 100 * write / total);
    // The bound is the total divided by the serial part. With 0.5 s of intake, 1.5 s of
    // preparation, 7.5 s of encoding and 0.5 s of writing, the serial share is 10 % and the limit
    // 10x. The small floor keeps the division defined when both serial times are zero.
    std::printf("  serial share (intake + writing): %.1f %%; with it the workers alone could reach at most %.1fx\n",
        100 * (intake + write) / total, total / std::max(intake + write, 1e-9));
}

// ---- Sizes

// Frames of one topology with positions only, as the size report compresses them.
struct SizeSequence {
    std::string name;
    uint32_t vertexCount = 0;
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<std::vector<float>> framePositions;
};

// What CompressForSize learns from one compression. The steps go on to CompressFramesAlone, which
// gives the other codecs the same precision; without that the sizes could not be compared.
struct SequenceSize {
    uint64_t fileBytes = 0;
    // Per frame, the steps of the position grids its mesh was quantised on.
    std::vector<std::array<double, 3>> positionSteps;
    uint32_t dynamicFrames = 0; // frames stored as changed meshlets over their anchor's mesh
    uint32_t sharedFrames = 0; // frames that store nothing but a reference to an earlier mesh
};

// The sequence through the compressor, kept in memory and written to a file once.
SequenceSize CompressForSize(const SizeSequence& sequence, bool partialMeshletDedup, const std::string& path)
{
    CompressionSettings settings;
    settings.partialMeshletDedup = partialMeshletDedup;
    SequenceCompressorOptions options;
    options.expectedFrameCount = uint32_t(sequence.framePositions.size());
    SequenceCompressor* compressor = nullptr;
    if (Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, nullptr)
        != ResultCode::Success) {
        std::fprintf(stderr, "cannot create a compressor\n");
        std::exit(1);
    }
    // Built once, since all frames share one topology; every frame passes pointers to the same
    // index and material arrays.
    std::vector<uint32_t> indices;
    for (const auto& triangle : sequence.triangles)
        indices.insert(indices.end(), triangle.begin(), triangle.end());
    const std::vector<uint32_t> materials(sequence.triangles.size(), 0u);
    for (size_t f = 0; f < sequence.framePositions.size(); ++f) {
        // The record lives only for this iteration while the frame holds its address, so the
        // pointer is good for this AddFrame call and no longer.
        const AttributeDesc position = AttributeRecord(ORVALO_QRV_ATTRIBUTE_POSITION, 3, sequence.framePositions[f]);
        FrameData frame;
        frame.frameNumber = int32_t(f);
        frame.indicesBegin = indices.data();
        frame.indicesEnd = indices.data() + indices.size();
        frame.attributesBegin = &position;
        frame.attributesEnd = &position + 1;
        frame.materialIdsBegin = materials.data();
        frame.materialIdsEnd = materials.data() + materials.size();
        Error* error = nullptr;
        if (compressor->AddFrame(&frame, &error) != ResultCode::Success) {
            std::fprintf(stderr, "AddFrame failed: %s\n", error != nullptr ? error->GetMessage() : "");
            std::exit(1);
        }
    }
    Error* error = nullptr;
    // WriteFile runs only if Finish succeeded, because the sequence has to be complete before it
    // can be written.
    if (compressor->Finish(&error) != ResultCode::Success
        || compressor->WriteFile(path.c_str(), &error) != ResultCode::Success) {
        std::fprintf(stderr, "Finish or WriteFile failed: %s\n", error != nullptr ? error->GetMessage() : "");
        std::exit(1);
    }
    SequenceSize size;
    size.fileBytes = std::filesystem::file_size(path);
    std::filesystem::remove(path);
    // Looks behind the public interface at the frames kept in memory. The reference points into
    // the compressor, so everything needed from it must be copied out before Release.
    const InMemorySequence& kept = static_cast<SequenceCompressorImpl*>(compressor)->compressor.inMemorySequence;
    for (size_t f = 0; f < kept.frames.size(); ++f) {
        const EncodedFrame& frame = kept.frames[f];
        std::array<double, 3> steps {};
        // A frame without a mesh of its own skips the loop and keeps steps of zero. The three
        // components are x, y and z, as position is the one attribute supplied.
        for (size_t c = 0; c < 3 && frame.mesh; ++c) {
            const ComponentStats& stats = frame.mesh->componentStats[c];
            // A grid of b bits has 2^b - 1 intervals between its lowest and highest value. A range
            // of 10.23 at 10 bits gives 10.23 / 1023 = 0.01.
            steps[c] = (double(stats.max) - stats.min) / (std::exp2(double(stats.bits)) - 1.0);
        }
        size.positionSteps.push_back(steps);
        // A frame is counted at most once, as dynamic before shared. It is shared when its source
        // is another frame and both have the same mesh: frame 5 with source index 0 and frame 0's
        // mesh counts, while a frame that is its own source does not.
        if (frame.dynamicMesh)
            ++size.dynamicFrames;
        else if (f > 0 && frame.mesh == kept.frames[size_t(kept.meshSourceIndices[f])].mesh
            && size_t(kept.meshSourceIndices[f]) != f)
            ++size.sharedFrames;
    }
    compressor->Release();
    return size;
}

// Frame f on its own, as the other codecs get it: its vertices welded by position, triangles
// that lost a corner to the weld dropped.
Orvalo::Bench::BenchMesh WeldedFrame(const SizeSequence& sequence, size_t f)
{
    const std::vector<float>& positions = sequence.framePositions[f];
    std::vector<uint32_t> indices;
    for (const auto& triangle : sequence.triangles)
        indices.insert(indices.end(), triangle.begin(), triangle.end());
    std::vector<uint32_t> remap(sequence.vertexCount);
    // Vertices are merged only when their position bytes are equal; nearby positions stay apart.
    // The result is the number of distinct vertices that the triangles use, and it sizes the
    // buffer below.
    const size_t unique = meshopt_generateVertexRemap(
        remap.data(), indices.data(), indices.size(), positions.data(), sequence.vertexCount, 3 * sizeof(float));
    Orvalo::Bench::BenchMesh mesh;
    mesh.name = sequence.name;
    mesh.positions.resize(unique * 3);
    meshopt_remapVertexBuffer(
        mesh.positions.data(), positions.data(), sequence.vertexCount, 3 * sizeof(float), remap.data());
    for (const auto& triangle : sequence.triangles) {
        const std::array<uint32_t, 3> welded = { remap[triangle[0]], remap[triangle[1]], remap[triangle[2]] };
        // A triangle that maps to (4, 7, 4) has no area left and is dropped. Its vertices remain
        // in the position buffer, which was filled before this check.
        if (welded[0] != welded[1] && welded[1] != welded[2] && welded[0] != welded[2])
            mesh.triangles.push_back(welded);
    }
    return mesh;
}

// Totals for one codec over all frames. When error is set, bytes covers only the frames before the
// failure, so the report prints the error in place of a size.
struct OthersSize {
    uint64_t bytes = 0;
    // The whole bits over each frame's largest extent that reach its step: the least and most.
    int fewestBits = 99;
    // The starting values 99 and 0 lie outside the expected range on opposite sides, so the first
    // frame sets both limits.
    int mostBits = 0;
    std::string error;
};

// Every frame compressed on its own on the position grid our compressor used for it.
OthersSize CompressFramesAlone(
    const SizeSequence& sequence, const std::vector<std::array<double, 3>>& steps, bool draco)
{
    OthersSize size;
    for (size_t f = 0; f < sequence.framePositions.size(); ++f) {
        const Orvalo::Bench::BenchMesh mesh = WeldedFrame(sequence, f);
        // The smallest of the three steps decides, so that one bit count for all axes is no
        // coarser than our finest axis. The steps must hold an entry for every frame of the
        // sequence.
        const int bits = Orvalo::Bench::PositionBitsForStep(mesh, std::min({ steps[f][0], steps[f][1], steps[f][2] }));
        size.fewestBits = std::min(size.fewestBits, bits);
        size.mostBits = std::max(size.mostBits, bits);
#ifdef ORVALO_QRV_BENCH_DRACO
        const Orvalo::Bench::CodecRun run
            = draco ? Orvalo::Bench::RunDraco(mesh, 1, steps[f]) : Orvalo::Bench::RunMeshoptimizer(mesh, 1, steps[f]);
#else
        if (draco) {
            // Without Draco in the build, the first frame ends the attempt, and the table shows
            // this text in its column while the other columns are still filled.
            size.error = "not built with Draco";
            return size;
        }
        const Orvalo::Bench::CodecRun run = Orvalo::Bench::RunMeshoptimizer(mesh, 1, steps[f]);
#endif
        if (!run.error.empty() || !run.match.error.empty()) {
            // Either text may be empty; joining them reports whichever of the two failed, together
            // with its frame.
            size.error = "frame " + std::to_string(f) + ": " + run.error + run.match.error;
            return size;
        }
        size.bytes += run.compressedBytes;
    }
    return size;
}

std::vector<SizeSequence> SizeSequences()
{
    std::vector<SizeSequence> sequences;
    const std::string folder = std::string(ORVALO_QRV_SHARED_DIR) + "/data/anim/";
    for (const char* file : { "BCN_Epileptic.seq", "anim_test.seq", "sydney.seq" }) {
        Orvalo::TestSupport::LoadedAnimation animation = Orvalo::TestSupport::LoadAnimation(folder + file);
        if (!animation.error.empty()) {
            std::fprintf(stderr, "%s\n", animation.error.c_str());
            std::exit(1);
        }
        sequences.push_back(
            { file, animation.vertexCount, std::move(animation.triangles), std::move(animation.framePositions) });
    }
    // The first animation's first frame turning about the vertical axis and drifting, then
    // standing still: 100 frames each.
    const SizeSequence& source = sequences[0];
    SizeSequence rigid { "rigid motion (BCN_Epileptic frame 0)", source.vertexCount, source.triangles, {} };
    SizeSequence still { "static (BCN_Epileptic frame 0)", source.vertexCount, source.triangles, {} };
    const std::vector<float>& base = source.framePositions[0];
    for (int f = 0; f < 100; ++f) {
        // Turns 0.03 radians a frame, reaching 2.97 radians, about 170 degrees, at the last frame.
        // The angle is computed from the frame number rather than added up, so no rounding error
        // builds up.
        const double angle = 0.03 * f;
        const float c = float(std::cos(angle)), s = float(std::sin(angle));
        std::vector<float> moved(base.size());
        for (size_t v = 0; v < base.size(); v += 3) {
            // A rotation in the x-z plane plus a drift of 0.01 a frame along x, 0.99 by the last
            // frame; y stays as it is. Each frame starts again from the base positions, so the
            // shape does not degrade over the sequence.
            moved[v] = c * base[v] + s * base[v + 2] + 0.01f * float(f);
            moved[v + 1] = base[v + 1];
            moved[v + 2] = -s * base[v] + c * base[v + 2];
        }
        rigid.framePositions.push_back(std::move(moved));
        still.framePositions.push_back(base);
    }
    // Adding to the list can move its elements and leave source and base dangling, so both new
    // sequences are completed before the first is added.
    sequences.push_back(std::move(rigid));
    sequences.push_back(std::move(still));
    return sequences;
}

void SizeReport(const std::filesystem::path& folder)
{
    std::printf("## Size: bits per vertex per frame\n\n"
                "Positions and topology only; every size over (input vertices x frames). Ours: the whole "
                "written file; dynamic: frames stored as changed meshlets, shared: frames that only name an "
                "earlier mesh. meshoptimizer and Draco: each frame welded and compressed on its own, on the "
                "position grids of that frame's mesh in our file: meshoptimizer on the same step per axis, Draco "
                "on one grid of the fewest whole bits over the largest extent whose step is no coarser than our "
                "finest axis.\n\n"
                "| sequence | vertices | triangles | frames | raw floats | ours | ours, partialMeshletDedup "
                "(dynamic / shared frames) | meshoptimizer per frame | Draco per frame | Draco's position bits |\n"
                "|---|---|---|---|---|---|---|---|---|---|\n");
    for (const SizeSequence& sequence : SizeSequences()) {
        // The divisor uses the input's vertex count for all codecs, even though the others receive
        // welded meshes with possibly fewer vertices. This keeps the columns on one scale.
        const double vertexFrames = double(sequence.vertexCount) * double(sequence.framePositions.size());
        // Bytes to bits, spread over all vertices of all frames: 15,000 bytes for 1,000 vertices
        // and 10 frames give 12 bits. Raw floats cost 3 x 32 = 96 on the same scale, the fixed
        // figure in the table.
        const auto perVertex = [&](uint64_t bytes) { return 8.0 * double(bytes) / vertexFrames; };
        const std::string path = (folder / "size.qrvm").string();
        const SequenceSize plain = CompressForSize(sequence, false, path);
        const SequenceSize dedup = CompressForSize(sequence, true, path);
        // Both other codecs take their grids from the run without partialMeshletDedup, so they are
        // matched to the plain result and not to the deduplicated one.
        const OthersSize meshopt = CompressFramesAlone(sequence, plain.positionSteps, false);
        const OthersSize draco = CompressFramesAlone(sequence, plain.positionSteps, true);
        const auto other = [&](const OthersSize& size) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f", perVertex(size.bytes));
            return size.error.empty() ? std::string(text) : "failed: " + size.error;
        };
        // The bit counts come from the meshoptimizer pass because they are worked out for each
        // frame before a codec is chosen, so they are available even without Draco. Equal limits
        // print as one number, others as a range.
        const std::string grid = meshopt.fewestBits == meshopt.mostBits
            ? std::to_string(meshopt.mostBits)
            : std::to_string(meshopt.fewestBits) + " to " + std::to_string(meshopt.mostBits);
        std::printf("| %s | %u | %zu | %zu | 96 | %.2f | %.2f (%u / %u) | %s | %s | %s |\n", sequence.name.c_str(),
            sequence.vertexCount, sequence.triangles.size(), sequence.framePositions.size(), perVertex(plain.fileBytes),
            perVertex(dedup.fileBytes), dedup.dynamicFrames, dedup.sharedFrames, other(meshopt).c_str(),
            other(draco).c_str(), grid.c_str());
        // Each row appears as soon as it is ready, also when the output goes to a pipe or a file,
        // and is not lost if a later sequence ends the program.
        std::fflush(stdout);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    bool sizesOnly = false;
    std::vector<const char*> numbers;
    for (int i = 1; i < argc; ++i) {
        // The flag may stand anywhere; the remaining arguments are read as numbers in their order,
        // the generated frame count first and then the repeats.
        if (std::strcmp(argv[i], "--sizes-only") == 0)
            sizesOnly = true;
        else
            numbers.push_back(argv[i]);
    }
    const uint32_t generatedFrames = numbers.size() > 0 ? uint32_t(std::strtoul(numbers[0], nullptr, 10)) : 40;
    const uint32_t repeats = numbers.size() > 1 ? uint32_t(std::strtoul(numbers[1], nullptr, 10)) : 2;
    // The clock's count in the name keeps the working files of separate runs apart. All temporary
    // output goes into this folder, which is removed as a whole on both normal ways out.
    const std::filesystem::path folder = std::filesystem::temp_directory_path()
        / ("qrv-sequence-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);

    std::printf("# Sequence compression\n\n");
    SizeReport(folder);
    if (sizesOnly) {
        std::filesystem::remove_all(folder);
        return 0;
    }

    std::printf("## Throughput\n\nhardware threads: %u, load average at start: %s\n\n",
        std::thread::hardware_concurrency(), LoadAverage().c_str());
    // Both inputs are built before the first measurement and stay in memory to the end, so
    // building them affects neither the timings nor the growth from one run to the next.
    std::vector<BenchSequence> sequences;
    sequences.push_back(AnimationSequence(repeats));
    sequences.push_back(GeneratedSequence(generatedFrames));

    for (const BenchSequence& sequence : sequences) {
        std::printf("### %s: %zu frames, %.0f triangles per frame\n\n", sequence.name.c_str(), sequence.frames.size(),
            double(sequence.triangles) / double(sequence.frames.size()));
        {
            // The block ends the limit as soon as the profile is done; otherwise it would still
            // hold for the runs that are meant to use all cores.
            const Orvalo::Platform::ScopedParallelismLimit serialInner(1);
            SerialProfile(sequence, folder.string());
        }
        std::printf(
            "\n| inner loops | output | threads | frames/s | speed-up | cores busy | host in AddFrame | Finish | peak "
            "MiB | estimate x threads MiB | compressor's log | load |\n"
            "|---|---|---|---|---|---|---|---|---|---|---|---|\n");
        for (const bool serialInner : { false, true }) {
            // Created only for the second pass and kept to the end of that pass, so that it covers
            // all eight runs, four thread counts for each of the two outputs.
            std::unique_ptr<Orvalo::Platform::ScopedParallelismLimit> limit;
            if (serialInner)
                limit = std::make_unique<Orvalo::Platform::ScopedParallelismLimit>(1);
            for (const bool toFile : { true, false }) {
                // The speed-up is measured within one combination of inner loops and output, so
                // the figures of different groups do not share a baseline. The thread list must
                // begin with 1, or the first rows would divide by zero.
                double oneThread = 0.0;
                for (const uint32_t threads : { 1u, 2u, 4u, 8u }) {
                    // Read before the run, so that it shows what the machine was doing beforehand.
                    // The averages lag, so earlier rows of this benchmark still weigh in them.
                    const std::string load = LoadAverage();
                    const RunResult result
                        = Run(sequence, threads, toFile ? (folder / "bench.qrvm").string() : std::string());
                    const double fps = double(sequence.frames.size()) / result.seconds;
                    if (threads == 1)
                        oneThread = fps;
                    std::printf("| %s | %s | %u | %.1f | %.2fx | %.1f | %.2f s | %.2f s | %llu | %llu | %s | %s |\n",
                        serialInner ? "1 thread" : "all", toFile ? "file" : "memory", threads, fps, fps / oneThread,
                        result.coresBusy, result.addSeconds, result.finishSeconds,
                        static_cast<unsigned long long>(result.peakMiB),
                        static_cast<unsigned long long>(result.estimateMiB), result.budgetLine.c_str(), load.c_str());
                    std::fflush(stdout);
                }
            }
        }
        std::printf("\n");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
