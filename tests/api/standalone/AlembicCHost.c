/* A host written in C: loads the Alembic library with dlopen, exports archives through its
 * one export with and without a progress callback, reads and releases the errors it gets back,
 * and unloads the library. The sanitizer build runs it under AddressSanitizer and
 * LeakSanitizer. */
#include "CHostChecks.h"
#include "ExportFunctions.h"
#include "OrvaloQRVAlembic.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

const char* const hostName = "AlembicCHost";

static bool CancelAtOnce(float fraction, uint32_t framesDone, uint32_t frameCount, void* userData)
{
    (void)fraction;
    (void)frameCount;
    *(uint32_t*)userData = framesDone;
    return false;
}

static int Exists(const char* path) { return access(path, F_OK) == 0; }

/* A whole export: a written file, or a cancellation at the first progress call that leaves no
 * file; never a payload temp file left behind. */
static void ExportArchive(CompressAlembicFunction compress, const CompressionSettings* settings, int cancel)
{
    const char* archive = ORVALO_QRV_SHARED_DIR "/alembic/fixtures/anim_deform_24fps.abc";
    char output[256];
    char payload[300];
    uint32_t progressed = 0;
    Error* error = NULL;
    ResultCode code;
    snprintf(output, sizeof(output), "/tmp/orvalo-qrv-alembic-c-host-%ld.qrvm", (long)getpid());
    snprintf(payload, sizeof(payload), "%s.payload.tmp", output);
    code = compress(archive, output, settings, 0, cancel ? CancelAtOnce : NULL, &progressed, &error);
    if (cancel) {
        Expect(code, error, ORVALO_QRV_CANCELLED, "Compression was cancelled.");
        error = NULL;
        Check(progressed == 1, "cancelled at the first progress call");
        Check(!Exists(output), "a cancelled export left its output file");
    } else {
        Check(code == ORVALO_QRV_SUCCESS && error == NULL, "the export failed");
        Check(Exists(output), "the export wrote no file");
    }
    Check(!Exists(payload), "the payload temp file was left behind");
    if (error != NULL)
        error->vtable->Release(error);
    remove(output);
}

int main(void)
{
    void* library = dlopen(ORVALO_QRV_ALEMBIC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    CompressAlembicFunction compress;
    CompressionSettings settings;
    Error* error = (Error*)&settings; /* overwritten by every call */
    const char* missing = ORVALO_QRV_SHARED_DIR "/alembic/fixtures/no_such_archive.abc";
    const char* noMeshes = ORVALO_QRV_SHARED_DIR "/alembic/fixtures/no_meshes.abc";
    char message[512];
    ResultCode code;

    if (library == NULL) {
        fprintf(stderr, "AlembicCHost: %s\n", dlerror());
        return 1;
    }
    if (!Find(library, "Orvalo_QRV_Alembic_CompressAlembicToSequenceFile", &compress, sizeof(compress))) {
        fprintf(stderr, "AlembicCHost: the export is missing\n");
        return 1;
    }
    DefaultSettings(&settings);

    /* The code is taken first: C leaves the order of evaluating arguments open. */
    code = compress(NULL, "out.qrvm", &settings, 0, NULL, NULL, &error);
    Expect(code, error, ORVALO_QRV_INVALID_ARGUMENTS, "Invalid arguments.");
    Check(compress(missing, "out.qrvm", NULL, 0, NULL, NULL, NULL) == ORVALO_QRV_INVALID_ARGUMENTS,
        "null settings without outError");

    snprintf(message, sizeof(message), "Failed to open Alembic file: %s", missing);
    code = compress(missing, "out.qrvm", &settings, 0, NULL, NULL, &error);
    Expect(code, error, ORVALO_QRV_IO_ERROR, message);
    snprintf(message, sizeof(message), "No polygon meshes found in Alembic file: %s", noMeshes);
    code = compress(noMeshes, "out.qrvm", &settings, 4, NULL, NULL, &error);
    Expect(code, error, ORVALO_QRV_NOT_FOUND, message);

    ExportArchive(compress, &settings, 0);
    ExportArchive(compress, &settings, 1);

    Check(dlclose(library) == 0, "dlclose failed");
    if (failures == 0)
        printf("AlembicCHost: every call behaved\n");
    return failures == 0 ? 0 : 1;
}
