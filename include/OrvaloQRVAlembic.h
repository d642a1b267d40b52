/* OrvaloQRVAlembic: Alembic (Ogawa) archives compressed into .qrvm sequence files.
 *
 * Public interface of libOrvaloQRVAlembic, which reads the archive itself and compresses
 * through libOrvaloQRVSDK's C interface; the records and result codes are those of
 * OrvaloQRVSDK.h. No exception crosses any function declared here. */
#ifndef ORVALO_QRV_ALEMBIC_H
#define ORVALO_QRV_ALEMBIC_H

#include "OrvaloQRVSDK.h"

#ifdef __cplusplus
namespace Orvalo {
namespace QRV {
#endif

    /* Progress of an export: called once per compressed frame with the number of frames
     * done so far (1 at the first call) and the frame count of the sequence (never 0);
     * fraction is framesDone / frameCount. Calls come from the compressor's threads, one at
     * a time. Returning false cancels the export, which then ends with Cancelled. */
    typedef bool (*ProgressCallback)(float fraction, uint32_t framesDone, uint32_t frameCount, void* progressUserData);

#ifdef __cplusplus
} /* namespace QRV */
} /* namespace Orvalo */
extern "C" {
#endif

/* Compresses every polygon mesh of the Alembic archive at alembicPath, frame by frame,
 * into the sequence file at outputPath, using the settings (read only during the call).
 * An empty outputPath compresses without writing a file. maxThreads limits the threads
 * (0: chosen from the machine; a negative value counts as its unsigned 32 bits).
 * progressCallback may be null (no progress, no cancellation); progressUserData is handed
 * back to it unchanged. Returns when the archive is compressed or the work has stopped.
 * Null alembicPath, outputPath or settings: InvalidArguments. outError as for the SDK's
 * exports: on failure, when not null, it receives a new Error the caller frees with its
 * Release; otherwise null. Callable from any thread; calls do not share state. */
ORVALO_QRV_API ORVALO_QRV_NS ResultCode Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(const char* alembicPath,
    const char* outputPath, const ORVALO_QRV_NS CompressionSettings* settings, int32_t maxThreads,
    ORVALO_QRV_NS ProgressCallback progressCallback, void* progressUserData,
    ORVALO_QRV_NS Error** outError) ORVALO_QRV_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORVALO_QRV_ALEMBIC_H */
