#pragma once
// The four LAPACK routines the solve uses, with the calling convention of
// the Fortran library: every argument by address, and after the arguments
// the length of each character argument.
//
// The reference library stops the whole process (after printing a line) when
// a routine meets an illegal argument, so callers check those arguments
// before every call.

#include <cstddef>

extern "C" {

// Cholesky factorization of a symmetric positive definite band matrix.
void dpbtrf_(const char* uplo, const int* n, const int* kd, double* ab, const int* ldab, int* info,
             std::size_t uploLength);

// Solve with the factor dpbtrf made.
void dpbtrs_(const char* uplo, const int* n, const int* kd, const int* nrhs, const double* ab,
             const int* ldab, double* b, const int* ldb, int* info, std::size_t uploLength);

// LU factorization with partial pivoting of a general band matrix.
void dgbtrf_(const int* m, const int* n, const int* kl, const int* ku, double* ab, const int* ldab,
             int* ipiv, int* info);

// Solve with the factor dgbtrf made.
void dgbtrs_(const char* trans, const int* n, const int* kl, const int* ku, const int* nrhs,
             const double* ab, const int* ldab, const int* ipiv, double* b, const int* ldb, int* info,
             std::size_t transLength);

}  // extern "C"
