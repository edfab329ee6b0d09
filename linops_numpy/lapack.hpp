#pragma once

// The LAPACK eigen solvers of linops_numpy, each with the Fortran calling convention Armadillo
// uses (its blas_int, one hidden length argument per character argument) and typed arguments.
// The routines Armadillo declares itself (the ones its own eig_sym and eig_gen call) are called
// through those declarations: a second declaration of the same symbol with other argument
// types (Armadillo's complex arguments are void *) would break the one-definition rule, which
// the link-time optimiser reports. The others are declared here. Where the build points
// Armadillo at the prefixed symbols of scipy-openblas32, its generated header defines each
// Armadillo name (dsyevd_ among them) as a macro; the same prefix is used here for the names
// Armadillo never declares.

#include <armadillo>

#include <complex>

#if !defined(ARMA_USE_FORTRAN_HIDDEN_ARGS)
#    error "linops_numpy passes LAPACK the hidden lengths of its character arguments"
#endif

// Each routine Armadillo does not declare is declared under its own name in this namespace and
// bound to the library's symbol with an assembler label.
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
void dsyevr(const char *jobz, const char *range, const char *uplo, const blas_int *n, double *a, const blas_int *lda, const double *vl, const double *vu, const blas_int *il, const blas_int *iu, const double *abstol, blas_int *m, double *w, double *z, const blas_int *ldz, blas_int *isuppz, double *work, const blas_int *lwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len, blas_len, blas_len) VARSKO_SYMBOL(dsyevr_);
void dsyevx(const char *jobz, const char *range, const char *uplo, const blas_int *n, double *a, const blas_int *lda, const double *vl, const double *vu, const blas_int *il, const blas_int *iu, const double *abstol, blas_int *m, double *w, double *z, const blas_int *ldz, double *work, const blas_int *lwork, blas_int *iwork, blas_int *ifail, blas_int *info, blas_len, blas_len, blas_len) VARSKO_SYMBOL(dsyevx_);

void zheevr(const char *jobz, const char *range, const char *uplo, const blas_int *n, cx *a, const blas_int *lda, const double *vl, const double *vu, const blas_int *il, const blas_int *iu, const double *abstol, blas_int *m, double *w, cx *z, const blas_int *ldz, blas_int *isuppz, cx *work, const blas_int *lwork, double *rwork, const blas_int *lrwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len, blas_len, blas_len) VARSKO_SYMBOL(zheevr_);
void zheevx(const char *jobz, const char *range, const char *uplo, const blas_int *n, cx *a, const blas_int *lda, const double *vl, const double *vu, const blas_int *il, const blas_int *iu, const double *abstol, blas_int *m, double *w, cx *z, const blas_int *ldz, cx *work, const blas_int *lwork, double *rwork, blas_int *iwork, blas_int *ifail, blas_int *info, blas_len, blas_len, blas_len) VARSKO_SYMBOL(zheevx_);
// The 2 x 2 symmetric and Hermitian eigen problems in closed form (no BLAS calls).
void dlaev2(const double *a, const double *b, const double *c, double *rt1, double *rt2, double *cs1, double *sn1) VARSKO_SYMBOL(dlaev2_);
void zlaev2(const cx *a, const cx *b, const cx *c, double *rt1, double *rt2, double *cs1, cx *sn1) VARSKO_SYMBOL(zlaev2_);

// Through Armadillo's declarations (see the top of this file).
inline void dsyevd(const char *jobz, const char *uplo, const blas_int *n, double *a, const blas_int *lda, double *w, double *work, const blas_int *lwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len jobz_len, blas_len uplo_len) {
    arma::arma_fortran(arma_dsyevd)(jobz, uplo, n, a, lda, w, work, lwork, iwork, liwork, info, jobz_len, uplo_len);
}
inline void dsyev(const char *jobz, const char *uplo, const blas_int *n, double *a, const blas_int *lda, double *w, double *work, const blas_int *lwork, blas_int *info, blas_len jobz_len, blas_len uplo_len) {
    arma::arma_fortran(arma_dsyev)(jobz, uplo, n, a, lda, w, work, lwork, info, jobz_len, uplo_len);
}
inline void dgeev(const char *jobvl, const char *jobvr, const blas_int *n, double *a, const blas_int *lda, double *wr, double *wi, double *vl, const blas_int *ldvl, double *vr, const blas_int *ldvr, double *work, const blas_int *lwork, blas_int *info, blas_len jobvl_len, blas_len jobvr_len) {
    arma::arma_fortran(arma_dgeev)(jobvl, jobvr, n, a, lda, wr, wi, vl, ldvl, vr, ldvr, work, lwork, info, jobvl_len, jobvr_len);
}
inline void zheevd(const char *jobz, const char *uplo, const blas_int *n, cx *a, const blas_int *lda, double *w, cx *work, const blas_int *lwork, double *rwork, const blas_int *lrwork, blas_int *iwork, const blas_int *liwork, blas_int *info, blas_len jobz_len, blas_len uplo_len) {
    arma::arma_fortran(arma_zheevd)(jobz, uplo, n, a, lda, w, work, lwork, rwork, lrwork, iwork, liwork, info, jobz_len, uplo_len);
}
inline void zheev(const char *jobz, const char *uplo, const blas_int *n, cx *a, const blas_int *lda, double *w, cx *work, const blas_int *lwork, double *rwork, blas_int *info, blas_len jobz_len, blas_len uplo_len) {
    arma::arma_fortran(arma_zheev)(jobz, uplo, n, a, lda, w, work, lwork, rwork, info, jobz_len, uplo_len);
}
inline void zgeev(const char *jobvl, const char *jobvr, const blas_int *n, cx *a, const blas_int *lda, cx *w, cx *vl, const blas_int *ldvl, cx *vr, const blas_int *ldvr, cx *work, const blas_int *lwork, double *rwork, blas_int *info, blas_len jobvl_len, blas_len jobvr_len) {
    arma::arma_fortran(arma_zgeev)(jobvl, jobvr, n, a, lda, w, vl, ldvl, vr, ldvr, work, lwork, rwork, info, jobvl_len, jobvr_len);
}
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
