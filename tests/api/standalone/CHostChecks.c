/* The checks and helpers both C hosts use (see CHostChecks.h). */
#include "CHostChecks.h"

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int failures = 0;

void Check(int condition, const char* what)
{
    if (!condition) {
        fprintf(stderr, "%s: %s\n", hostName, what);
        ++failures;
    }
}

void Expect(ResultCode code, Error* error, ResultCode expectedCode, const char* expectedMessage)
{
    if (code != expectedCode) {
        fprintf(stderr, "%s: code 0x%08X instead of 0x%08X for \"%s\"\n", hostName, (unsigned)code,
            (unsigned)expectedCode, expectedMessage);
        ++failures;
    }
    if (error == NULL) {
        fprintf(stderr, "%s: no error for \"%s\"\n", hostName, expectedMessage);
        ++failures;
        return;
    }
    if (strcmp(error->vtable->GetMessage(error), expectedMessage) != 0) {
        fprintf(stderr, "%s: \"%s\" instead of \"%s\"\n", hostName, error->vtable->GetMessage(error), expectedMessage);
        ++failures;
    }
    error->vtable->Release(error);
}

/* ISO C has no conversion from an object pointer to a function pointer: copy the bits. */
int Find(void* library, const char* name, void* function, size_t size)
{
    void* symbol = dlsym(library, name);
    if (symbol == NULL || size != sizeof(symbol))
        return 0;
    memcpy(function, &symbol, size);
    return 1;
}

void DefaultSettings(CompressionSettings* settings)
{
    int i;
    memset(settings, 0, sizeof(*settings));
    settings->positionQuality = 0.4f;
    settings->normalQuality = 0.6f;
    settings->uvQuality = 0.5f;
    settings->colorQuality = 0.4f;
    settings->velocityQuality = 0.4f;
    settings->customQuality = 0.5f;
    settings->velocityMode = ORVALO_QRV_KEEP_VELOCITIES;
    settings->maxMeshletSize = 64;
    settings->minMeshletSize = 32;
    settings->targetMeshletSize = 64;
    settings->reservedSetting40 = 4;
    settings->meshletPartitionFactor = 4.0f;
    settings->optimizeMesh = true;
    settings->predictFromPreviousVertex = true;
    settings->normalSmoothingThreshold = 0.9f;
    settings->removeDuplicateTriangles = true;
    for (i = 0; i < 4; ++i)
        settings->sequenceTransform[i * 5] = 1.0f;
}
