#ifndef NUMERA_NUMERA_EXT_H
#define NUMERA_NUMERA_EXT_H
/*
 * The extension interface of the numerical host: what a plug-in sees.
 *
 * A plug-in is a shared library that exports one function, hpxFunction. The
 * host calls it with the number of outputs the caller asked for, an array of
 * output slots, the number of inputs and an array of input handles. The
 * plug-in reads its inputs through the hv* accessors, creates its outputs
 * with hvCreateDoubleMatrix_730 and stores them in the output slots. The slot
 * array always has at least one slot, also when no output was asked for.
 *
 * Matrices hold double values, column by column. A full matrix stores all
 * rows x columns values. A sparse matrix stores its entries in compressed
 * columns: Jc has columns + 1 start indices (Jc[0] = 0, Jc[columns] = number
 * of stored entries), Ir the row of each stored entry, and the values array
 * one value per entry; Nzmax is the capacity of Ir and the value arrays. A
 * complex matrix has a second value array of the same length with the
 * imaginary parts; hvGetPi returns NULL for a real matrix.
 *
 * Errors: hpxErrMsgIdAndTxt does not return. Control goes straight back to
 * the host at the point where it called hpxFunction, leaving every frame of
 * the plug-in without running any clean-up code in them (write a plug-in so
 * that no frame that can be left this way owns a resource). The host then
 * releases every block the call took with hvCalloc and not yet freed, and
 * every matrix the call created; the caller receives no output.
 *
 * Memory: hvCalloc returns zero-filled memory from the host's allocator; it
 * never returns NULL during a call (when memory runs out the call ends with
 * the host's error "numera:outOfMemory"). hvFree gives a block back.
 */

#include <stddef.h>

#ifdef __cplusplus
#define NUMERA_EXTERN_C extern "C"
#else
#define NUMERA_EXTERN_C
#endif

#if defined(_WIN32)
#define NUMERA_IMPORT_EXPORT __declspec(dllexport)
#else
#define NUMERA_IMPORT_EXPORT __attribute__((visibility("default")))
#endif

#if defined(__GNUC__) || defined(__clang__)
#define NUMERA_NORETURN __attribute__((noreturn))
#else
#define NUMERA_NORETURN
#endif

/* Functions of the host library carry this mark; the plug-in's entry is
 * declared with HPX_ENTRY. */
#ifdef NUMERA_BUILDING_HOST
#define NUMERA_API NUMERA_EXTERN_C NUMERA_IMPORT_EXPORT
#else
#define NUMERA_API NUMERA_EXTERN_C
#endif
#define HPX_ENTRY NUMERA_EXTERN_C NUMERA_IMPORT_EXPORT

typedef struct hvArray_s hvArray;
typedef size_t hvSize;  /* row and column counts, capacities */
typedef size_t hvIndex; /* entries of Jc and Ir */

typedef enum { hvREAL = 0, hvCOMPLEX = 1 } hvComplexity;

/* Reports an error: identifier (parts separated by ':') and a text. Does not
 * return (see above). */
NUMERA_API NUMERA_NORETURN void hpxErrMsgIdAndTxt(const char* identifier, const char* text);

NUMERA_API hvSize hvGetM(const hvArray* a);
NUMERA_API hvSize hvGetN(const hvArray* a);
/* Real values: rows x columns of them for a full matrix, Nzmax for a sparse one. */
NUMERA_API double* hvGetPr(const hvArray* a);
/* Imaginary values, or NULL when the matrix is real. */
NUMERA_API double* hvGetPi(const hvArray* a);
NUMERA_API int hvIsSparse(const hvArray* a);
/* For a sparse matrix: column starts, row indices and capacity; NULL and 0
 * for a full one. */
NUMERA_API hvIndex* hvGetJc_730(const hvArray* a);
NUMERA_API hvIndex* hvGetIr_730(const hvArray* a);
NUMERA_API hvSize hvGetNzmax_730(const hvArray* a);

/* A new full matrix, all values zero. */
NUMERA_API hvArray* hvCreateDoubleMatrix_730(hvSize rows, hvSize columns, hvComplexity complexity);

NUMERA_API void* hvCalloc(size_t count, size_t size);
NUMERA_API void hvFree(void* block);

/* The plug-in's entry. */
typedef void (*hpxFunctionPointer)(int nOutputs, hvArray* outputs[], int nInputs,
                                   const hvArray* inputs[]);

#endif /* NUMERA_NUMERA_EXT_H */
