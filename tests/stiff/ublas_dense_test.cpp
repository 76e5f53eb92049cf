// The specialised dense LU routines against Boost.uBLAS's generic
// templates, both on the same matrices, the generic ones on a matrix type
// with other storage (which the specialisations do not cover): the same
// doubles for the iteration matrix and its factors, the same solutions to
// a few roundings.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ublas_dense.h"

namespace {

namespace ublas = boost::numeric::ublas;
using Generic = ublas::matrix<double, ublas::row_major, std::vector<double>>;
using GenericVector = ublas::vector<double, std::vector<double>>;
using GenericPermutation = ublas::permutation_matrix<std::size_t, std::vector<std::size_t>>;
using engine::ublas_dense::Matrix;
using engine::ublas_dense::Permutation;
using engine::ublas_dense::Vector;

// Deterministic entries of mixed sign and size, with exact zeros (also
// negative ones) and, if asked, a column of zeros (a zero pivot).
struct Entries {
  std::uint64_t s;
  double Next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const int k = static_cast<int>(s >> 59);
    if (k == 0) return 0.0;
    if (k == 1) return -0.0;
    const double u = static_cast<double>(s >> 11) * 0x1.0p-53 - 0.5;
    return u * (k % 3 == 0 ? 1e5 : k % 3 == 1 ? 1.0 : 1e-3);
  }
};

template <class A, class B>
bool SameDoubles(const A& a, const B& b, std::size_t n) {
  return std::memcmp(&a[0], &b[0], n * sizeof(double)) == 0;
}

TEST(UblasDense, RosenbrockAlgebraAgreesWithTheGenericTemplates) {
  struct Case {
    const char* name;
    int n;
    std::uint64_t seed;
    int zeroColumn;  // -1: none
  };
  const Case cases[] = {{"18 states", 18, 1, -1}, {"7 states", 7, 2, -1},
                        {"one state", 1, 3, -1},  {"zero pivot", 9, 4, 3},
                        {"strongly scaled", 18, 5, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t n = static_cast<std::size_t>(k.n);
    Entries r{k.seed};
    Matrix a(n, n);
    Generic g(n, n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) g(i, j) = a(i, j) = (static_cast<int>(j) == k.zeroColumn ? 0.0 : r.Next());
    // The iteration matrix as rosenbrock4 forms it.
    const double s = 1.0 / 0.25 / (k.seed == 5 ? 3e-9 : 1e-3);
    a *= -1.0;
    g *= -1.0;
    a += s * ublas::identity_matrix<double>(n);
    g += s * ublas::identity_matrix<double>(n);
    ASSERT_TRUE(SameDoubles(a.data(), g.data(), n * n));
    Permutation pa(n);
    GenericPermutation pg(n);
    const std::size_t singularA = ublas::lu_factorize(a, pa);
    const std::size_t singularG = ublas::lu_factorize(g, pg);
    EXPECT_EQ(singularA, singularG);
    ASSERT_TRUE(SameDoubles(a.data(), g.data(), n * n));
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(pa(i), pg(i));
    for (int rhs = 0; rhs < 6; ++rhs) {
      Vector va(n);
      GenericVector vg(n);
      for (std::size_t i = 0; i < n; ++i) vg(i) = va(i) = r.Next();
      ublas::lu_substitute(a, pa, va);
      ublas::lu_substitute(g, pg, vg);
      // The back substitution sums in another order: the same solution
      // to a few roundings (these matrices are well conditioned).
      double largest = 0.0;
      for (std::size_t i = 0; i < n; ++i) largest = std::fmax(largest, std::fabs(vg(i)));
      for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(va(i), vg(i), 1e-13 * largest) << "right-hand side " << rhs << ", entry " << i;
    }
  }
}

}  // namespace
