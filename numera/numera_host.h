#ifndef NUMERA_NUMERA_HOST_H
#define NUMERA_NUMERA_HOST_H
/*
 * The host's own side of the extension interface: making the input matrices,
 * loading a plug-in and calling its entry, and receiving its outputs or its
 * error.
 */

#include "numera/numera_ext.h"

/* A new full matrix of zeros; NULL when rows x columns values cannot be
 * allocated. The caller owns it (numeraDestroyArray). */
NUMERA_API hvArray* numeraCreateFull(hvSize rows, hvSize columns, hvComplexity complexity);

/* A new sparse matrix without entries: Jc all zero, capacity for `nzmax`
 * entries (at least 1). The caller fills Jc, Ir and the values; NULL when it
 * cannot be allocated. */
NUMERA_API hvArray* numeraCreateSparse(hvSize rows, hvSize columns, hvSize nzmax,
                                       hvComplexity complexity);

/* Whether a sparse matrix's structure is sound: Jc starts at 0, never falls,
 * ends within the capacity, and every row index is below the row count.
 * Full matrices are always sound. */
NUMERA_API int numeraSparseIsSound(const hvArray* a);

NUMERA_API void numeraDestroyArray(hvArray* a);

/* The error a call ended with. Longer texts are cut to fit. */
typedef struct {
  char identifier[256];
  char text[1024];
} numeraError;

/* Calls a plug-in entry. `outputs` must have room for max(nOutputs, 1)
 * slots; they are set to NULL first. Returns 0 when the call returned
 * normally: every slot then holds NULL or a matrix the caller owns. Returns
 * 1 when the call ended with an error: `error` (if given) holds it, every
 * slot is NULL, and everything the call took has been released. */
NUMERA_API int numeraCall(hpxFunctionPointer entry, int nOutputs, hvArray* outputs[], int nInputs,
                          const hvArray* inputs[], numeraError* error);

/* Number of blocks taken with hvCalloc and not yet given back, over all
 * threads (a leak check for tests). */
NUMERA_API size_t numeraLiveBlocks(void);

/* A loaded plug-in. */
typedef struct numeraPlugin_s numeraPlugin;

/* Loads the shared library at `path` and finds its entry. NULL on failure,
 * with a reason in `reason` (if given, cut to `reasonSize`). A path without
 * a folder names a file in the current folder. */
NUMERA_API numeraPlugin* numeraLoadPlugin(const char* path, char* reason, size_t reasonSize);
NUMERA_API hpxFunctionPointer numeraPluginEntry(const numeraPlugin* plugin);
NUMERA_API void numeraUnloadPlugin(numeraPlugin* plugin);

#endif /* NUMERA_NUMERA_HOST_H */
