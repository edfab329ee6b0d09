// Values that Python cannot build (complex elements with imaginary parts) and precise checks
// of the stored eigen members.
#include "operator/operator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using varsko::Operator;
using cx = std::complex<double>;
using CMat = arma::Mat<cx>;
using RMat = arma::Mat<double>;

namespace {

const cx I(0.0, 1.0);
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

// Built row by row: Armadillo's own braced constructors are ambiguous for these lists.
template <typename T, typename E>
arma::Mat<T> from_rows(std::initializer_list<std::initializer_list<E>> rows) {
    // The first row fixes the number of columns, so every row has to be as long as it. An empty
    // list gives a 0x0 matrix.
    arma::Mat<T> m(rows.size(), rows.size() == 0 ? 0 : rows.begin()->size());
    arma::uword i = 0;
    for (const auto &row : rows) {
        arma::uword j = 0;
        for (const E &x : row) {
            // The conversion gives a real entry an imaginary part of +0.0 when T is complex.
            m(i, j++) = T(x);
        }
        ++i;
    }
    return m;
}

// The fixed parameter type lets a braced list mix real numbers and complex ones, such as {2.0, I}.
CMat cmat(std::initializer_list<std::initializer_list<cx>> rows) {
    return from_rows<cx>(rows);
}
RMat rmat(std::initializer_list<std::initializer_list<double>> rows) {
    return from_rows<double>(rows);
}

// A real-valued matrix in either flavour.
template <typename T>
arma::Mat<T> tmat(std::initializer_list<std::initializer_list<double>> rows) {
    return from_rows<T>(rows);
}

template <typename T>
Operator<T> with_matrix(const arma::Mat<T> &m) {
    // Assigns into the matrix that the new operator already owns; its four eigen members stay
    // empty until eigen() is called.
    Operator<T> op;
    *op.matrix = m;
    return op;
}

// Stricter than ==, since 0.0 and -0.0 differ, and looser in one way, since a NaN equals another
// with the same bits. Shapes are compared first, so a 0x1 and a 0x0 matrix are different.
template <typename T>
bool same_bits(const arma::Mat<T> &a, const arma::Mat<T> &b) {
    if (a.n_rows != b.n_rows || a.n_cols != b.n_cols) {
        return false;
    }
    // An empty matrix may have no memory to point to, so memcmp is skipped for it.
    return a.n_elem == 0 || std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(T)) == 0;
}

// An empty matrix has no largest element and counts as 0. The argument has to be a stored matrix
// because n_elem is read from it, which is why callers wrap expressions in CMat(...) and the like.
template <typename M>
double max_abs(const M &m) {
    return m.n_elem == 0 ? 0.0 : arma::max(arma::vectorise(arma::abs(m)));
}

template <typename T>
void expect_empty_pair(const arma::Col<T> &values, const CMat &vectors) {
    // Emptied values keep their single column, 0x1, whereas emptied vectors are 0x0.
    EXPECT_EQ(values.n_rows, 0u);
    EXPECT_EQ(values.n_cols, 1u);
    EXPECT_EQ(vectors.n_rows, 0u);
    EXPECT_EQ(vectors.n_cols, 0u);
}

template <typename T>
void expect_empty_symmetric_pair(const Operator<T> &op) {
    // Separate from expect_empty_pair because these vectors have the operator's element type,
    // which is real for Operator<double>.
    EXPECT_EQ(op.eigval_sym->n_rows, 0u);
    EXPECT_EQ(op.eigval_sym->n_cols, 1u);
    EXPECT_EQ(op.eigvec_sym->n_rows, 0u);
    EXPECT_EQ(op.eigvec_sym->n_cols, 0u);
}

// The eigen members as they are now, to check later that a call left them alone.
template <typename T>
struct Snapshot {
    // Held by value: copying the operator would only share its members, and they would then change
    // along with it.
    arma::Col<double> eigval_sym;
    arma::Mat<T> eigvec_sym;
    arma::Col<cx> eigval_gen;
    CMat eigvec_gen;

    explicit Snapshot(const Operator<T> &op)
        : eigval_sym(*op.eigval_sym), eigvec_sym(*op.eigvec_sym), eigval_gen(*op.eigval_gen),
          eigvec_gen(*op.eigvec_gen) {}
    // Compares bits, so even a recomputation that differed in the last digit would be noticed.
    bool symmetric_same(const Operator<T> &op) const {
        return same_bits<double>(eigval_sym, *op.eigval_sym)
               && same_bits(eigvec_sym, *op.eigvec_sym);
    }
    bool general_same(const Operator<T> &op) const {
        return same_bits<cx>(eigval_gen, *op.eigval_gen) && same_bits(eigvec_gen, *op.eigvec_gen);
    }
};

// Both pairs filled with results of other matrices.
template <typename T>
void fill_both_pairs(Operator<T> &op) {
    *op.matrix = tmat<T>({{2.0, 1.0}, {1.0, 2.0}});
    // The matrix is symmetric, so this call fills eigval_sym and eigvec_sym, with eigenvalues 1
    // and 3.
    op.eigen();
    *op.matrix = tmat<T>({{0.0, -1.0}, {1.0, 0.0}});
    // Here -1 faces 1 across the diagonal, so the general pair is filled, with i and -i, and the
    // symmetric pair keeps the earlier result.
    op.eigen();
    ASSERT_EQ(op.eigval_sym->n_elem, 2u);
    ASSERT_EQ(op.eigval_gen->n_elem, 2u);
}

// Eigenvalues matched one by one to the wanted ones, each within tol of a distinct one.
void expect_same_multiset(const arma::Col<cx> &got, std::vector<cx> want, double tol) {
    // Equal counts guarantee that a candidate is left for every eigenvalue in the loop, since each
    // round removes exactly one.
    ASSERT_EQ(got.n_elem, want.size());
    for (const cx &g : got) {
        auto best = want.begin();
        for (auto it = want.begin(); it != want.end(); ++it) {
            if (std::abs(*it - g) < std::abs(*best - g)) {
                best = it;
            }
        }
        EXPECT_LE(std::abs(*best - g), tol) << "eigenvalue " << g;
        // A matched value cannot be used twice: 2, 2 against a wanted 2, 3 leaves only 3 for the
        // second 2 and fails. The list is passed by value because it is used up here.
        want.erase(best);
    }
}

// std::conj of a double returns a complex number, so a real overload is needed for templates that
// store the result in a real matrix.
double conj_of(double x) {
    return x;
}
cx conj_of(const cx &x) {
    return std::conj(x);
}

// The hopping of a chain: real, or complex with a phase.
template <typename T>
T hopping();
template <>
double hopping<double>() {
    return -1.0;
}
template <>
cx hopping<cx>() {
    // Magnitude 1 as in the real case, so only the phase differs.
    return -std::polar(1.0, 0.7);
}

// Takes a function pointer, so the lambdas passed in cannot capture. If nothing is thrown the
// result is an empty string, which does not match any of the expected messages.
template <typename T>
std::string what_of(void (*call)(Operator<T> &), Operator<T> &op) {
    try {
        call(op);
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

}  // namespace

// symmetric means equal to the plain transpose, hermitian equal to the conjugate transpose; a
// complex matrix can be either one without the other.
struct SymmetryCase {
    const char *name;
    CMat m;
    bool symmetric;
    bool hermitian;
};

TEST(ComplexSymmetryTests, ExactComparisonsWithoutTolerance) {
    // The next double above 2 and above 1, the smallest difference that an exact comparison has to
    // notice.
    const double above2 = std::nextafter(2.0, 3.0);
    const double above1 = std::nextafter(1.0, 2.0);
    // Tracing [[1, i], [i, 1]]: the mirrored elements are equal, so it is symmetric, but the
    // conjugate of i is -i, so it is not hermitian. On the diagonal only the imaginary part
    // matters, and only for the hermitian test: -0.0 counts as zero, NaN does not. Off the
    // diagonal a NaN equals nothing, not even its mirror image. The 3x3 cases differ in the last
    // element or last pair, so a scan that stops early would miss them.
    const std::vector<SymmetryCase> cases = {
        {"empty", CMat(), true, true},
        {"2x3", CMat(2, 3, arma::fill::zeros), false, false},
        {"0x3", CMat(0, 3), false, false},
        {"3x0", CMat(3, 0), false, false},
        {"[[1, i], [i, 1]]", cmat({{1.0, I}, {I, 1.0}}), true, false},
        {"[[2, i], [-i, 2]]", cmat({{2.0, I}, {-I, 2.0}}), false, true},
        {"[[1+2i]]", cmat({{cx(1, 2)}}), true, false},
        {"[[1-0.0i]]", cmat({{cx(1, -0.0)}}), true, true},
        {"[[NaN i]]", cmat({{cx(1, NaN)}}), true, false},
        {"[[NaN]]: real part of the diagonal unread", cmat({{cx(NaN, 0)}}), true, true},
        {"real symmetric", cmat({{1.0, 2.0}, {2.0, 5.0}}), true, true},
        {"mirrored zero and negative zero",
         cmat({{1.0, cx(3, 0.0)}, {cx(3, -0.0), 1.0}}),
         true,
         true},
        {"hermitian, real part one ulp off",
         cmat({{1.0, cx(2, 1)}, {cx(above2, -1), 1.0}}),
         false,
         false},
        {"hermitian, imaginary part one ulp off",
         cmat({{1.0, cx(2, 1)}, {cx(2, -above1), 1.0}}),
         false,
         false},
        {"symmetric, imaginary part one ulp off",
         cmat({{1.0, cx(2, 1)}, {cx(2, above1), 1.0}}),
         false,
         false},
        {"NaN in both mirrored places",
         cmat({{1.0, cx(NaN, 0)}, {cx(NaN, 0), 1.0}}),
         false,
         false},
        {"inf in both mirrored places", cmat({{1.0, cx(Inf, 0)}, {cx(Inf, 0), 1.0}}), true, true},
        {"non-real diagonal, last element",
         cmat({{1.0, 2.0, 0.0}, {2.0, 1.0, 0.0}, {0.0, 0.0, cx(1, 1e-300)}}),
         true,
         false},
        {"hermitian but for the last pair",
         cmat({{1.0, I, 2.0}, {-I, 1.0, cx(0, 3)}, {2.0, cx(0, 3), 1.0}}),
         false,
         false},
        {"symmetric but for the last pair",
         cmat({{1.0, I, 2.0}, {I, 1.0, cx(0, 3)}, {2.0, cx(0, -3), 1.0}}),
         false,
         false},
        {"hermitian 3x3",
         cmat({{1.0, I, 2.0}, {-I, 1.0, cx(0, 3)}, {2.0, cx(0, -3), 1.0}}),
         false,
         true},
    };
    for (const SymmetryCase &c : cases) {
        SCOPED_TRACE(c.name);
        Operator<cx> op = with_matrix(c.m);
        EXPECT_EQ(op.is_symmetric(), c.symmetric);
        EXPECT_EQ(op.is_hermitian(), c.hermitian);
        // The tests must not alter the matrix. Comparing bits lets the cases with NaN pass this
        // check.
        EXPECT_TRUE(same_bits(*op.matrix, c.m));
    }
}

// Without imaginary parts the two tests ask the same question. The diagonal is its own mirror
// image and is not compared, so a NaN there does no harm, while a mirrored pair of NaNs makes the
// matrix unsymmetric.
TEST(RealSymmetryTests, BothTestsAgree) {
    const RMat ulp = rmat({{1.0, 2.0}, {std::nextafter(2.0, 0.0), 1.0}});
    const std::vector<std::pair<RMat, bool>> cases = {
        {RMat(), true},
        {RMat(2, 3, arma::fill::zeros), false},
        {rmat({{NaN}}), true},
        {rmat({{NaN, 2.0}, {2.0, NaN}}), true},
        {rmat({{1.0, NaN}, {NaN, 1.0}}), false},
        {ulp, false},
        {rmat({{1.0, -0.0}, {0.0, 1.0}}), true},
    };
    for (const auto &c : cases) {
        Operator<double> op = with_matrix(c.first);
        EXPECT_EQ(op.is_symmetric(), c.second);
        EXPECT_EQ(op.is_hermitian(), c.second);
    }
}

// transpose() conjugates as well as swapping indices: the row 1+2i, 3-4i becomes the column 1-2i,
// 3+4i. The source is const and has to keep its values.
TEST(ComplexTranspose, ConjugatesEveryElement) {
    const Operator<cx> row = with_matrix(cmat({{cx(1, 2), cx(3, -4)}}));
    const Operator<cx> t = row.transpose();
    const CMat want = cmat({{cx(1, -2)}, {cx(3, 4)}});
    EXPECT_TRUE(same_bits(*t.matrix, want));
    EXPECT_TRUE(same_bits(*row.matrix, cmat({{cx(1, 2), cx(3, -4)}})));

    // A single element has nowhere to move, yet it still has to be conjugated.
    Operator<cx> one = with_matrix(cmat({{cx(1, 2)}}));
    one.inplace_transpose();
    EXPECT_TRUE(same_bits(*one.matrix, cmat({{cx(1, -2)}})));
}

TEST(ComplexTranspose, InPlaceSquareAndNonSquareAndBack) {
    // A square matrix can be swapped within its own shape, 2x5 has to become 5x2, and 6x1 is a
    // plain column turning into a row.
    for (const auto &shape :
         {std::make_pair(3u, 3u), std::make_pair(2u, 5u), std::make_pair(6u, 1u)}) {
        const CMat original(shape.first, shape.second, arma::fill::randn);
        Operator<cx> op = with_matrix(original);
        op.inplace_transpose();
        // The shape has to be right before the loop uses the swapped indices.
        ASSERT_EQ(op.matrix->n_rows, original.n_cols);
        ASSERT_EQ(op.matrix->n_cols, original.n_rows);
        for (arma::uword i = 0; i < original.n_rows; ++i) {
            for (arma::uword j = 0; j < original.n_cols; ++j) {
                EXPECT_EQ((*op.matrix)(j, i), std::conj(original(i, j)));
            }
        }
        // Conjugation only flips a sign, so doing it twice returns the original bits without
        // rounding.
        EXPECT_TRUE(same_bits(*op.transpose().matrix, original));
        op.inplace_transpose();
        EXPECT_TRUE(same_bits(*op.matrix, original));
    }
}

TEST(ComplexInverse, OfImaginaryUnitAndHermitianPositiveDefinite) {
    const Operator<cx> op = with_matrix(cmat({{I}}));
    // 1/i is -i, and it is expected without rounding error.
    EXPECT_EQ((*op.inverse().matrix)(0, 0), -I);

    for (arma::uword n : {2u, 5u, 12u}) {
        const CMat a(n, n, arma::fill::randn);
        // a(i,j) + conj(a(j,i)) and its mirror image round alike, so the sum is hermitian to the
        // last bit, as the exact test below requires. The last term raises every eigenvalue by 2n,
        // for example by 10 when n is 5.
        const CMat h = a + a.t() + 2.0 * static_cast<double>(n) * arma::eye<CMat>(n, n);
        const Operator<cx> hop = with_matrix(h);
        ASSERT_TRUE(hop.is_hermitian());
        const CMat inv = *hop.inverse().matrix;
        // The tolerance grows with n because each element of the product sums n rounded terms.
        EXPECT_LE(max_abs(CMat(h * inv - arma::eye<CMat>(n, n))), 1e-12 * n);
    }
}

// A singular matrix and a wrong shape raise different exception types, and the texts are checked
// as well, because callers see Armadillo's own wording.
TEST(ComplexInverse, FailuresAreArmadillosExceptions) {
    Operator<cx> zero = with_matrix(cmat({{cx(0, 0)}}));
    EXPECT_THROW(zero.inverse(), std::runtime_error);
    EXPECT_EQ(what_of<cx>([](Operator<cx> &o) { o.inverse(); }, zero),
              "inv(): matrix is singular");
    Operator<cx> wide = with_matrix(CMat(2, 3, arma::fill::ones));
    EXPECT_THROW(wide.inverse(), std::logic_error);
    EXPECT_EQ(what_of<cx>([](Operator<cx> &o) { o.inverse(); }, wide),
              "inv(): given matrix must be square sized");
    EXPECT_EQ(what_of<cx>([](Operator<cx> &o) { o.det(); }, wide),
              "det(): given matrix must be square sized");
}

TEST(ComplexDeterminant, KnownValues) {
    // i * i = -1 for the diagonal matrix. The empty matrix below has determinant 1, the value of
    // an empty product.
    EXPECT_EQ(with_matrix(cmat({{I, 0.0}, {0.0, I}})).det(), cx(-1, 0));
    EXPECT_EQ(with_matrix(CMat()).det(), cx(1, 0));
    const cx d = with_matrix(cmat({{cx(1, 1), 2.0}, {I, cx(3, -1)}})).det();
    // (1+i)(3-i) - 2i = 4 + 2i - 2i = 4
    EXPECT_NEAR(d.real(), 4.0, 1e-14);
    EXPECT_NEAR(d.imag(), 0.0, 1e-14);
}

template <typename T>
class EigenPaths : public ::testing::Test {};
using Scalars = ::testing::Types<double, cx>;
TYPED_TEST_SUITE(EigenPaths, Scalars);

// A 0x0 matrix passes the symmetry test, so eigen() takes the symmetric path and stores an empty
// result there, while the general pair from the earlier matrix stays as it was.
TYPED_TEST(EigenPaths, EmptyMatrixEmptiesOnlyTheSymmetricPair) {
    Operator<TypeParam> op;
    fill_both_pairs(op);
    const Snapshot<TypeParam> before(op);
    op.matrix->reset();
    op.eigen();
    expect_empty_symmetric_pair(op);
    EXPECT_TRUE(before.general_same(op));
}

// A single real value is its own eigenvalue, with eigenvector 1, and both are expected exactly.
TYPED_TEST(EigenPaths, OneByOneRealValue) {
    Operator<TypeParam> op = with_matrix(tmat<TypeParam>({{-2.5}}));
    op.eigen();
    ASSERT_EQ(op.eigval_sym->n_elem, 1u);
    EXPECT_EQ((*op.eigval_sym)(0), -2.5);
    ASSERT_EQ(op.eigvec_sym->n_elem, 1u);
    EXPECT_EQ((*op.eigvec_sym)(0, 0), TypeParam(1.0));
    expect_empty_pair(*op.eigval_gen, *op.eigvec_gen);
}

TYPED_TEST(EigenPaths, SymmetricTwoByTwoAndItsOneUlpNeighbour) {
    Operator<TypeParam> op = with_matrix(tmat<TypeParam>({{2.0, 1.0}, {1.0, 2.0}}));
    op.eigen();
    ASSERT_EQ(op.eigval_sym->n_elem, 2u);
    // The eigenvalues are 2 - 1 and 2 + 1, stored in ascending order.
    EXPECT_NEAR((*op.eigval_sym)(0), 1.0, 1e-14);
    EXPECT_NEAR((*op.eigval_sym)(1), 3.0, 1e-14);
    const arma::Mat<TypeParam> &v = *op.eigvec_sym;
    // The columns are orthonormal if the product of the conjugate transpose with v is the
    // identity. Signs and phases are left open, since an eigenvector is determined only up to such
    // a factor.
    EXPECT_LE(max_abs(arma::Mat<TypeParam>(v.t() * v - arma::eye<arma::Mat<TypeParam>>(2, 2))),
              1e-14);
    expect_empty_pair(*op.eigval_gen, *op.eigvec_gen);

    const Snapshot<TypeParam> before(op);
    (*op.matrix)(1, 0) = std::nextafter(1.0, 2.0);
    // One element is now a single step above 1, which is enough for the exact symmetry test to
    // fail. The general pair is filled with nearly the same eigenvalues, and the symmetric pair is
    // not touched.
    op.eigen();
    EXPECT_TRUE(before.symmetric_same(op));
    ASSERT_EQ(op.eigval_gen->n_elem, 2u);
    EXPECT_EQ((*op.eigval_gen)(0).imag(), 0.0);
    EXPECT_EQ((*op.eigval_gen)(1).imag(), 0.0);
    expect_same_multiset(*op.eigval_gen, {1.0, 3.0}, 1e-14);
}

// 0x3 and 3x0 have no elements but are still not square, so they must fail like 2x3 rather than
// pass as empty.
TYPED_TEST(EigenPaths, NonSquareThrowsAndKeepsAllFourMembers) {
    for (const auto &shape :
         {std::make_pair(2u, 3u), std::make_pair(0u, 3u), std::make_pair(3u, 0u)}) {
        Operator<TypeParam> op;
        fill_both_pairs(op);
        const Snapshot<TypeParam> before(op);
        op.matrix->ones(shape.first, shape.second);
        EXPECT_EQ(what_of<TypeParam>([](Operator<TypeParam> &o) { o.eigen(); }, op),
                  "eig_gen(): given matrix must be square sized");
        EXPECT_THROW(op.eigen(), std::logic_error);
        // Two calls have thrown by now, and neither may have cleared or partly replaced the stored
        // results.
        EXPECT_TRUE(before.symmetric_same(op));
        EXPECT_TRUE(before.general_same(op));
    }
}

// The bad value faces a 4 across the diagonal, so the matrix is not symmetric and the general path
// is taken. There, eigen() returns without throwing or writing to stderr and leaves its pair
// empty.
TYPED_TEST(EigenPaths, NonFiniteOnTheGeneralPathEmptiesOnlyTheGeneralPair) {
    for (const double bad : {NaN, Inf, -Inf}) {
        Operator<TypeParam> op;
        fill_both_pairs(op);
        const Snapshot<TypeParam> before(op);
        *op.matrix = tmat<TypeParam>({{1.0, 2.0, 3.0}, {2.0, 1.0, 4.0}, {3.0, 4.0, 1.0}});
        (*op.matrix)(2, 1) = bad;
        ::testing::internal::CaptureStderr();
        op.eigen();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        expect_empty_pair(*op.eigval_gen, *op.eigvec_gen);
        EXPECT_TRUE(before.symmetric_same(op));
    }
}

// The members record the last matrix of each kind, not necessarily the current one, so a reader of
// one pair has to know which matrix it came from.
TYPED_TEST(EigenPaths, BothPairsHoldResultsOfDifferentMatrices) {
    Operator<TypeParam> op = with_matrix(tmat<TypeParam>({{2.0, 1.0}, {1.0, 2.0}}));
    op.eigen();
    const Snapshot<TypeParam> first(op);
    (*op.matrix)(0, 1) = 0.0;
    op.eigen();
    EXPECT_TRUE(first.symmetric_same(op));
    // The matrix is now lower triangular, so its eigenvalues are its diagonal elements, 2 and 2.
    // The symmetric pair still holds the 3 of the first matrix.
    expect_same_multiset(*op.eigval_gen, {2.0, 2.0}, 1e-14);
    ASSERT_EQ(op.eigval_sym->n_elem, 2u);
    EXPECT_NEAR((*op.eigval_sym)(1), 3.0, 1e-14);
}

// A quarter turn has no real eigenvalue. Since the matrix is real, its eigenvalues i and -i and
// their vectors come in conjugate pairs, and the two columns match to the bit.
TEST(EigenPathsReal, RotationGivesConjugatePairAndConjugateVectors) {
    Operator<double> op = with_matrix(rmat({{0.0, -1.0}, {1.0, 0.0}}));
    op.eigen();
    expect_empty_symmetric_pair(op);
    expect_same_multiset(*op.eigval_gen, {I, -I}, 1e-15);
    const CMat &v = *op.eigvec_gen;
    ASSERT_EQ(v.n_cols, 2u);
    EXPECT_TRUE(same_bits<cx>(CMat(v.col(0)), CMat(arma::conj(v.col(1)))));
}

TEST(EigenPathsComplex, ChoiceByTheHermitianTest) {
    // Symmetric but not hermitian, so the general path is right: (1 - x)^2 + 1 = 0 gives 1 + i and
    // 1 - i, which are not real and could not be stored in eigval_sym.
    Operator<cx> plain = with_matrix(cmat({{1.0, I}, {I, 1.0}}));
    plain.eigen();
    expect_empty_symmetric_pair(plain);
    expect_same_multiset(*plain.eigval_gen, {cx(1, 1), cx(1, -1)}, 1e-14);

    // Hermitian but not symmetric: (2 - x)^2 - 1 = 0 gives the real values 1 and 3.
    Operator<cx> herm = with_matrix(cmat({{2.0, I}, {-I, 2.0}}));
    herm.eigen();
    expect_empty_pair(*herm.eigval_gen, *herm.eigvec_gen);
    ASSERT_EQ(herm.eigval_sym->n_elem, 2u);
    EXPECT_NEAR((*herm.eigval_sym)(0), 1.0, 1e-14);
    EXPECT_NEAR((*herm.eigval_sym)(1), 3.0, 1e-14);
    const CMat &v = *herm.eigvec_sym;
    // The eigenvectors are (1, i) and (1, -i) up to scale and phase, so a clearly non-zero
    // imaginary part shows that it was not dropped.
    EXPECT_GT(max_abs(RMat(arma::imag(v))), 0.1);
    EXPECT_LE(max_abs(CMat(v.t() * v - arma::eye<CMat>(2, 2))), 1e-14);
    // Checks the definition itself, the matrix times v against v times the eigenvalues. The real
    // eigenvalues are converted so that the diagonal matrix has complex elements like v.
    EXPECT_LE(
        max_abs(CMat(*herm.matrix * v
                     - v * arma::diagmat(arma::conv_to<arma::Col<cx>>::from(*herm.eigval_sym)))),
        1e-14);

    // Size one follows the same choice: an imaginary part of -2 leads to the general pair, and the
    // -0.0 further down counts as real and leads to the symmetric pair.
    Operator<cx> one = with_matrix(cmat({{cx(1.5, -2)}}));
    one.eigen();
    expect_empty_symmetric_pair(one);
    ASSERT_EQ(one.eigval_gen->n_elem, 1u);
    EXPECT_NEAR(std::abs((*one.eigval_gen)(0) - cx(1.5, -2)), 0.0, 1e-15);
    ASSERT_EQ(one.eigvec_gen->n_elem, 1u);
    EXPECT_NEAR(std::abs((*one.eigvec_gen)(0, 0) - cx(1, 0)), 0.0, 1e-15);

    Operator<cx> real_one = with_matrix(cmat({{cx(1.5, -0.0)}}));
    real_one.eigen();
    expect_empty_pair(*real_one.eigval_gen, *real_one.eigvec_gen);
    ASSERT_EQ(real_one.eigval_sym->n_elem, 1u);
    EXPECT_EQ((*real_one.eigval_sym)(0), 1.5);
}

template <typename T>
arma::Mat<T> random_hermitian(arma::uword n) {
    const arma::Mat<T> a(n, n, arma::fill::randn);
    // Adding the conjugate transpose makes mirrored elements match exactly, so the result passes
    // is_hermitian without a tolerance.
    return a + a.t();
}

TYPED_TEST(EigenPaths, RandomHermitianMatricesGiveOrthonormalEigenvectors) {
    for (arma::uword n : {1u, 2u, 3u, 5u, 8u, 16u, 40u}) {
        SCOPED_TRACE(n);
        Operator<TypeParam> op = with_matrix(random_hermitian<TypeParam>(n));
        ASSERT_TRUE(op.is_hermitian());
        op.eigen();
        const arma::Col<double> &w = *op.eigval_sym;
        const arma::Mat<TypeParam> &v = *op.eigvec_sym;
        ASSERT_EQ(w.n_elem, n);
        ASSERT_EQ(v.n_rows, n);
        ASSERT_EQ(v.n_cols, n);
        expect_empty_pair(*op.eigval_gen, *op.eigvec_gen);
        // n times the largest element is an upper bound for the size of any eigenvalue, so the
        // tolerances follow the size of the matrix.
        const double scale = max_abs(*op.matrix) * n;
        for (arma::uword k = 1; k < n; ++k) {
            EXPECT_LE(w(k - 1), w(k));
        }
        // The sum of the eigenvalues equals the trace, which catches a missing or repeated value
        // without knowing the spectrum.
        EXPECT_NEAR(arma::sum(w), std::real(arma::trace(*op.matrix)), 1e-12 * scale);
        const arma::Mat<TypeParam> eye = arma::eye<arma::Mat<TypeParam>>(n, n);
        EXPECT_LE(max_abs(arma::Mat<TypeParam>(v.t() * v - eye)), 1e-13 * n);
        const arma::Mat<TypeParam> wd
            = arma::diagmat(arma::conv_to<arma::Col<TypeParam>>::from(w));
        EXPECT_LE(max_abs(arma::Mat<TypeParam>(*op.matrix * v - v * wd)), 1e-13 * scale);
    }
}

TYPED_TEST(EigenPaths, RandomGeneralMatricesGiveRightEigenvectors) {
    // Size 1 is left out because a real 1x1 matrix is always symmetric and would not reach the
    // general path.
    for (arma::uword n : {2u, 3u, 5u, 8u, 16u, 40u}) {
        SCOPED_TRACE(n);
        Operator<TypeParam> op = with_matrix(arma::Mat<TypeParam>(n, n, arma::fill::randn));
        ASSERT_FALSE(op.is_hermitian());
        op.eigen();
        const arma::Col<cx> &w = *op.eigval_gen;
        const CMat &v = *op.eigvec_gen;
        ASSERT_EQ(w.n_elem, n);
        ASSERT_EQ(v.n_rows, n);
        ASSERT_EQ(v.n_cols, n);
        expect_empty_symmetric_pair(op);
        const CMat a = arma::conv_to<CMat>::from(*op.matrix);
        const double scale = max_abs(a) * static_cast<double>(n);
        EXPECT_LE(std::abs(arma::sum(w) - cx(arma::trace(a))), 1e-11 * scale);
        for (arma::uword k = 0; k < n; ++k) {
            // General eigenvectors need not be orthogonal, so only the length of each column is
            // checked, together with the defining equation below.
            EXPECT_NEAR(arma::norm(v.col(k)), 1.0, 1e-13 * n);
        }
        EXPECT_LE(max_abs(CMat(a * v - v * arma::diagmat(w))), 1e-12 * scale);
    }
}

TYPED_TEST(EigenPaths, TightBindingChainHasItsKnownSpectrum) {
    const arma::uword n = 12;
    const double pi = std::acos(-1.0);
    const TypeParam hop = hopping<TypeParam>();
    arma::Mat<TypeParam> h(n, n, arma::fill::zeros);
    // The bound is written as k + 1 < n to stay clear of unsigned subtraction. The lower element
    // is the conjugate of the upper one, which makes the chain hermitian for a complex hop too.
    for (arma::uword k = 0; k + 1 < n; ++k) {
        h(k, k + 1) = hop;
        h(k + 1, k) = conj_of(hop);
    }
    Operator<TypeParam> op = with_matrix(h);
    op.eigen();
    ASSERT_EQ(op.eigval_sym->n_elem, n);
    // A phase on each hop is a gauge change: the spectrum stays -2 cos(k pi / (n + 1)).
    for (arma::uword k = 0; k < n; ++k) {
        // The formula counts from 1, hence k + 1. The cosine falls as k grows, so the values
        // ascend like the stored ones: the first is -2 cos(pi / 13), about -1.942.
        EXPECT_NEAR((*op.eigval_sym)(k), -2.0 * std::cos((k + 1) * pi / (n + 1)), 1e-13);
    }
}

TEST(EigenPathsGeneral, KnownSpectra) {
    const arma::uword n = 6;
    const double pi = std::acos(-1.0);
    RMat shift(n, n, arma::fill::zeros);
    for (arma::uword k = 0; k < n; ++k) {
        // Moves each basis vector to the next place and the last one back to the first. Six such
        // steps give the identity, so the eigenvalues are the six sixth roots of unity.
        shift((k + 1) % n, k) = 1.0;
    }
    Operator<double> cyclic = with_matrix(shift);
    cyclic.eigen();
    std::vector<cx> roots;
    roots.reserve(n);
    for (arma::uword k = 0; k < n; ++k) {
        roots.push_back(
            std::polar(1.0, 2.0 * pi * static_cast<double>(k) / static_cast<double>(n)));
    }
    expect_same_multiset(*cyclic.eigval_gen, roots, 1e-13);

    // In a triangular matrix the eigenvalues are the diagonal elements: 1+i, 2-i and 3.
    const CMat tri = cmat({{cx(1, 1), 2.0, 3.0}, {0.0, cx(2, -1), I}, {0.0, 0.0, 3.0}});
    Operator<cx> upper = with_matrix(tri);
    upper.eigen();
    expect_same_multiset(*upper.eigval_gen, {cx(1, 1), cx(2, -1), cx(3, 0)}, 1e-14);
}

// The NaN is on the diagonal, which the symmetry test does not read, so the matrix goes to the
// symmetric solver and Armadillo's own check writes the warning. Capturing begins just before
// eigen() so that no other output is mixed in.
TEST(EigSymWarning, WrittenByArmadilloOnlyForNonFiniteCorners) {
    Operator<double> real_nan = with_matrix(rmat({{NaN, 1.0}, {1.0, 2.0}}));
    ::testing::internal::CaptureStderr();
    real_nan.eigen();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\nwarning: eig_sym(): given matrix is not symmetric\n");

    // Equal infinities in mirrored places pass the exact comparison, so this one reaches the
    // symmetric solver as well.
    Operator<double> corners
        = with_matrix(rmat({{1.0, 0.0, Inf}, {0.0, 1.0, 0.0}, {Inf, 0.0, 1.0}}));
    ::testing::internal::CaptureStderr();
    corners.eigen();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\nwarning: eig_sym(): given matrix is not symmetric\n");

    // An infinite real part with a zero imaginary part counts as hermitian; for complex elements
    // the warning uses that word instead of symmetric.
    Operator<cx> complex_inf = with_matrix(cmat({{cx(Inf, 0)}}));
    ::testing::internal::CaptureStderr();
    complex_inf.eigen();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "\nwarning: eig_sym(): given matrix is not hermitian\n");

    // The finite counterpart, which must leave stderr empty.
    Operator<cx> fine = with_matrix(cmat({{2.0, I}, {-I, 2.0}}));
    ::testing::internal::CaptureStderr();
    fine.eigen();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

namespace {

template <typename T>
std::string printed_eigen(const Operator<T> &op) {
    ::testing::internal::CaptureStdout();
    // The output is captured only around this call, so the returned text is exactly what
    // print_eigen wrote.
    op.print_eigen();
    return ::testing::internal::GetCapturedStdout();
}

}  // namespace

// print_eigen does not compute anything: it tests the matrix as it is now and prints the pair of
// that kind, whichever matrix the pair came from.
TEST(PrintEigen, ChoosesThePairByTheCurrentMatrix) {
    Operator<cx> op = with_matrix(cmat({{2.0, I}, {-I, 2.0}}));
    op.eigen();
    const std::string symmetric = printed_eigen(op);
    // Real eigenvalues, then the complex eigenvectors.
    EXPECT_EQ(symmetric.substr(0, 20), "   1.0000\n   3.0000\n");
    // Each complex number is printed in parentheses. Four of them are the 2x2 eigenvectors; the
    // two real eigenvalues have none.
    EXPECT_EQ(std::count(symmetric.begin(), symmetric.end(), '('), 4);

    // Equal to its plain transpose only: the general pair, not yet filled.
    *op.matrix = cmat({{2.0, I}, {I, 2.0}});
    // eigen() has not run for this kind of matrix yet, so the general pair still has its initial
    // shapes.
    EXPECT_EQ(printed_eigen(op), "[matrix size: 0x1]\n[matrix size: 0x0]\n");
    op.eigen();
    const std::string general = printed_eigen(op);
    EXPECT_NE(general, symmetric);
    // Two complex eigenvalues and four vector elements.
    EXPECT_EQ(std::count(general.begin(), general.end(), '('), 6);

    *op.matrix = cmat({{5.0, I}, {-I, 5.0}});
    // This matrix was never solved. It is hermitian, so the text is that of the first matrix, with
    // eigenvalues 1 and 3.
    EXPECT_EQ(printed_eigen(op), symmetric);
    *op.matrix = cmat({{cx(1, 2)}});
    // A 1x1 matrix with an imaginary part selects the general pair, and the stored 2x2 result is
    // printed in spite of the different size.
    EXPECT_EQ(printed_eigen(op), general);
    *op.matrix = cmat({{cx(1, -0.0)}});
    EXPECT_EQ(printed_eigen(op), symmetric);
}

// One line for the value and one for the vector. The non-hermitian case prints its eigenvalue as a
// complex number, the hermitian one as a plain real, and the -0.0 does not show.
TEST(PrintEigen, OneByOneComplexResults) {
    Operator<cx> general = with_matrix(cmat({{cx(1, 2)}}));
    general.eigen();
    EXPECT_EQ(printed_eigen(general),
              "    (+1.000e+00,+2.000e+00)\n    (+1.000e+00,+0.000e+00)\n");

    Operator<cx> hermitian = with_matrix(cmat({{cx(4, -0.0)}}));
    hermitian.eigen();
    EXPECT_EQ(printed_eigen(hermitian), "   4.0000\n    (+1.000e+00,+0.000e+00)\n");
}
