// The engine behind one sequence compressor: its configuration, the sequence's vocabulary,
// the per-frame lists, runs, job queue and workers, streaming and output, and frame
// sources. The C boundary (compression/api/) checks arguments and state and calls in here.
//
// Each member group has its own source files in this folder, added as the group is built:
//   configuration, settings check, logging   GeometrySequenceCompressor.cpp, SettingsValidation.cpp
//   frame intake and validation, job queue   FrameIntake, PreparedFrame, FrameValidation, JobQueue
//   raw frames and the part registry         RawFrame, RawFrameConstruction, PartRegistry
//   geometry transforms and bounds           GeometryTransforms, GeometryBaking, FrameBounds
//   preparation, runs, repeated meshes       FramePreparation, FrameMeshPreparation, Runs,
//                                            RepeatedMeshes
//   workers and the thread budget            Workers, ThreadBudget
//   streaming, finishing, output, metadata   FrameStreaming, SequenceOutput
//   frame sources                            FrameSources, OwnedFrame
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/AttributeRegistry.h"
#include "compression/CompressorOptions.h"
#include "compression/CompressorState.h"
#include "compression/PartRegistry.h"
#include "file/EncodedFrame.h"
#include "file/InitSegment.h"
#include "file/SequenceFileWriter.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvalo::QRV::Compression {

struct PreparedFrame;
struct OwnedFrame;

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
    ~GeometrySequenceCompressor();
    GeometrySequenceCompressor(const GeometrySequenceCompressor&) = delete;
    GeometrySequenceCompressor& operator=(const GeometrySequenceCompressor&) = delete;

    // Checks the copied settings and playback info once, at creation; logs the settings
    // that only the Alembic importer uses. The first failure ends it.
    ResultCode ValidateSettings(std::string& message);

    // Calls the log function, if any, under logMutex: callable from any thread.
    void Log(LogSeverity severity, const std::string& text);
    // Log with Warning, the form handed to components that take a message sink.
    void LogWarning(const std::string& text);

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

    // ---- Per-frame lists
    // Frames accepted so far; the sequence index of the next one.
    uint32_t addedFrameCount = 0;
    // Per added frame, its socket transforms in the order of socketNames.
    std::vector<std::vector<TransformMatrix>> frameSocketTransforms;

    // ---- Runs
    // Attribute types whose values no frame has changed since the first raw frame.
    uint64_t constantAttributeMask = 0;

    // ---- Streaming and output
    // From a successful SetOutputFile until Finish; destroying it removes the payload
    // temp file.
    OrvaloQRVFile::SequenceFileWriterHandle writer;
    // Empty until SetOutputFile succeeds, then kept for good.
    std::string outputPath;

private:
    static constexpr std::array<uint32_t, 64> MakeNoLayoutEntries()
    {
        std::array<uint32_t, 64> entries {};
        entries.fill(kNoLayoutEntry);
        return entries;
    }
};

} // namespace Orvalo::QRV::Compression
