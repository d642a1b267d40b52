// The engine behind one sequence compressor: its configuration, the sequence's vocabulary,
// the per-frame lists, runs, job queue and workers, streaming and output, and frame
// sources. The C boundary (compression/api/) checks arguments and state and calls in here.
//
// Where each member group's code lives (folders of sdk/compression/):
//   configuration and logging                engine/GeometrySequenceCompressor.cpp
//   settings, frame checks, raw frames       intake/ (SettingsValidation, PreparedFrame,
//     geometry transforms and bounds           FrameValidation, TransformedValues,
//                                              RawFrameConstruction, GeometryTransforms,
//                                              GeometryBaking, FrameGeometry, FrameBounds)
//   shared records and the part registry     engine/ (RawFrame, Run, MeshBounds, FrameJob,
//                                              FrameStreamSlot, InMemorySequence, OwnedFrame,
//                                              EncodingEntry, BlockList, ReserveOneMore,
//                                              PartRegistry)
//   preparation                              preparation/ (FramePreparation, FrameMeshPreparation)
//   runs, repeated meshes, trimming          runs/ (RunContinuation, RunFrameEncoding,
//                                              RepeatedFrames, FrameTrimming, SharesFirstFrameMesh)
//   adding frames, queue, workers, budget,   pipeline/ (FrameIntake, JobQueue, Workers,
//     streaming, finishing, frame sources      ThreadBudget, FrameEncoding, FrameStreaming,
//                                              SequenceOutput, FrameSources)
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/values/AttributeRegistry.h"
#include "compression/engine/BlockList.h"
#include "compression/engine/CompressorOptions.h"
#include "compression/engine/CompressorState.h"
#include "compression/engine/EncodingEntry.h"
#include "compression/engine/FrameStreamSlot.h"
#include "compression/engine/InMemorySequence.h"
#include "compression/engine/PartRegistry.h"
#include "compression/engine/PieceChangeMap.h"
#include "compression/engine/VertexRemap.h"
#include "file/format/EncodedFrame.h"
#include "file/format/InitSegment.h"
#include "file/writing/SequenceFileWriter.h"
#include "platform/MachineResources.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Orvalo::QRV::Compression {

struct PreparedFrame;
struct OwnedFrame;
struct FrameJob;
struct FrameFootprint;

// Whether the frames of a sequence give material names, or geometries: fixed by the first
// frame whose raw frame is built.
enum class InputMode : uint32_t {
    Unset = 0,
    Given = 1,
    NotGiven = 2,
};

// The host calls one operation at a time; those read and write the members below without
// a lock unless a member says otherwise. Members are declared in the reverse of the order
// in which destruction must free them: the log function goes last, so that everything
// destroyed before it may still log.
class GeometrySequenceCompressor {
public:
    // One accepted frame in internal form, shared by runs, preparation and encoding.
    struct RawFrame;
    // Consecutive frames sharing one topology, encoded against the first.
    struct Run;
    // The bounds kept per frame for frames that repeat an earlier mesh.
    struct MeshBounds;

    // Copies the settings and options; the state is Begun, the registry empty, there is
    // no writer and no output path.
    GeometrySequenceCompressor(const CompressionSettings& settings, CompressorOptions options);
    // Stops the workers first (queued jobs are dropped, jobs in encoding finish), then frees
    // the rest; the writer's destruction removes the payload temp file.
    ~GeometrySequenceCompressor();
    GeometrySequenceCompressor(const GeometrySequenceCompressor&) = delete;
    GeometrySequenceCompressor& operator=(const GeometrySequenceCompressor&) = delete;

    // Checks the copied settings and playback info once, at creation; logs the settings
    // that only the Alembic importer uses. The first failure ends it.
    ResultCode ValidateSettings(std::string& message);

    // Calls the log function, if any, under logMutex: callable from any thread. What the
    // host's callback throws is dropped.
    void Log(LogSeverity severity, const std::string& text) noexcept;
    // Log with Warning, the form handed to components that take a message sink.
    void LogWarning(const std::string& text) noexcept;

    // ---- Frame validation, on the thread that adds the frame. Each returns the first
    // failure with its message (InvalidArguments) and changes nothing, except that
    // PrepareFrameInput keeps the custom attribute names it registered.

    // The sockets against those of the first frame; framesAddedBefore 0 makes this frame the
    // first.
    ResultCode ValidateSockets(uint32_t framesAddedBefore, const FrameData& frame, std::string& message);
    // Resolves the frame's attribute types (registering custom names) into a working copy.
    ResultCode PrepareFrameInput(const FrameData& frame, PreparedFrame& prepared, std::string& message);
    // Every check of a frame with indices. lacksTangentInputs: bakeTangents is set, the frame
    // has no TANGENT, and its NORMAL and TEXCOORD cannot make one.
    ResultCode ValidateFrame(const PreparedFrame& prepared, bool& lacksTangentInputs, std::string& message);
    // Names, transforms and the geometries mode; also used for frames that repeat a mesh.
    ResultCode ValidateGeometries(const FrameData& frame, std::string& message);
    // vertexTypes: the types of the frame's vertex attributes.
    ResultCode ValidateGeometryAttributes(const PreparedFrame& prepared, uint64_t vertexTypes, std::string& message);

    // ---- Raw frame construction, on the thread that adds the frame, after validation.

    // The frame's internal form; records what it adds to the sequence vocabulary. With an
    // owned copy, its float arrays are moved in instead of copied.
    std::shared_ptr<RawFrame> MakeRawFrame(const PreparedFrame& prepared, OwnedFrame* owned);
    // Fixes the socket names at the first added frame and appends this frame's socket
    // transforms, in sequence order and composed with the sequence transform.
    void RecordFrameSockets(const FrameData& frame);
    // Rewrites the frame's material ids to sequence material slots.
    void MapMaterials(const FrameData& frame, std::vector<uint32_t>& materialIds);
    // Geometry names, transforms, geometry attributes and parts of the frame.
    void MapGeometries(const FrameData& frame, RawFrame& raw);
    // Per frame geometry its sequence geometry index; valid until the next call.
    const std::vector<uint32_t>& MapGeometryNames(const FrameData& frame);
    // Per frame geometry a mask over geometryAttributeLayout and a row of all layout
    // components as 32-bit words, int32 values bit for bit (zeros where it gives none).
    void MapGeometryAttributes(const FrameData& frame, std::vector<uint64_t>& masks, std::vector<float>& values);

    // ---- Adding frames, on the thread that adds them (the host's, or the one worker adding
    // a frame source's frames). Each reports a failure with its message.

    // The whole road of one frame: checks, raw frame, run decision, job. owned: the
    // compressor's own copy of a source frame, whose arrays the raw frame may take over.
    ResultCode AddFrameCore(const FrameData& frame, OwnedFrame* owned, std::string& message);
    // Records a frame without indices; it ends the current run. Nothing fails once the
    // frame's entries are appended.
    void NoGeometryFrame(uint32_t sequenceIndex, int32_t frameNumber);
    // Adds a frame that brings no geometry (its sockets checked): its sockets, an empty
    // metadata list, NoGeometryFrame and its entries in the per-frame lists.
    void AddFrameWithoutGeometry(const FrameData& frame);
    // Queues a job, waiting while the queue (or the frames waiting for the writer) is full;
    // drops it once the workers stop. A job that cannot be queued fails its frame.
    void EnqueueFrameJob(std::unique_ptr<FrameJob> job);
    // Room for one more entry in the lists only the adding thread changes, so that the
    // appends themselves cannot fail; the room grows geometrically.
    void ReserveFrameEntry();
    // Without stateMutex, once the frame's socket transforms are recorded: the frame's
    // entries in the lists the workers share (`encoded`, its own sequence index as mesh
    // source and, with an output file, its stream slot) with the room they need. Throws with
    // nothing changed.
    EncodingEntry MakeEncodingEntry(
        uint32_t sequenceIndex, int32_t frameNumber, int32_t repeatIndex, bool done, EncodedFrame&& encoded) const;
    // With stateMutex held: appends an entry MakeEncodingEntry made just before; constant
    // time, cannot fail.
    void AppendEncodingEntry(EncodingEntry& entry) noexcept;
    // A frame that failed once it had begun to change the sequence (its raw frame built, or
    // its entries in the lists): the frame's label goes in front of `text`, the failure
    // becomes the sequence's first, and the frame's slot, if it has one, is done so that no
    // later frame waits for it. Returns `code`.
    ResultCode FailFrame(uint32_t sequenceIndex, int32_t frameNumber, ResultCode code, std::string& text) noexcept;
    // A frame that reuses the mesh of an earlier frame (its frame number and sockets
    // checked): its refusals, then its transforms and bounds; nothing to encode.
    ResultCode AddRepeatedFrame(const FrameData& frame, std::string& message);
    // The frame's geometries are exactly those of the list of sorted part-registry ids.
    bool SameGeometrySet(const FrameData& frame, const std::vector<uint32_t>& geometryIds) const;

    // ---- Frame sources. The calling thread loads, adds and releases frames until the
    // workers exist, then only waits while the workers load ahead and add in index order.

    // Every frame of the source; returns at the first failure once no callback of the
    // source is under way, and no callback of it comes after the return.
    ResultCode AddFrameSource(const FrameSource& source, std::string& message);
    // With stateMutex held, on a worker: loads, copies and releases the frame nextToLoad,
    // with the lock released while it calls out; returns with the lock held.
    void LoadSourceFrame(std::unique_lock<std::mutex>& lock) noexcept;
    // With stateMutex held, on a worker: adds the loaded frames from nextToAdd on, in
    // order, with the lock released during each add; returns with the lock held.
    void AddLoadedSourceFrames(std::unique_lock<std::mutex>& lock) noexcept;
    // With stateMutex held: the frame due to be added next is loaded and nobody adds.
    bool NextSourceFrameLoaded() const;
    // With stateMutex held: a worker may start another load within the read-ahead.
    bool SourceFrameMayLoad() const;

    // ---- Runs, on the adding thread.

    // Whether the frame continues the current run: the anchor's topology, and the anchor's
    // weld still holds (logged at Info when only the weld fails).
    bool ContinuesRun(int32_t frameNumber, const RawFrame& frame);
    // The current run's vertex remap, made on first use.
    const VertexRemap& RunVertexRemap();
    // No further frame joins the current run; its data goes once nothing needs it.
    void CloseRun();
    // The sorted part-registry ids of the last frame's geometry names, shared until they change.
    std::shared_ptr<const std::vector<uint32_t>> SortedGeometryIds();
    // The bounds a later frame repeating this frame's mesh needs.
    std::shared_ptr<const MeshBounds> MakeMeshBounds(const RawFrame& frame);

    // ---- Workers

    // Starts the workers the thread budget allows for frames like this one. Fails only when
    // no thread at all could be started.
    ResultCode StartWorkers(const FrameFootprint& footprint, std::string& message);
    // The body of every worker thread: encode ready jobs, and serve an active frame source
    // between them, until stopped.
    void WorkerLoop() noexcept;
    // Prepares, encodes and stores one job's frame; records the sequence's first failure.
    void EncodeFrameJob(std::unique_ptr<FrameJob> job) noexcept;
    // Drops queued jobs, lets jobs in encoding finish and joins every worker.
    void StopWorkers() noexcept;
    // With stateMutex held: keeps the failure when it is the sequence's first.
    void RecordFirstError(ResultCode code, std::string&& text) noexcept;

    // ---- Streaming, finishing and output

    // Hands every done frame, in sequence order, to the writer; one thread at a time, with
    // the lock released while the writer works.
    void StreamFinishedFrames() noexcept;
    ResultCode SetSequenceMetadata(std::vector<Encoding::MetadataPair>&& entries, std::string& message);
    ResultCode SetFrameMetadata(
        int32_t frameNumber, std::vector<Encoding::MetadataPair>&& entries, std::string& message);
    ResultCode SetOutputFile(const std::string& path, std::string& message);
    ResultCode Finish(std::string& message);
    ResultCode WriteFile(const std::string& path, std::string& message);
    SequenceDescription MakeSequenceDescription() const;

    // ---- Configuration
    CompressorOptions options;
    // Serialises calls of options.log; guards nothing else. Log nothing while holding it.
    std::mutex logMutex;
    CompressionSettings settings;
    CompressorState state = CompressorState::Begun;

    // ---- Sequence vocabulary
    // Shared with the in-memory sequence and every SequenceDescription.
    std::shared_ptr<AttributeRegistry> attributeRegistry;
    // Per attribute type: its component count as a vertex attribute, 0 until a frame fixes it.
    std::array<uint32_t, 64> attributeComponents {};
    // Per attribute type: its component count as a geometry attribute, 0 until fixed.
    std::array<uint32_t, 64> geometryAttributeComponents {};
    // The geometry attributes in order of first appearance (resolved types, no names).
    std::vector<GeometryAttribute> geometryAttributeLayout;
    // Per attribute type: its position in geometryAttributeLayout, kNoLayoutEntry while absent.
    static constexpr uint32_t kNoLayoutEntry = 0xFFFFFFFFu;
    std::array<uint32_t, 64> geometryAttributeIndex = MakeNoLayoutEntries();
    // Material name to slot, and every slot's name (empty for unnamed slots).
    std::unordered_map<std::string, uint32_t> materialSlotIndex;
    std::vector<std::string> materialSlotNames;
    InputMode materialNamesMode = InputMode::Unset;
    // Geometry names and (geometry, material) parts; has its own lock.
    PartRegistry parts;
    // The geometry names of the last frame MapGeometryNames saw, and their indices.
    std::vector<std::string> lastGeometryNames;
    std::vector<uint32_t> lastGeometryIndices;
    // The sorted lastGeometryIndices, made once for the frames that follow and dropped when
    // the geometry names change; null while not made.
    std::shared_ptr<const std::vector<uint32_t>> sortedGeometryIds;
    InputMode geometriesMode = InputMode::Unset;
    // The sockets of the first added frame, in its order, and name to position.
    std::vector<std::string> socketNames;
    std::unordered_map<std::string, uint32_t> socketIndex;

    // ---- Per-frame lists, one entry per added frame at its sequence index. Those the
    // workers change (encodedFrames, meshSourceIndices, streamSlots) are guarded by
    // stateMutex and never move their entries, so that an append under the lock costs the
    // same however many frames came before; the adding thread alone changes the others.
    // Frames accepted so far; the sequence index of the next one.
    uint32_t addedFrameCount = 0;
    std::vector<int32_t> frameNumbers;
    // The sequence index of the frame whose mesh a frame repeats; -1 for none.
    std::vector<int32_t> repeatIndices;
    // Null for frames without them.
    std::vector<std::shared_ptr<const MeshBounds>> frameMeshBounds;
    // Per added frame, its socket transforms in the order of socketNames.
    std::vector<std::vector<TransformMatrix>> frameSocketTransforms;
    std::vector<std::vector<Encoding::MetadataPair>> frameMetadata;
    // Empty until the frame's job stored its result.
    BlockList<EncodedFrame> encodedFrames;
    // The sequence index whose encoded mesh the frame uses; starts as its own.
    BlockList<int32_t> meshSourceIndices;
    // Only while an output file is set.
    BlockList<FrameStreamSlot> streamSlots;

    // ---- Runs, on the adding thread
    // Null while no run is open.
    std::shared_ptr<Run> currentRun;
    // The current anchor's raw frame as built, unprepared, for comparing later frames.
    std::shared_ptr<RawFrame> currentAnchorFrame;
    // The anchor's job while its run has no follower yet; queued once the next frame shows
    // whether the run goes on.
    std::unique_ptr<FrameJob> heldAnchorJob;
    // Attribute types whose values no frame has changed since the first raw frame.
    uint64_t constantAttributeMask = 0;
    bool tangentWarningGiven = false;

    // ---- Locks. stateMutex guards the queue and its counters, stopRequested, the lists
    // the workers change, the first error, the streaming counters, the run fields the
    // workers change and the frame-source state. Every wait re-checks its condition when it
    // wakes: some changes notify nobody.
    std::mutex stateMutex;
    // A job may have become ready, a source frame may be loaded or added, or stop.
    std::condition_variable workAvailable;
    // A queued job stored its result or a frame went to the writer.
    std::condition_variable queueSpace;
    // A job stored its result.
    std::condition_variable queueDrained;
    // A source load or add ended.
    std::condition_variable sourceProgress;

    // ---- Queue and workers
    // FIFO; a worker takes the first ready job, which need not be the front one.
    std::list<std::unique_ptr<FrameJob>> jobQueue;
    // Jobs from being queued until their worker stored the result.
    uint32_t queuedJobs = 0;
    // max(2, 2 x workers); set when the workers start.
    uint32_t queueCapacity = 0;
    // max(1, workers / 2).
    uint32_t readAhead = 0;
    // Never cleared: no worker starts again in the same compressor.
    bool stopRequested = false;
    // Empty until the first frame with geometry.
    std::vector<std::thread> workers;
    // The sequence's first failure in encoding or streaming, frame prefix included;
    // Success while none.
    std::string firstErrorText;
    ResultCode firstErrorCode = ResultCode::Success;
    uint32_t framesWithMesh = 0;

    // ---- Frame source, all under stateMutex. The source the workers serve; null
    // otherwise.
    const FrameSource* activeSource = nullptr;
    uint32_t nextToLoad = 0;
    uint32_t nextToAdd = 0;
    // load calls under way on workers.
    uint32_t loadsInFlight = 0;
    // Loaded and copied, not yet added.
    std::map<uint32_t, std::unique_ptr<OwnedFrame>> loadedFrames;
    // A worker is adding loaded frames; one at a time.
    bool adding = false;
    // A load or an add failed; the source's first failure.
    bool sourceFailed = false;
    std::string sourceErrorText;
    ResultCode sourceErrorCode = ResultCode::Success;

    // ---- Streaming and output
    // Next stream slot to hand to the writer.
    uint32_t nextSlotToStream = 0;
    // Encoded frames waiting for the writer.
    uint32_t unstreamedCount = 0;
    // A thread is handing frames to the writer.
    bool streaming = false;
    std::vector<Encoding::MetadataPair> sequenceMetadata;
    // From a successful SetOutputFile until Finish; destroying it removes the payload
    // temp file.
    OrvaloQRVFile::SequenceFileWriterHandle writer;
    // Empty until SetOutputFile succeeds, then kept for good.
    std::string outputPath;
    InMemorySequence inMemorySequence;

    // ---- Test seams; empty in normal use. Set them before the first frame.
    struct TestHooks {
        // Replaces the query of free memory and hardware threads.
        std::function<Platform::MachineResources()> machineResources;
        // Runs on a worker before a job's frame is prepared; a failure it returns stands for
        // a failed preparation with that message.
        std::function<ResultCode(int32_t frameNumber, std::string& message)> beforePrepare;
        // Runs before each worker thread is started; what it throws stands for a thread the
        // system refused.
        std::function<void(uint32_t worker)> beforeThreadStart;
    };
    TestHooks testHooks;

private:
    static constexpr std::array<uint32_t, 64> MakeNoLayoutEntries()
    {
        std::array<uint32_t, 64> entries {};
        entries.fill(kNoLayoutEntry);
        return entries;
    }
};

} // namespace Orvalo::QRV::Compression
