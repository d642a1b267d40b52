// The engine behind one sequence compressor: its configuration, the sequence's vocabulary,
// the per-frame lists, runs, job queue and workers, streaming and output, and frame
// sources. The C boundary (compression/api/) checks arguments and state and calls in here.
//
// Each member group has its own source files in this folder, added as the group is built:
//   configuration, settings check, logging   GeometrySequenceCompressor.cpp, SettingsValidation.cpp
//   frame intake and validation, job queue   FrameIntake, FrameValidation, JobQueue
//   raw frames and the part registry         RawFrame, PartRegistry
//   preparation, runs, repeated meshes       FramePreparation, Runs, RepeatedMeshes
//   workers and the thread budget            Workers, ThreadBudget
//   streaming, finishing, output, metadata   FrameStreaming, SequenceOutput
//   frame sources                            FrameSources, OwnedFrame
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/AttributeRegistry.h"
#include "compression/CompressorOptions.h"
#include "compression/CompressorState.h"
#include "file/SequenceFileWriter.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Orvalo::QRV::Compression {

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

    // ---- Configuration
    CompressorOptions options;
    // Serialises calls of options.log; guards nothing else. Log nothing while holding it.
    std::mutex logMutex;
    CompressionSettings settings;
    CompressorState state = CompressorState::Begun;

    // ---- Sequence vocabulary
    // Shared with the in-memory sequence and every SequenceDescription.
    std::shared_ptr<AttributeRegistry> attributeRegistry;

    // ---- Per-frame lists
    // Frames accepted so far; the sequence index of the next one.
    uint32_t addedFrameCount = 0;

    // ---- Streaming and output
    // From a successful SetOutputFile until Finish; destroying it removes the payload
    // temp file.
    OrvaloQRVFile::SequenceFileWriterHandle writer;
    // Empty until SetOutputFile succeeds, then kept for good.
    std::string outputPath;
};

} // namespace Orvalo::QRV::Compression
