// Helpers for tests of the compressor's C boundary: results with their messages, log
// capture, and compressors made through the export.
#pragma once

#include "OrvaloQRVSDK.h"
#include "compression/api/SequenceCompressorImpl.h"

#include <string>
#include <vector>

namespace OrvaloQRVTest {

using Orvalo::QRV::CompressionSettings;
using Orvalo::QRV::Error;
using Orvalo::QRV::LogSeverity;
using Orvalo::QRV::ResultCode;
using Orvalo::QRV::SequenceCompressorOptions;
using Orvalo::QRV::Compression::SequenceCompressor;
using Orvalo::QRV::Compression::SequenceCompressorImpl;

// Stands in for whatever a host left in outError before the call.
inline Error* StaleError() { return reinterpret_cast<Error*>(uintptr_t(0x5A5A5A5A)); }

// A code with the message of its error ("" without one), the error released.
struct Outcome {
    ResultCode code = ResultCode::Success;
    std::string message;
    bool hasError = false;
    bool errorUntouched = false; // the call left StaleError() in place
};

// By reference, so that the variable is read after the call that fills it, whatever the
// order in which the arguments are evaluated.
inline Outcome TakeOutcome(ResultCode code, Error* const& error)
{
    Outcome outcome { code, "", false, error == StaleError() };
    if (error != nullptr && !outcome.errorUntouched) {
        outcome.hasError = true;
        outcome.message = error->GetMessage();
        error->Release();
    }
    return outcome;
}

struct LogLine {
    LogSeverity severity;
    std::string text;
};

struct LogCapture {
    std::vector<LogLine> lines;

    static void Callback(LogSeverity severity, const char* message, void* userData)
    {
        static_cast<LogCapture*>(userData)->lines.push_back({ severity, message });
    }

    SequenceCompressorOptions Options()
    {
        SequenceCompressorOptions options;
        options.logCallback = &LogCapture::Callback;
        options.logUserData = this;
        return options;
    }
};

struct Creation {
    Outcome outcome;
    SequenceCompressor* compressor = nullptr;
};

inline Creation Create(const CompressionSettings& settings, const SequenceCompressorOptions& options)
{
    Creation creation;
    Error* error = StaleError();
    const ResultCode code
        = Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &creation.compressor, &error);
    creation.outcome = TakeOutcome(code, error);
    return creation;
}

// A compressor with default settings whose engine the test may inspect and set.
inline SequenceCompressorImpl* CreateImpl()
{
    SequenceCompressor* compressor = nullptr;
    const CompressionSettings settings;
    const SequenceCompressorOptions options;
    if (Orvalo_QRV_Compression_CreateSequenceCompressor(&settings, &options, &compressor, nullptr)
        != ResultCode::Success)
        return nullptr;
    return static_cast<SequenceCompressorImpl*>(compressor);
}

} // namespace OrvaloQRVTest
