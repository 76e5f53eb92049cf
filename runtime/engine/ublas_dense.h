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
// the scaled identity builds at every step.
//
// Explicit specialisations must be seen before the templates are used:
// include this header before boost/numeric/odeint/stepper/rosenbrock4.hpp
// (engine/stiff.h does).
#ifndef RUNTIME_ENGINE_UBLAS_DENSE_H
#define RUNTIME_ENGINE_UBLAS_DENSE_H

#include <cmath>
#include <cstddef>
#include <utility>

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

}  // namespace engine::ublas_dense

namespace boost::numeric::ublas {

template <>
inline engine::ublas_dense::Matrix::size_type
lu_factorize<engine::ublas_dense::Matrix, engine::ublas_dense::Permutation>(
    engine::ublas_dense::Matrix& m, engine::ublas_dense::Permutation& pm) {
  return engine::ublas_dense::Factorize(m, pm);
}

template <>
inline void lu_substitute<engine::ublas_dense::Matrix, engine::ublas_dense::Vector>(
    const engine::ublas_dense::Matrix& m, vector_expression<engine::ublas_dense::Vector>& e) {
  engine::ublas_dense::Substitute(m, e());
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
