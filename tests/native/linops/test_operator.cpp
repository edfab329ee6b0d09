#include "basis/basis.hpp"
#include "operator/operator.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <type_traits>

using varsko::Basis;
using varsko::Hamiltonian;
using varsko::Operator;

template <typename T>
class OperatorTest : public ::testing::Test {};
using Scalars = ::testing::Types<double, std::complex<double>>;
TYPED_TEST_SUITE(OperatorTest, Scalars);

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
    op.zeros(2, 2);
    Operator<TypeParam> copy(op);
    EXPECT_EQ(copy.matrix.get(), op.matrix.get());
    EXPECT_EQ(copy.eigval_sym.get(), op.eigval_sym.get());
    EXPECT_EQ(copy.eigval_gen.get(), op.eigval_gen.get());
    EXPECT_EQ(copy.eigvec_gen.get(), op.eigvec_gen.get());
    EXPECT_EQ(copy.eigvec_sym.get(), op.eigvec_sym.get());
    EXPECT_EQ(op.matrix.use_count(), 2);

    // A shared matrix is never written: the one that changes writes a private copy first
    // (copy on write), and the other keeps its elements and its other four members shared.
    copy.set(1, 0, 4.0);
    EXPECT_EQ(copy.get(1, 0), TypeParam(4.0));
    EXPECT_EQ(op.get(1, 0), TypeParam(0.0));
    EXPECT_NE(copy.matrix.get(), op.matrix.get());
    EXPECT_EQ(op.matrix.use_count(), 1);
    EXPECT_EQ(copy.eigval_sym.get(), op.eigval_sym.get());

    // Without a move constructor of its own, a move copies and the source keeps its storage.
    static_assert(std::is_copy_constructible<Operator<TypeParam>>::value, "");
    Operator<TypeParam> moved(std::move(copy));
    ASSERT_TRUE(copy.matrix);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_EQ(moved.eigval_sym.get(), op.eigval_sym.get());
    EXPECT_EQ(op.eigval_sym.use_count(), 3);
}

TYPED_TEST(OperatorTest, ResultsAreFreshObjectsWithEmptyEigenMembers) {
    Operator<TypeParam> a;
    a.eye(3, 3);
    a.eigen();
    ASSERT_EQ(a.eigval_sym->n_elem, 3u);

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
    auto *const matrix = op.matrix.get();
    auto *const eigval_sym = op.eigval_sym.get();
    auto *const eigvec_gen = op.eigvec_gen.get();
    op.randu(3, 2);
    op.inplace_transpose();
    op.set_size(3, 3);
    op.eye();
    op.eigen();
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
