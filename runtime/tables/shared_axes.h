// Linear lookups on fixed axes, for model code that evaluates many tables of
// one store at the same arguments. They repeat the arithmetic of the general
// routines (EvalTable1D, EvalTable2D) operation for operation, in the same
// order, so they give the same doubles bit for bit; what they save is the
// per-call work that does not depend on the table:
//
// - one interval search per axis and argument instead of one per table
//   (the same bisection on the same abscissas finds the same interval);
// - the factors d = 1 / (g(k+1) - g(k)) formed once when the tables are
//   loaded, with the general routine's expression, instead of per call;
// - the grids of a family of 2-D tables stored cell by cell, all members
//   side by side, so that one bilinear loop over the members vectorizes
//   without changing any member's operations.
//
// Build* checks that a table qualifies (valid ID, linear, linear or
// end-polynomial extrapolation, the expected dimensions, strictly
// increasing abscissas, a family's identical bit for bit) and leaves
// `usable` false otherwise.
// The caller uses these lookups only while `usable` holds, the table IDs in
// its variables are those the lookups were built from and no argument is
// NaN; in every other case it calls the general routine.
#ifndef RUNTIME_TABLES_SHARED_AXES_H
#define RUNTIME_TABLES_SHARED_AXES_H

#include <cstdint>
#include <cstring>

#include "engine/pair.h"
#include "tables/tables.h"

namespace tables {

// The abscissas of one axis and the factor of each interval.
template <int N>
struct LinearAxis {
  static_assert(N >= 2, "an axis needs at least one interval");
  double g[N];
  double d[N - 1];
};

// An argument placed on an axis: its interval k and the weights t of point
// k and 1 - t of point k + 1.
struct AxisPoint {
  int64_t k;
  double t;
  double t1;
};

template <int N>
void SetAxis(LinearAxis<N>& axis, const double* g, int64_t stride) {
  for (int k = 0; k < N; ++k) axis.g[k] = g[k * stride];
  for (int k = 0; k + 1 < N; ++k) {
    const double width = axis.g[k + 1] - axis.g[k];
    axis.d[k] = width == 0.0 ? 1.0 : 1.0 / width;
  }
}

template <int N>
bool SameAxis(const LinearAxis<N>& a, const LinearAxis<N>& b) {
  return std::memcmp(a.g, b.g, sizeof a.g) == 0;
}

template <int N>
bool StrictlyIncreasing(const LinearAxis<N>& axis) {
  for (int k = 0; k + 1 < N; ++k)
    if (!(axis.g[k] < axis.g[k + 1])) return false;
  return true;
}

// The interval of a non-NaN x on a strictly increasing axis: on a short
// axis the number of inner abscissas at or below x, counted without
// branches, which is the interval FindInterval's bisection finds (the
// largest k <= N-2 with g(k) <= x, or 0 below g(0)); on a long one the
// bisection itself.
template <int N>
AxisPoint Locate(const LinearAxis<N>& axis, double x) {
  int64_t k = 0;
  if constexpr (N <= 12) {
    for (int m = 1; m < N - 1; ++m) k += x >= axis.g[m] ? 1 : 0;
  } else {
    k = FindInterval([&axis](int64_t m) { return axis.g[m]; }, N, x);
  }
  const double t = (axis.g[k + 1] - x) * axis.d[k];
  return {k, t, 1.0 - t};
}

// Whether a table ID names a linear table whose end segments continue as
// straight lines, of the given size.
inline bool IsLinearTable(const TableStore& store, int64_t id, int64_t rows, int64_t columns) {
  if (id < 1 || id > store.count) return false;
  const int64_t extrapolation = store.extrapolation[id];
  return store.smoothness[id] == 0 && (extrapolation == 2 || extrapolation == 3) &&
         store.rows[id] == rows && store.columns[id] == columns && store.values[id] != nullptr;
}

// Column 2 of a 1-D table with N rows (the curve EvalTable1D evaluates for
// column 2, value only). The abscissas must increase strictly: the general
// routine's zero-width-interval rule then never applies.
template <int N>
struct LinearCurve {
  bool usable;
  LinearAxis<N> axis;
  double y[N];
};

template <int N>
void BuildCurve(LinearCurve<N>& curve, const TableStore& store, int64_t id) {
  curve.usable = false;
  if (id < 1 || id > store.count || store.columns[id] < 2 ||
      !IsLinearTable(store, id, N, store.columns[id])) {
    return;
  }
  const int64_t m = store.columns[id];
  const double* v = store.values[id];
  SetAxis(curve.axis, v, m);
  for (int k = 0; k < N; ++k) curve.y[k] = v[k * m + 1];
  curve.usable = StrictlyIncreasing(curve.axis);
}

// EvalTable1D(id, 2, u, 0) for a non-NaN u.
template <int N>
double Evaluate(const LinearCurve<N>& curve, double u) {
  const AxisPoint p = Locate(curve.axis, u);
  return p.t * curve.y[p.k] + p.t1 * curve.y[p.k + 1];
}

// kMembers 2-D tables of kRows row and kColumns column abscissas that share
// both axes; grid[r][c][m] is member m's value at (a_r, b_c).
template <int kMembers, int kRows, int kColumns>
struct LinearMapFamily {
  bool usable;
  LinearAxis<kRows> rows;
  LinearAxis<kColumns> columns;
  double grid[kRows][kColumns][kMembers];
};

template <int kMembers, int kRows, int kColumns>
void BuildFamily(LinearMapFamily<kMembers, kRows, kColumns>& family, const TableStore& store,
                 const int64_t* ids) {
  family.usable = false;
  constexpr int64_t stride = kColumns + 1;
  for (int m = 0; m < kMembers; ++m) {
    if (!IsLinearTable(store, ids[m], kRows + 1, kColumns + 1)) return;
    const double* v = store.values[ids[m]];
    LinearAxis<kRows> rows;
    LinearAxis<kColumns> columns;
    SetAxis(rows, v + stride, stride);
    SetAxis(columns, v + 1, 1);
    if (m == 0) {
      if (!StrictlyIncreasing(rows) || !StrictlyIncreasing(columns)) return;
      family.rows = rows;
      family.columns = columns;
    } else if (!SameAxis(rows, family.rows) || !SameAxis(columns, family.columns)) {
      return;
    }
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kColumns; ++c) family.grid[r][c][m] = v[(r + 1) * stride + c + 1];
  }
  family.usable = true;
}

// out[m - first] = EvalTable2D(ids[m], u1, u2, 0, 0) for the members m of
// first ... first + count - 1, with row and column the non-NaN arguments
// placed on the family's axes. Several members at a time, each with the
// general routine's operations.
template <int kMembers, int kRows, int kColumns>
void EvaluatePairs(const LinearMapFamily<kMembers, kRows, kColumns>& family, const AxisPoint& row,
                   const AxisPoint& column, int first, int count, double* out) {
  using engine::Both;
  using engine::LoadPair;
  const double* v00 = family.grid[row.k][column.k] + first;
  const double* v10 = family.grid[row.k + 1][column.k] + first;
  const double* v01 = family.grid[row.k][column.k + 1] + first;
  const double* v11 = family.grid[row.k + 1][column.k + 1] + first;
  const engine::Pair ta = Both(row.t);
  const engine::Pair ta1 = Both(row.t1);
  const engine::Pair tb = Both(column.t);
  const engine::Pair tb1 = Both(column.t1);
  int m = 0;
  for (; m + 2 <= count; m += 2) {
    const engine::Pair w0 = ta * LoadPair(v00 + m) + ta1 * LoadPair(v10 + m);
    const engine::Pair w1 = ta * LoadPair(v01 + m) + ta1 * LoadPair(v11 + m);
    engine::StorePair(out + m, tb * w0 + tb1 * w1);
  }
  for (; m < count; ++m) {
    const double w0 = row.t * v00[m] + row.t1 * v10[m];
    const double w1 = row.t * v01[m] + row.t1 * v11[m];
    out[m] = column.t * w0 + column.t1 * w1;
  }
}

// The same four members at a time, for processors with AVX.
template <int kMembers, int kRows, int kColumns>
__attribute__((target("avx"))) void EvaluateQuads(
    const LinearMapFamily<kMembers, kRows, kColumns>& family, const AxisPoint& row,
    const AxisPoint& column, int first, int count, double* out) {
  typedef double Quad __attribute__((vector_size(32)));
  const double* v00 = family.grid[row.k][column.k] + first;
  const double* v10 = family.grid[row.k + 1][column.k] + first;
  const double* v01 = family.grid[row.k][column.k + 1] + first;
  const double* v11 = family.grid[row.k + 1][column.k + 1] + first;
  const Quad ta = {row.t, row.t, row.t, row.t};
  const Quad ta1 = {row.t1, row.t1, row.t1, row.t1};
  const Quad tb = {column.t, column.t, column.t, column.t};
  const Quad tb1 = {column.t1, column.t1, column.t1, column.t1};
  int m = 0;
  for (; m + 4 <= count; m += 4) {
    Quad c00, c10, c01, c11;
    std::memcpy(&c00, v00 + m, sizeof c00);
    std::memcpy(&c10, v10 + m, sizeof c10);
    std::memcpy(&c01, v01 + m, sizeof c01);
    std::memcpy(&c11, v11 + m, sizeof c11);
    const Quad w0 = ta * c00 + ta1 * c10;
    const Quad w1 = ta * c01 + ta1 * c11;
    const Quad r = tb * w0 + tb1 * w1;
    std::memcpy(out + m, &r, sizeof r);
  }
  // The last few alone, here rather than in EvaluatePairs: a call from AVX
  // code into code for older processors costs more than they do.
  for (; m < count; ++m) {
    const double w0 = row.t * v00[m] + row.t1 * v10[m];
    const double w1 = row.t * v01[m] + row.t1 * v11[m];
    out[m] = column.t * w0 + column.t1 * w1;
  }
}

template <int kMembers, int kRows, int kColumns>
void Evaluate(const LinearMapFamily<kMembers, kRows, kColumns>& family, const AxisPoint& row,
              const AxisPoint& column, int first, int count, double* out) {
  if (engine::kHaveAvx) {
    EvaluateQuads(family, row, column, first, count, out);
  } else {
    EvaluatePairs(family, row, column, first, count, out);
  }
}

// All members: out[m] for m = 0 ... kMembers - 1.
template <int kMembers, int kRows, int kColumns>
void Evaluate(const LinearMapFamily<kMembers, kRows, kColumns>& family, const AxisPoint& row,
              const AxisPoint& column, double* out) {
  Evaluate(family, row, column, 0, kMembers, out);
}

}  // namespace tables

#endif
