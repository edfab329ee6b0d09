/*
 * Checks who owns the storage behind operators and basis vectors. Copies share the same matrix and
 * eigen objects through shared pointers, while arithmetic results get objects of their own.
 * Operations that change an operator keep those objects in place and alter their contents, so a
 * change through one copy reaches the others. A snapshot is the exception: it keeps the old
 * memory, and the next change has to move the matrix to new memory first.
 */
#include "basis/basis.hpp"
#include "operator/operator.hpp"
#include "operator/storage.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <utility>
#include <type_traits>

using varsko::Basis;
using varsko::Hamiltonian;
using varsko::Operator;

// An empty fixture: it exists so that each typed test runs once with double and once with
// complex<double> as TypeParam.
template <typename T>
class OperatorTest : public ::testing::Test {};
using Scalars = ::testing::Types<double, std::complex<double>>;
TYPED_TEST_SUITE(OperatorTest, Scalars);

// Empty does not mean the same shape everywhere: eigenvalues are columns, hence 0x1, while the
// matrix and the eigenvectors are 0x0. The pointers themselves are set from the start.
TYPED_TEST(OperatorTest, ConstructionGivesEmptyMembersInTheirShapes) {
    Operator<TypeParam> op;
    EXPECT_EQ(op.matrix->n_rows, 0u);
    EXPECT_EQ(op.matrix->n_cols, 0u);
    EXPECT_EQ(op.eigval_sym->n_rows, 0u);
    EXPECT_EQ(op.eigval_sym->n_cols, 1u);
    EXPECT_EQ(op.eigval_gen->n_rows, 0u);
    EXPECT_EQ(op.eigval_gen->n_cols, 1u);
    EXPECT_EQ(op.eigvec_gen->n_elem, 0u);
    EXPECT_EQ(op.eigvec_gen->n_cols, 0u);
    EXPECT_EQ(op.eigvec_sym->n_elem, 0u);
    EXPECT_EQ(op.eigvec_sym->n_cols, 0u);
}

TYPED_TEST(OperatorTest, CopySharesAllFiveStorageObjects) {
    Operator<TypeParam> op;
    op.set_size(2, 2);
    Operator<TypeParam> copy(op);
    EXPECT_EQ(copy.matrix.get(), op.matrix.get());
    EXPECT_EQ(copy.eigval_sym.get(), op.eigval_sym.get());
    EXPECT_EQ(copy.eigval_gen.get(), op.eigval_gen.get());
    EXPECT_EQ(copy.eigvec_gen.get(), op.eigvec_gen.get());
    EXPECT_EQ(copy.eigvec_sym.get(), op.eigvec_sym.get());
    EXPECT_EQ(op.matrix.use_count(), 2);

    // Written through the copy and read through the original, which works only because both point
    // to one matrix.
    copy.set(1, 0, 4.0);
    EXPECT_EQ(op.get(1, 0), TypeParam(4.0));

    // Without a move constructor of its own, a move copies and the source keeps its storage.
    static_assert(std::is_copy_constructible<Operator<TypeParam>>::value, "");
    Operator<TypeParam> moved(std::move(copy));
    ASSERT_TRUE(copy.matrix);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_EQ(moved.matrix.get(), op.matrix.get());
    // The three owners are op, copy and moved.
    EXPECT_EQ(op.matrix.use_count(), 3);
}

// The elements at `data` (a snapshot's) equal `expected`.
template <typename T>
bool holds(const T *data, const arma::Mat<T> &expected) {
    // Wraps the memory without copying it. The constructor wants a non-const pointer, hence the
    // cast, but the view is only read.
    const arma::Mat<T> seen(const_cast<T *>(data), expected.n_rows, expected.n_cols, false, true);
    return arma::all(arma::vectorise(seen == expected));
}

// A snapshot (what a pickle sends) takes the memory of a matrix without a copy, and the matrix
// then reads it in place. A change through either copy of the operator afterwards writes the
// shared object, so both copies see it, and never the snapshot's memory.
TYPED_TEST(OperatorTest, ChangeAfterASnapshotIsSeenByEveryCopyAndNotByTheSnapshot) {
    using Op = Operator<TypeParam>;
    // A change is deterministic if its result follows from the old matrix alone. Random fills do
    // not qualify, nor does a new size, whose elements are unspecified.
    struct Case {
        const char *name;
        void (*change)(Op &);
        bool deterministic;
    };
    const Case cases[] = {
        {"set", [](Op &o) { o.set(1, 0, 4.0); }, true},
        {"set_size, same size", [](Op &o) { o.set_size(6, 6); }, true},
        {"set_size, new size", [](Op &o) { o.set_size(5, 7); }, false},
        {"zeros", [](Op &o) { o.zeros(); }, true},
        {"zeros, same size", [](Op &o) { o.zeros(6, 6); }, true},
        {"ones", [](Op &o) { o.ones(); }, true},
        {"ones, same size", [](Op &o) { o.ones(6, 6); }, true},
        {"eye", [](Op &o) { o.eye(); }, true},
        {"eye, same size", [](Op &o) { o.eye(6, 6); }, true},
        {"inplace_transpose", [](Op &o) { o.inplace_transpose(); }, true},
        {"randu", [](Op &o) { o.randu(); }, false},
        {"randn, same size", [](Op &o) { o.randn(6, 6); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Op op;
        op.randu(6, 6);
        // A real copy of the elements, unlike the operator copy on the next line, which shares the
        // matrix.
        const arma::Mat<TypeParam> before = *op.matrix;
        Op copy(op);
        // keep owns the memory behind data, so it has to live as long as data is read.
        const auto [keep, data] = varsko::storage::frozen(op.matrix);
        ASSERT_EQ(data, op.matrix->memptr());  // read in place: no copy was made
        ASSERT_TRUE(holds(data, before));

        c.change(copy);
        EXPECT_EQ(copy.matrix.get(), op.matrix.get());
        // The matrix object is the same as before but now has other memory; the old memory stays
        // with the snapshot, unchanged.
        EXPECT_NE(op.matrix->memptr(), data);
        EXPECT_TRUE(holds(data, before));
        Op reference;
        *reference.matrix = before;
        // The same change on an operator without a snapshot gives the expected result.
        c.change(reference);
        if (c.deterministic) {
            EXPECT_TRUE(arma::approx_equal(*op.matrix, *reference.matrix, "absdiff", 0.0));
        } else {
            // With no fixed result to compare against, it is enough that the matrix no longer
            // equals the old one.
            EXPECT_FALSE(arma::approx_equal(*op.matrix, before, "absdiff", 0.0));
        }
    }

    // The eigen pair likewise, and the snapshot outlives the operator whose memory it took.
    std::shared_ptr<const void> keep;
    // Declared outside the block, so that the final check runs after both operators are gone and
    // only keep holds the memory.
    const double *values = nullptr;
    {
        Op op;
        op.eye(20, 20);
        op.eigen();
        Op copy(op);
        std::tie(keep, values) = varsko::storage::frozen(op.eigval_sym);
        ASSERT_EQ(values, op.eigval_sym->memptr());
        // The identity had twenty eigenvalues of 1. The zero matrix has twenty of 0, so old and
        // new contents cannot be confused.
        copy.zeros();
        copy.eigen();
        EXPECT_EQ(copy.eigval_sym.get(), op.eigval_sym.get());
        ASSERT_EQ(op.eigval_sym->n_elem, 20u);
        EXPECT_EQ(op.eigval_sym->at(0), 0.0);
    }
    EXPECT_TRUE(holds(values, arma::Mat<double>(20, 1, arma::fill::ones)));
}

TYPED_TEST(OperatorTest, ResultsAreFreshObjectsWithEmptyEigenMembers) {
    Operator<TypeParam> a;
    a.eye(3, 3);
    a.eigen();
    ASSERT_EQ(a.eigval_sym->n_elem, 3u);

    // A use count of one shows that a result shares its matrix with nobody. The source has
    // eigenvalues, so empty members in the results show that they are not carried over.
    for (const Operator<TypeParam> &r : {a + a, a - a, a * a, a.transpose(), a.inverse()}) {
        EXPECT_NE(r.matrix.get(), a.matrix.get());
        EXPECT_EQ(r.matrix.use_count(), 1);
        EXPECT_EQ(r.matrix->n_rows, 3u);
        EXPECT_EQ(r.eigval_sym->n_elem, 0u);
        EXPECT_EQ(r.eigval_gen->n_elem, 0u);
        EXPECT_EQ(r.eigvec_sym->n_elem, 0u);
        EXPECT_EQ(r.eigvec_gen->n_elem, 0u);
    }
}

// The base starts at the same address, adds no virtual table pointer and gains no new members in
// size, so a pointer to either type refers to the same bytes.
TYPED_TEST(OperatorTest, HamiltonianBeginsWithItsOperator) {
    Hamiltonian<TypeParam> h;
    const Operator<TypeParam> *base = &h;
    EXPECT_EQ(static_cast<const void *>(base), static_cast<const void *>(&h));
    static_assert(sizeof(Hamiltonian<TypeParam>) == sizeof(Operator<TypeParam>), "");
    static_assert(!std::is_polymorphic<Operator<TypeParam>>::value, "");
    EXPECT_EQ(h.matrix->n_elem, 0u);
}

TYPED_TEST(OperatorTest, HandlesSurviveEveryOperation) {
    Operator<TypeParam> op;
    // Raw addresses, so that they do not add to the use counts; they are only compared.
    auto *const matrix = op.matrix.get();
    auto *const eigval_sym = op.eigval_sym.get();
    auto *const eigvec_gen = op.eigvec_gen.get();
    op.randu(3, 2);
    op.inplace_transpose();
    op.set_size(3, 3);
    op.eye();
    op.eigen();
    // The identity was symmetric and filled the symmetric pair. One element off the diagonal makes
    // the matrix triangular, so the next eigen() fills the general pair and leaves the first in
    // place.
    op.set(0, 1, 2.0);
    op.eigen();
    EXPECT_EQ(op.matrix.get(), matrix);
    EXPECT_EQ(op.eigval_sym.get(), eigval_sym);
    EXPECT_EQ(op.eigvec_gen.get(), eigvec_gen);
    EXPECT_EQ(op.eigval_sym->n_elem, 3u);
    EXPECT_EQ(op.eigval_gen->n_elem, 3u);
}

template <typename T>
class BasisTest : public ::testing::Test {};
TYPED_TEST_SUITE(BasisTest, Scalars);

// The same rule as for operators: a copy refers to the same column, and a sum owns a new one.
TYPED_TEST(BasisTest, CopySharesTheColumnAndResultsDoNot) {
    Basis<TypeParam> a;
    EXPECT_EQ(a.vector->n_rows, 0u);
    EXPECT_EQ(a.vector->n_cols, 1u);
    a.ones(3);
    Basis<TypeParam> copy(a);
    EXPECT_EQ(copy.vector.get(), a.vector.get());
    Basis<TypeParam> sum = a + a;
    EXPECT_NE(sum.vector.get(), a.vector.get());
    EXPECT_EQ(sum.vector.use_count(), 1);
    EXPECT_EQ(sum.get(2), TypeParam(2.0));
}
