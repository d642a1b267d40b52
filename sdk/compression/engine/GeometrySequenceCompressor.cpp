// Construction, destruction and logging of the sequence compressor engine.
#include "compression/engine/GeometrySequenceCompressor.h"

#include "compression/engine/FrameJob.h"
#include "compression/engine/MeshBounds.h"
#include "compression/engine/OwnedFrame.h"
#include "compression/engine/Run.h"

#include <utility>

namespace Orvalo::QRV::Compression {

GeometrySequenceCompressor::GeometrySequenceCompressor(
    const CompressionSettings& settingsCopy, CompressorOptions optionsCopy)
    : options(std::move(optionsCopy))
    , settings(settingsCopy)
    , attributeRegistry(std::make_shared<AttributeRegistry>())
{
}

// No worker may still run when the members go. After that the members' declaration order
// gives the order of destruction: the in-memory sequence, the output path and the writer
// (which removes its payload temp file) first, then the queue and the threads, the run
// bookkeeping with a held job, the per-frame lists, the registries and the shared attribute
// registry, and the log function last.
GeometrySequenceCompressor::~GeometrySequenceCompressor() { StopWorkers(); }

void GeometrySequenceCompressor::Log(LogSeverity severity, const std::string& text) noexcept
{
    if (!options.log)
        return;
    std::lock_guard lock(logMutex);
    try {
        options.log(severity, text);
    } catch (...) {
        // A message is told or lost; what a host's callback throws must not undo the work
        // the message reports, which is often already part of the sequence.
    }
}

void GeometrySequenceCompressor::LogWarning(const std::string& text) noexcept { Log(LogSeverity::Warning, text); }

} // namespace Orvalo::QRV::Compression
