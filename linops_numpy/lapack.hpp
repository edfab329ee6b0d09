#pragma once

// The LAPACK eigen solvers that Armadillo does not wrap (the two-stage ones only for
// measuring them against the others: see solvers.cpp), declared here with the Fortran calling
// convention Armadillo uses (its blas_int, one hidden length argument per character argument).
// Where the build points Armadillo at the prefixed symbols of scipy-openblas32, its generated
// header defines each Armadillo name (dsyevd_ among them) as a macro; the same prefix is used
// here for the names Armadillo never declares.

#include <armadillo>

#include <complex>

// Each routine is declared under its own name in this namespace and bound to the library's
// symbol with an assembler label, so that it never meets Armadillo's declarations of the same
// symbols (whose complex arguments have other types).
#if defined(dsyevd_)
#    define VARSKO_SYMBOL(name) __asm__("scipy_" #name)
#    define VARSKO_HAVE_OPENBLAS 1
#else
#    define VARSKO_SYMBOL(name) __asm__(#name)
#    define VARSKO_HAVE_OPENBLAS 0
#endif

namespace varsko::linops_numpy::lapack {

using blas_int = arma::blas_int;
using blas_len = arma::blas_len;
using cx = std::complex<double>;

// clang-format off
void dsyevd(const char *jobz, const char *uplo, const blas_int *n, double *a, const blas_int *lda, double *w, double *work, const blas_int *lwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len, blas_len) VARSKO_SYMBOL(dsyevd_);
void dsyevd_2stage(const char *jobz, const char *uplo, const blas_int *n, double *a, const blas_int *lda, double *w, double *work, const blas_int *lwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len, blas_len) VARSKO_SYMBOL(dsyevd_2stage_);
void dsyev(const char *jobz, const char *uplo, const blas_int *n, double *a, const blas_int *lda, double *w, double *work, const blas_int *lwork, blas_int *info, blas_len, blas_len) VARSKO_SYMBOL(dsyev_);
void dsyevr(const char *jobz, const char *range, const char *uplo, const blas_int *n, double *a, const blas_int *lda, const double *vl, const double *vu, const blas_int *il, const blas_int *iu, const double *abstol, blas_int *m, double *w, double *z, const blas_int *ldz, blas_int *isuppz, double *work, const blas_int *lwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len, blas_len, blas_len) VARSKO_SYMBOL(dsyevr_);
void dsyevr_2stage(const char *jobz, const char *range, const char *uplo, const blas_int *n, double *a, const blas_int *lda, const double *vl, const double *vu, const blas_int *il, const blas_int *iu, const double *abstol, blas_int *m, double *w, double *z, const blas_int *ldz, blas_int *isuppz, double *work, const blas_int *lwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len, blas_len, blas_len) VARSKO_SYMBOL(dsyevr_2stage_);
void dsyevx(const char *jobz, const char *range, const char *uplo, const blas_int *n, double *a, const blas_int *lda, const double *vl, const double *vu, const blas_int *il, const blas_int *iu, const double *abstol, blas_int *m, double *w, double *z, const blas_int *ldz, double *work, const blas_int *lwork, blas_int *iwork, blas_int *ifail, blas_int *info, blas_len, blas_len, blas_len) VARSKO_SYMBOL(dsyevx_);
void dgeev(const char *jobvl, const char *jobvr, const blas_int *n, double *a, const blas_int *lda, double *wr, double *wi, double *vl, const blas_int *ldvl, double *vr, const blas_int *ldvr, double *work, const blas_int *lwork, blas_int *info, blas_len, blas_len) VARSKO_SYMBOL(dgeev_);

void zheevd(const char *jobz, const char *uplo, const blas_int *n, cx *a, const blas_int *lda, double *w, cx *work, const blas_int *lwork, double *rwork, const blas_int *lrwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len, blas_len) VARSKO_SYMBOL(zheevd_);
void zheevd_2stage(const char *jobz, const char *uplo, const blas_int *n, cx *a, const blas_int *lda, double *w, cx *work, const blas_int *lwork, double *rwork, const blas_int *lrwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len, blas_len) VARSKO_SYMBOL(zheevd_2stage_);
void zheev(const char *jobz, const char *uplo, const blas_int *n, cx *a, const blas_int *lda, double *w, cx *work, const blas_int *lwork, double *rwork, blas_int *info, blas_len, blas_len) VARSKO_SYMBOL(zheev_);
void zheevr(const char *jobz, const char *range, const char *uplo, const blas_int *n, cx *a, const blas_int *lda, const double *vl, const double *vu, const blas_int *il, const blas_int *iu, const double *abstol, blas_int *m, double *w, cx *z, const blas_int *ldz, blas_int *isuppz, cx *work, const blas_int *lwork, double *rwork, const blas_int *lrwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len, blas_len, blas_len) VARSKO_SYMBOL(zheevr_);
void zheevr_2stage(const char *jobz, const char *range, const char *uplo, const blas_int *n, cx *a, const blas_int *lda, const double *vl, const double *vu, const blas_int *il, const blas_int *iu, const double *abstol, blas_int *m, double *w, cx *z, const blas_int *ldz, blas_int *isuppz, cx *work, const blas_int *lwork, double *rwork, const blas_int *lrwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len, blas_len, blas_len) VARSKO_SYMBOL(zheevr_2stage_);
void zheevx(const char *jobz, const char *range, const char *uplo, const blas_int *n, cx *a, const blas_int *lda, const double *vl, const double *vu, const blas_int *il, const blas_int *iu, const double *abstol, blas_int *m, double *w, cx *z, const blas_int *ldz, cx *work, const blas_int *lwork, double *rwork, blas_int *iwork, blas_int *ifail, blas_int *info, blas_len, blas_len, blas_len) VARSKO_SYMBOL(zheevx_);
// The 2 x 2 symmetric and Hermitian eigen problems in closed form (no BLAS calls).
void dlaev2(const double *a, const double *b, const double *c, double *rt1, double *rt2, double *cs1, double *sn1) VARSKO_SYMBOL(dlaev2_);
void zlaev2(const cx *a, const cx *b, const cx *c, double *rt1, double *rt2, double *cs1, cx *sn1) VARSKO_SYMBOL(zlaev2_);
void zgeev(const char *jobvl, const char *jobvr, const blas_int *n, cx *a, const blas_int *lda, cx *w, cx *vl, const blas_int *ldvl, cx *vr, const blas_int *ldvr, cx *work, const blas_int *lwork, double *rwork, blas_int *info, blas_len, blas_len) VARSKO_SYMBOL(zgeev_);
// clang-format on

#if VARSKO_HAVE_OPENBLAS
int openblas_get_num_threads() VARSKO_SYMBOL(openblas_get_num_threads);
#endif

// The threads OpenBLAS works with (OPENBLAS_NUM_THREADS, or all cores), 0 where unknown.
inline int blas_threads() {
#if VARSKO_HAVE_OPENBLAS
    return openblas_get_num_threads();
#else
    return 0;
#endif
}

}  // namespace varsko::linops_numpy::lapack
