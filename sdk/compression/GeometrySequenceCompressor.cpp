// Construction, destruction and logging of the sequence compressor engine.
#include "compression/GeometrySequenceCompressor.h"

#include <utility>

namespace Orvalo::QRV::Compression {

GeometrySequenceCompressor::GeometrySequenceCompressor(
    const CompressionSettings& settingsCopy, CompressorOptions optionsCopy)
    : options(std::move(optionsCopy))
    , settings(settingsCopy)
    , attributeRegistry(std::make_shared<AttributeRegistry>())
{
}

// The members' declaration order gives the order of destruction: the output path and the
// writer (which removes its payload temp file) first, then the per-frame lists, the
// registries and the shared attribute registry, and the log function last.
GeometrySequenceCompressor::~GeometrySequenceCompressor() = default;

void GeometrySequenceCompressor::Log(LogSeverity severity, const std::string& text)
{
    if (!options.log)
        return;
    std::lock_guard lock(logMutex);
    options.log(severity, text);
}

void GeometrySequenceCompressor::LogWarning(const std::string& text) { Log(LogSeverity::Warning, text); }

} // namespace Orvalo::QRV::Compression
