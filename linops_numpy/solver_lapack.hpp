#pragma once

// The LAPACK routines of the dense eigen solvers, one table a scalar type: lapack_traits<T>
// calls the Hermitian drivers (evd, evr, evx, ev), the general one (geev) and the 2 x 2 closed
// form (laev2) of T, each with the arguments of one call gathered by LAPACK's names.

#include "linops_numpy/lapack.hpp"

#include <complex>

namespace varsko::linops_numpy::solver {

using lapack::blas_int;

// One call of a Hermitian driver: each driver reads the arguments it takes (the real ones take
// no rwork, evd and ev no subset, m, z or ldz); a workspace query sets lwork (and lrwork and
// liwork) to -1.
template <typename T>
struct HermitianCall {
    char jobz = 'N';
    char range = 'A';
    char uplo = 'L';
    blas_int n = 0;
    T *a = nullptr;
    blas_int lda = 1;
    double vl = 0.0;
    double vu = 0.0;
    blas_int il = 0;
    blas_int iu = 0;
    double abstol = 0.0;
    blas_int m = 0;
    double *w = nullptr;
    T *z = nullptr;
    blas_int ldz = 1;
    blas_int *isuppz = nullptr;
    T *work = nullptr;
    blas_int lwork = 0;
    double *rwork = nullptr;
    blas_int lrwork = 0;
    blas_int *iwork = nullptr;
    blas_int liwork = 0;
    blas_int *ifail = nullptr;
    blas_int info = 0;
};

// One call of geev, right vectors only: the real driver gives the values as parts (wr, wi),
// the complex one as numbers (w) with its real workspace rwork.
template <typename T>
struct GeneralCall {
    char jobvl = 'N';
    char jobvr = 'N';
    blas_int n = 0;
    T *a = nullptr;
    blas_int lda = 1;
    std::complex<double> *w = nullptr;
    double *wr = nullptr;
    double *wi = nullptr;
    blas_int ldvl = 1;
    T *vr = nullptr;
    blas_int ldvr = 1;
    T *work = nullptr;
    blas_int lwork = 0;
    double *rwork = nullptr;
    blas_int info = 0;
};

// The hidden length of a one-character argument.
constexpr lapack::blas_len char_len = 1;

// evd or ev with the arguments the two share (jobz to lwork), then `rest`.
template <typename Routine, typename T, typename... Rest>
void call_every(Routine routine, HermitianCall<T> &c, Rest... rest) {
    routine(&c.jobz, &c.uplo, &c.n, c.a, &c.lda, c.w, c.work, &c.lwork, rest...);
}

// evr or evx with the arguments the two share (jobz to ldz), then `rest`.
template <typename Routine, typename T, typename... Rest>
void call_subset(Routine routine, HermitianCall<T> &c, Rest... rest) {
    routine(&c.jobz,
            &c.range,
            &c.uplo,
            &c.n,
            c.a,
            &c.lda,
            &c.vl,
            &c.vu,
            &c.il,
            &c.iu,
            &c.abstol,
            &c.m,
            c.w,
            c.z,
            &c.ldz,
            rest...);
}

template <typename T>
struct lapack_traits;

template <>
struct lapack_traits<double> {
    using Call = HermitianCall<double>;
    static void evd(Call &c) {
        call_every(lapack::dsyevd, c, c.iwork, &c.liwork, &c.info, char_len, char_len);
    }
    static void ev(Call &c) {
        call_every(lapack::dsyev, c, &c.info, char_len, char_len);
    }
    static void evr(Call &c) {
        call_subset(lapack::dsyevr,
                    c,
                    c.isuppz,
                    c.work,
                    &c.lwork,
                    c.iwork,
                    &c.liwork,
                    &c.info,
                    char_len,
                    char_len,
                    char_len);
    }
    static void evx(Call &c) {
        call_subset(lapack::dsyevx,
                    c,
                    c.work,
                    &c.lwork,
                    c.iwork,
                    c.ifail,
                    &c.info,
                    char_len,
                    char_len,
                    char_len);
    }
    static void geev(GeneralCall<double> &c) {
        lapack::dgeev(&c.jobvl,
                      &c.jobvr,
                      &c.n,
                      c.a,
                      &c.lda,
                      c.wr,
                      c.wi,
                      nullptr,
                      &c.ldvl,
                      c.vr,
                      &c.ldvr,
                      c.work,
                      &c.lwork,
                      &c.info,
                      char_len,
                      char_len);
    }
    // The symmetric 2 x 2 matrix [[a, b], [b, c]]: rt1 the value larger in magnitude, (cs1,
    // sn1) its vector.
    static void laev2(const double *a,
                      const double *b,
                      const double *c,
                      double *rt1,
                      double *rt2,
                      double *cs1,
                      double *sn1) {
        lapack::dlaev2(a, b, c, rt1, rt2, cs1, sn1);
    }
};

template <>
struct lapack_traits<std::complex<double>> {
    using cx = std::complex<double>;
    using Call = HermitianCall<cx>;
    static void evd(Call &c) {
        call_every(lapack::zheevd,
                   c,
                   c.rwork,
                   &c.lrwork,
                   c.iwork,
                   &c.liwork,
                   &c.info,
                   char_len,
                   char_len);
    }
    static void ev(Call &c) {
        call_every(lapack::zheev, c, c.rwork, &c.info, char_len, char_len);
    }
    static void evr(Call &c) {
        call_subset(lapack::zheevr,
                    c,
                    c.isuppz,
                    c.work,
                    &c.lwork,
                    c.rwork,
                    &c.lrwork,
                    c.iwork,
                    &c.liwork,
                    &c.info,
                    char_len,
                    char_len,
                    char_len);
    }
    static void evx(Call &c) {
        call_subset(lapack::zheevx,
                    c,
                    c.work,
                    &c.lwork,
                    c.rwork,
                    c.iwork,
                    c.ifail,
                    &c.info,
                    char_len,
                    char_len,
                    char_len);
    }
    static void geev(GeneralCall<cx> &c) {
        lapack::zgeev(&c.jobvl,
                      &c.jobvr,
                      &c.n,
                      c.a,
                      &c.lda,
                      c.w,
                      nullptr,
                      &c.ldvl,
                      c.vr,
                      &c.ldvr,
                      c.work,
                      &c.lwork,
                      c.rwork,
                      &c.info,
                      char_len,
                      char_len);
    }
    // The Hermitian 2 x 2 matrix [[a, b], [conj(b), c]]: rt1 the value larger in magnitude,
    // (cs1, sn1) its vector.
    static void
    laev2(const cx *a, const cx *b, const cx *c, double *rt1, double *rt2, double *cs1, cx *sn1) {
        lapack::zlaev2(a, b, c, rt1, rt2, cs1, sn1);
    }
};

}  // namespace varsko::linops_numpy::solver
