/* What the C hosts share: counting the checks that fail, checking a code with its error's
 * text, finding an export in a loaded library, and the default settings set field by field. */
#ifndef ORVALO_QRV_C_HOST_CHECKS_H
#define ORVALO_QRV_C_HOST_CHECKS_H

#include "OrvaloQRVSDK.h"

#include <stddef.h>

/* Begins every line a host prints; each host defines it. */
extern const char* const hostName;

/* The checks that failed so far. */
extern int failures;

void Check(int condition, const char* what);

/* Checks the code and the error's text, then releases the error. */
void Expect(ResultCode code, Error* error, ResultCode expectedCode, const char* expectedMessage);

/* Copies the address of the library's export `name` into the function pointer at
 * `function` (of `size` bytes); 0 when the library lacks it. */
int Find(void* library, const char* name, void* function, size_t size);

/* C has no default member values: every field is set. */
void DefaultSettings(CompressionSettings* settings);

#endif
