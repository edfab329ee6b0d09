#include "basis/basis.hpp"
#include "operator/operator.hpp"
#include "random/transforms.hpp"

#include <gtest/gtest.h>

#include <armadillo>

#include <complex>
#include <random>
#include <thread>
#include <vector>

using varsko::Basis;
using varsko::Operator;

// Armadillo's seeding, called from this code as from any other part of linops, reaches the
// generator that the fills of the calling thread draw from.

TEST(Generator, SeedingSetsTheSequenceOfUniformAndNormalFills) {
    arma::arma_rng::set_seed(20240607);
    Operator<double> u;
    u.randu(4, 3);
    Basis<std::complex<double>> n;
    n.randn(5);

    // The fills' own conversions, the same in every build whatever its C++ runtime.
    std::mt19937_64 engine(20240607);
    for (arma::uword k = 0; k < 12; ++k) {
        EXPECT_EQ(u.matrix->at(k), varsko::random::canonical(engine())) << k;
    }
    // A small normal fill is sequential, one normal sequence for the whole fill.
    varsko::random::PolarNormal normal;
    for (arma::uword k = 0; k < 5; ++k) {
        const double re = normal(engine);
        const double im = normal(engine);
        EXPECT_EQ(n.vector->at(k), std::complex<double>(re, im)) << k;
    }
}

TEST(Generator, SeedingRepeatsAParallelNormalFill) {
    // Above 1024 elements the workers' engines are seeded from draws of the shared generator.
    Operator<double> a;
    Operator<double> b;
    arma::arma_rng::set_seed(7);
    a.randn(200, 30);
    b.randn(200, 30);
    EXPECT_FALSE(arma::approx_equal(*a.matrix, *b.matrix, "absdiff", 0.0));
    arma::arma_rng::set_seed(7);
    b.randn(200, 30);
    EXPECT_TRUE(arma::approx_equal(*a.matrix, *b.matrix, "absdiff", 0.0));
}

TEST(Generator, EachThreadHasItsOwnGeneratorAndSeed) {
    arma::arma_rng::set_seed(1);
    Operator<double> here;
    std::vector<double> there;
    std::thread worker([&there] {
        // Untouched by the seeding above: this thread's generator starts in its initial state.
        Operator<double> op;
        op.randu(3, 1);
        there.assign(op.matrix->begin(), op.matrix->end());
    });
    worker.join();
    here.randu(3, 1);

    std::mt19937_64 initial;
    std::mt19937_64 seeded(1);
    for (arma::uword k = 0; k < 3; ++k) {
        EXPECT_EQ(there[k], varsko::random::canonical(initial())) << k;
        EXPECT_EQ(here.matrix->at(k), varsko::random::canonical(seeded())) << k;
    }
}
