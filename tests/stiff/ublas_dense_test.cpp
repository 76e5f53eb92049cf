// The specialised dense LU routines against Boost.uBLAS's generic
// templates, both on the same matrices, the generic ones on a matrix type
// with other storage (which the specialisations do not cover): the same
// doubles for the iteration matrix and its factors, the same solutions to
// a few roundings.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Entries equal as values (a zero of either sign equal to the other).
template <class A, class B>
bool SameValues(const A& a, const B& b, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    if (!(a[k] == b[k] || (a[k] != a[k] && b[k] != b[k]))) return false;
  return true;
}

// An iteration matrix with the structure of the units' (a diagonal, a few
// rows that read many states, exact zeros elsewhere), formed as rosenbrock4
// forms it; `pivoting` makes some off-diagonal entries outweigh the
// diagonal so that rows are exchanged.
Matrix SparseIterationMatrix(std::size_t n, std::uint64_t seed, bool pivoting) {
  Entries r{seed};
  Matrix a(n, n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    a(i, i) = r.Next() - 2e5;
    if (i % 5 == 3)
      for (std::size_t j = 0; j < n; j += 1 + i % 3) a(i, j) = r.Next();
    if (i + 2 < n && i % 4 == 1) a(i, i + 2) = r.Next();
  }
  if (pivoting) {
    a(n - 1, 0) = 9e9;
    a(2, n - 2) = -7e9;
  }
  a *= -1.0;
  a += (1.0 / 0.25 / 1e-3) * ublas::identity_matrix<double>(n);
  return a;
}

// The sparse path, active while a solver's structure record is, against
// the dense routines on the same matrices: the same factors and solutions
// as values, the same row exchanges; where an entry is not finite or the
// factorization is singular, and for a right-hand side that is not
// finite, the dense routines' doubles exactly.
TEST(UblasDense, SparsePathGivesTheDenseRoutinesValues) {
  struct Case {
    const char* name;
    std::size_t n;
    bool pivoting;
    int spoil;  // 0 none, 1 a NaN entry, 2 an infinite one, 3 a zero column, 4 an infinite right-hand side
    bool pattern;  // the solver's pattern given (the nonzero entries and some more), not scanned
  };
  const Case cases[] = {{"18 states", 18, false, 0, false},
                        {"7 states", 7, false, 0, false},
                        {"one state", 1, false, 0, false},
                        {"row exchanges", 18, true, 0, false},
                        {"64 states", 64, true, 0, false},
                        {"NaN entry", 18, false, 1, false},
                        {"infinite entry", 18, false, 2, false},
                        {"zero column", 12, false, 3, false},
                        {"infinite right-hand side", 18, false, 4, false},
                        {"18 states, pattern given", 18, false, 0, true},
                        {"row exchanges, pattern given", 18, true, 0, true},
                        {"NaN entry, pattern given", 18, false, 1, true}};
  auto record = std::make_unique<engine::ublas_dense::FactorStructure>();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::size_t n = k.n;
    Matrix dense = SparseIterationMatrix(n, 7, k.pivoting);
    if (k.spoil == 1) dense(3, 5) = std::nan("");
    if (k.spoil == 2) dense(4, 4) = -HUGE_VAL;
    if (k.spoil == 3)
      for (std::size_t i = 0; i < n; ++i) dense(i, 2) = 0.0;
    Matrix sparse = dense;
    record->patternOrder = 0;
    if (k.pattern) {
      for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t row = std::uint64_t{1} << i | std::uint64_t{1} << (n - 1 - i);
        for (std::size_t j = 0; j < n; ++j)
          if (dense(i, j) != 0.0 || dense(i, j) != dense(i, j)) row |= std::uint64_t{1} << j;
        record->pattern[i] = row;
      }
      record->patternOrder = n;
    }
    Permutation pd(n);
    Permutation ps(n);
    // A fallback leaves the row exchanges it was given (here one that is
    // not the identity) to the dense routine.
    if (k.spoil == 3) pd(n - 1) = ps(n - 1) = 0;
    const bool exact = k.spoil == 1 || k.spoil == 2 || k.spoil == 3;
    std::vector<Vector> rd;
    Entries r{11};
    for (int rhs = 0; rhs < 6; ++rhs) {
      Vector v(n);
      for (std::size_t i = 0; i < n; ++i) v(i) = r.Next();
      if (k.spoil == 4 && rhs % 2 == 1) v(n / 2) = HUGE_VAL;
      rd.push_back(v);
    }
    std::vector<Vector> rs = rd;
    EXPECT_EQ(ublas::lu_factorize(dense, pd), [&] {
      const engine::ublas_dense::ActiveStructure active(record.get());
      const std::size_t singular = ublas::lu_factorize(sparse, ps);
      EXPECT_EQ(record->factors != nullptr, !exact);
      for (Vector& v : rs) ublas::lu_substitute(sparse, ps, v);
      return singular;
    }());
    for (Vector& v : rd) ublas::lu_substitute(dense, pd, v);
    if (exact) {
      EXPECT_TRUE(SameDoubles(sparse.data(), dense.data(), n * n));
    } else {
      EXPECT_TRUE(SameValues(sparse.data(), dense.data(), n * n));
    }
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(ps(i), pd(i));
    for (std::size_t q = 0; q < rd.size(); ++q) {
      if (exact || (k.spoil == 4 && q % 2 == 1)) {
        EXPECT_TRUE(SameDoubles(&rs[q][0], &rd[q][0], n)) << "right-hand side " << q;
      } else {
        EXPECT_TRUE(SameValues(&rs[q][0], &rd[q][0], n)) << "right-hand side " << q;
      }
    }
  }
}

}  // namespace
