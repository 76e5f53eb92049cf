// Boost.uBLAS's dense LU routines for the one matrix type that Boost.Odeint's
// rosenbrock4 uses (ublas::matrix<double>, row-major, with a
// permutation_matrix<std::size_t> and ublas::vector<double>), specialised
// to plain loops over the storage: the factorization, the forward
// substitution and the iteration matrix are the same operations on the
// same elements in the same order as uBLAS's generic templates (so the same
// doubles), the back substitution runs column by column (below); tests/stiff
// checks them against the generic code on a matrix type these do not
// cover. Gone are the generic code's index arithmetic per element (an
// integer division per element of a unit lower triangle), its serial
// dependence through each row's sum, and the temporary matrix that adding
// the scaled identity builds at every step. While a solver has a structure
// record active (the sparse path, below), the factorization and the solves
// run over the nonzero entries only.
//
// Explicit specialisations must be seen before the templates are used:
// include this header before boost/numeric/odeint/stepper/rosenbrock4.hpp
// (engine/stiff.h does).
#ifndef RUNTIME_ENGINE_UBLAS_DENSE_H
#define RUNTIME_ENGINE_UBLAS_DENSE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/model_contract.h"
#include "engine/pair.h"

#include <boost/numeric/ublas/lu.hpp>
#include <boost/numeric/ublas/matrix.hpp>
#include <boost/numeric/ublas/vector.hpp>

namespace engine::ublas_dense {

using Matrix = boost::numeric::ublas::matrix<double>;
using Vector = boost::numeric::ublas::vector<double>;
using Permutation = boost::numeric::ublas::permutation_matrix<std::size_t>;
// What rosenbrock4 adds to its negated Jacobian: 1 / (gamma h) times I.
using ScaledIdentity = decltype(std::declval<double>() *
                                std::declval<const boost::numeric::ublas::identity_matrix<double>&>());

// lu_factorize: partial pivoting on the first largest magnitude of the
// column, the column below the pivot scaled by the pivot's reciprocal, the
// trailing block less the outer product; a zero pivot is reported (first
// one, 1-based) and its column left unscaled.
inline std::size_t Factorize(Matrix& m, Permutation& pm) {
  const std::size_t n1 = m.size1();
  const std::size_t n2 = m.size2();
  const std::size_t n = n1 < n2 ? n1 : n2;
  double* a = n1 * n2 > 0 ? &m.data()[0] : nullptr;
  std::size_t singular = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t p = i;
    double largest = 0.0;
    for (std::size_t k = i; k < n1; ++k) {
      const double u = std::fabs(a[k * n2 + i]);
      if (u > largest) {
        p = k;
        largest = u;
      }
    }
    if (a[p * n2 + i] != 0.0) {
      if (p != i) {
        pm(i) = p;
        for (std::size_t l = 0; l < n2; ++l) std::swap(a[p * n2 + l], a[i * n2 + l]);
      }
      const double inv = 1.0 / a[i * n2 + i];
      for (std::size_t k = i + 1; k < n1; ++k) a[k * n2 + i] *= inv;
    } else if (singular == 0) {
      singular = i + 1;
    }
    for (std::size_t k = i + 1; k < n1; ++k) {
      const double f = a[k * n2 + i];
      double* row = a + k * n2;
      const double* pivotRow = a + i * n2;
      for (std::size_t l = i + 1; l < n2; ++l) row[l] -= f * pivotRow[l];
    }
  }
  return singular;
}

// Systems up to this size take the back substitution's reciprocals from a
// stack array.
constexpr std::size_t kMaxDiagonal = 64;

// lu_substitute: forward substitution with the unit lower triangle (entry
// i less L(i, j) e(j) for j = 0, 1, ..., i - 1 in that order: uBLAS's
// doubles, formed column by column so that the rows proceed side by side),
// then back substitution with the upper one, also column by column: entry
// j times the reciprocal of the diagonal, then taken off the entries above
// it. That subtracts in the opposite order of uBLAS's row-by-row sums and
// multiplies where uBLAS divides (other roundings of the same solution),
// and keeps one multiplication and one subtraction per row on the critical
// path instead of a division and the whole sum.
inline void Substitute(const Matrix& m, Vector& v) {
  const std::size_t n = m.size1();
  if (n == 0) return;
  const std::size_t n2 = m.size2();
  const double* a = &m.data()[0];
  double* e = &v[0];
  for (std::size_t j = 0; j < n; ++j) {
    const double ej = e[j];
    for (std::size_t i = j + 1; i < n; ++i) e[i] -= a[i * n2 + j] * ej;
  }
  // The diagonal's reciprocals first (independent divisions that overlap),
  // so that the critical path carries a multiplication per row.
  double inv[kMaxDiagonal];
  const bool reciprocals = n <= kMaxDiagonal;
  if (reciprocals)
    for (std::size_t j = 0; j < n; ++j) inv[j] = 1.0 / a[j * n2 + j];
  for (std::size_t j = n; j-- > 0;) {
    const double ej = reciprocals ? e[j] * inv[j] : e[j] / a[j * n2 + j];
    e[j] = ej;
    for (std::size_t i = 0; i < j; ++i) e[i] -= a[i * n2 + j] * ej;
  }
}

// ---- the sparse path ------------------------------------------------------
//
// The units' Jacobians are sparse (Harlow: 37 of 324 entries, a diagonal
// of lags and one row of the input shaft's balance), and so stay the
// factors of the iteration matrix. While a solver has made a structure
// record active on its thread (ActiveStructure, set for the span of one
// integration call), the factorization skips every update whose
// multiplier or pivot-row entry is zero, and records where the factors
// are nonzero; the solves that follow on the same matrix then run over
// those entries alone. The skipped operations subtract a zero, so every
// value is the one the dense routines give (only a zero's sign may
// differ); wherever something is not finite (an input, an overflow on the
// way, a zero pivot) the dense routines run instead, from a copy of the
// input, so undefined values spread exactly as they do there.
struct FactorStructure {
  static constexpr std::size_t kMax = 64;  // a row's columns in one mask
  const double* factors = nullptr;         // the factorized storage described; null: none
  std::size_t n = 0;
  // Row i's columns that may be nonzero (a superset of the nonzero ones):
  // below the diagonal (the unit lower factor) and above it.
  std::uint64_t lower[kMax];
  std::uint64_t upper[kMax];
  // The rows with entries below the diagonal (ascending) and above it
  // (descending), and their counts.
  unsigned char lowerRows[kMax];
  unsigned char upperRows[kMax];
  std::size_t lowerCount = 0;
  std::size_t upperCount = 0;
  double inv[kMax];           // the diagonal's reciprocals
  double saved[kMax * kMax];  // the input, for the dense routine
  std::size_t savedPivots[kMax];
  // What the solver knows of the matrices it factorizes: row i nonzero
  // only in the columns of pattern[i], for matrices of order patternOrder
  // (0: nothing known, the rows are scanned).
  std::uint64_t pattern[kMax];
  std::size_t patternOrder = 0;
};

inline thread_local FactorStructure* activeStructure = nullptr;

// Makes `s` the thread's structure record while it lives.
class ActiveStructure {
 public:
  explicit ActiveStructure(FactorStructure* s) : previous_(activeStructure) {
    s->factors = nullptr;
    activeStructure = s;
  }
  ~ActiveStructure() { activeStructure = previous_; }
  ActiveStructure(const ActiveStructure&) = delete;
  ActiveStructure& operator=(const ActiveStructure&) = delete;

 private:
  FactorStructure* previous_;
};

// Whether every one of the doubles is finite (no branch per element).
inline bool AllFinite(const double* a, std::size_t count) {
  bool finite = true;
  for (std::size_t k = 0; k < count; ++k) finite &= IsFinite(a[k]);
  return finite;
}

// Each row's nonzero columns as a mask; false if an entry is not finite.
// Two entries at a time.
inline bool RowMasks(const double* a, std::size_t n, std::uint64_t* mask) {
  typedef long long Flags __attribute__((vector_size(16)));
  const Pair zero = Both(0.0);
  Flags special = {0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = a + i * n;
    std::uint64_t r = 0;
    std::size_t j = 0;
    for (; j + 1 < n; j += 2) {
      const Pair v = LoadPair(row + j);
      const Flags nonzero = v != zero;
      special |= (v - v) != zero;
      r |= static_cast<std::uint64_t>(nonzero[0] & 1) << j |
           static_cast<std::uint64_t>(nonzero[1] & 1) << (j + 1);
    }
    if (j < n) {
      r |= static_cast<std::uint64_t>(row[j] != 0.0) << j;
      special[0] |= !IsFinite(row[j]);
    }
    mask[i] = r;
  }
  return (special[0] | special[1]) == 0;
}

inline int LowestBit(std::uint64_t m) { return __builtin_ctzll(m); }
inline int HighestBit(std::uint64_t m) { return 63 - __builtin_clzll(m); }

// Whether the entries of the n x n matrix a inside the row masks are finite.
inline bool MaskedFinite(const double* a, std::size_t n, const std::uint64_t* mask) {
  bool finite = true;
  for (std::size_t i = 0; i < n; ++i)
    for (std::uint64_t c = mask[i]; c != 0; c &= c - 1) finite &= IsFinite(a[i * n + LowestBit(c)]);
  return finite;
}

// The matrix and the row exchanges as FactorizeSparse received them.
inline bool GiveBackInput(double* a, std::size_t n, Permutation& pm, const FactorStructure& s) {
  std::memcpy(a, s.saved, n * n * sizeof(double));
  for (std::size_t k = 0; k < n; ++k) pm(k) = s.savedPivots[k];
  return false;
}

// Factorize's operations less those that subtract a zero, over the rows'
// column masks (an update of row k by pivot row i adds the pivot row's
// columns to row k's); false (and the matrix as it came) where the dense
// routine must run instead.
inline bool FactorizeSparse(Matrix& m, Permutation& pm, FactorStructure& s) {
  const std::size_t n = m.size1();
  if (n == 0 || n != m.size2() || n > FactorStructure::kMax) return false;
  double* a = &m.data()[0];
  std::memcpy(s.saved, a, n * n * sizeof(double));
  for (std::size_t k = 0; k < n; ++k) s.savedPivots[k] = pm(k);
  std::uint64_t* mask = s.lower;  // whole rows while factorizing
  if (s.patternOrder == n) {
    for (std::size_t i = 0; i < n; ++i) mask[i] = s.pattern[i];
    if (!MaskedFinite(a, n, mask)) return false;
  } else if (!RowMasks(a, n, mask)) {
    return false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    std::size_t p = i;
    double largest = 0.0;
    for (std::size_t k = i; k < n; ++k) {
      if ((mask[k] & bit) == 0) continue;
      const double u = std::fabs(a[k * n + i]);
      if (u > largest) {
        p = k;
        largest = u;
      }
    }
    if (largest == 0.0) return GiveBackInput(a, n, pm, s);  // singular: the dense routine reports it
    if (p != i) {
      pm(i) = p;
      for (std::size_t l = 0; l < n; ++l) std::swap(a[p * n + l], a[i * n + l]);
      std::swap(mask[p], mask[i]);
    }
    const double inv = 1.0 / a[i * n + i];
    const double* pivotRow = a + i * n;
    const std::uint64_t above = mask[i] & ~((bit << 1) - 1);  // the pivot row right of i
    for (std::size_t k = i + 1; k < n; ++k) {
      if ((mask[k] & bit) == 0) continue;
      double* row = a + k * n;
      const double f = row[i] *= inv;
      if (f == 0.0) continue;
      for (std::uint64_t c = above; c != 0; c &= c - 1) {
        const int l = LowestBit(c);
        row[l] -= f * pivotRow[l];
      }
      mask[k] |= above;
    }
  }
  // Only entries inside the masks were changed; the others are the input's
  // finite ones.
  if (!MaskedFinite(a, n, mask)) return GiveBackInput(a, n, pm, s);
  s.lowerCount = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    s.upper[i] = mask[i] & ~((bit << 1) - 1);
    s.lower[i] = mask[i] & (bit - 1);
    s.inv[i] = 1.0 / a[i * n + i];
    if (s.lower[i] != 0) s.lowerRows[s.lowerCount++] = static_cast<unsigned char>(i);
  }
  s.upperCount = 0;
  for (std::size_t i = n; i-- > 0;)
    if (s.upper[i] != 0) s.upperRows[s.upperCount++] = static_cast<unsigned char>(i);
  s.factors = a;
  s.n = n;
  return true;
}

// Substitute row by row over the recorded entries: row i less L(i, j) e(j)
// for its columns j in ascending order, then, from the last row up, less
// U(i, j) e(j) in descending order and times the diagonal's reciprocal:
// each entry gets Substitute's subtractions in Substitute's order. Rows
// without entries above the diagonal need nothing but their reciprocal and
// take it first (no row above reads one before it is final). False (and v
// as it came) where the result is not finite, for the dense routine to
// repeat.
inline bool SubstituteSparse(const Matrix& m, Vector& v, const FactorStructure& s) {
  const std::size_t n = s.n;
  const double* a = &m.data()[0];
  double* e = &v[0];
  double saved[FactorStructure::kMax];
  for (std::size_t j = 0; j < n; ++j) saved[j] = e[j];
  for (std::size_t r = 0; r < s.lowerCount; ++r) {
    const std::size_t i = s.lowerRows[r];
    double ei = e[i];
    for (std::uint64_t c = s.lower[i]; c != 0; c &= c - 1) {
      const int j = LowestBit(c);
      ei -= a[i * n + j] * e[j];
    }
    e[i] = ei;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (s.upper[i] == 0) e[i] *= s.inv[i];
  for (std::size_t r = 0; r < s.upperCount; ++r) {
    const std::size_t i = s.upperRows[r];
    double ei = e[i];
    for (std::uint64_t c = s.upper[i]; c != 0; c &= ~(std::uint64_t{1} << HighestBit(c))) {
      const int j = HighestBit(c);
      ei -= a[i * n + j] * e[j];
    }
    e[i] = ei * s.inv[i];
  }
  if (AllFinite(e, n)) return true;
  for (std::size_t j = 0; j < n; ++j) e[j] = saved[j];
  return false;
}

inline std::size_t FactorizeActive(Matrix& m, Permutation& pm) {
  FactorStructure* s = activeStructure;
  if (s != nullptr) {
    s->factors = nullptr;
    if (FactorizeSparse(m, pm, *s)) return 0;
  }
  return Factorize(m, pm);
}

inline void SubstituteActive(const Matrix& m, Vector& v) {
  const FactorStructure* s = activeStructure;
  if (s != nullptr && m.size1() > 0 && s->factors == &m.data()[0] && s->n == m.size1() &&
      s->n == v.size() && SubstituteSparse(m, v, *s))
    return;
  Substitute(m, v);
}

}  // namespace engine::ublas_dense

namespace boost::numeric::ublas {

template <>
inline engine::ublas_dense::Matrix::size_type
lu_factorize<engine::ublas_dense::Matrix, engine::ublas_dense::Permutation>(
    engine::ublas_dense::Matrix& m, engine::ublas_dense::Permutation& pm) {
  return engine::ublas_dense::FactorizeActive(m, pm);
}

template <>
inline void lu_substitute<engine::ublas_dense::Matrix, engine::ublas_dense::Vector>(
    const engine::ublas_dense::Matrix& m, vector_expression<engine::ublas_dense::Vector>& e) {
  engine::ublas_dense::SubstituteActive(m, e());
}

// m += s * I in place: m(i, j) + s * I(i, j), that is m(i, j) + s * 0 off
// the diagonal (the sum that turns -0 into +0, and everything undefined
// when s is not finite) and m(i, i) + s * 1 on it.
template <>
template <>
inline engine::ublas_dense::Matrix& engine::ublas_dense::Matrix::operator+=
    <engine::ublas_dense::ScaledIdentity>(
        const matrix_expression<engine::ublas_dense::ScaledIdentity>& ae) {
  const size_type n1 = size1();
  const size_type n2 = size2();
  if (n1 == 0 || n2 == 0) return *this;
  const double off = ae()(0, n2 > 1 ? 1 : 0);
  const double on = ae()(0, 0);
  double* a = &data()[0];
  for (size_type i = 0; i < n1; ++i) {
    double* row = a + i * n2;
    const double diagonal = i < n2 ? row[i] : 0.0;
    for (size_type j = 0; j < n2; ++j) row[j] = row[j] + off;
    if (i < n2) row[i] = diagonal + on;
  }
  return *this;
}

}  // namespace boost::numeric::ublas

#endif
