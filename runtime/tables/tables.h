// Constant lookup tables of a unit and the three interpolation routines that
// generated equations call. Pure functions of constant data: no state, no
// allocation. Bad input gives a quiet NaN (tables) and nothing is reported;
// only InterpolateVector raises its two assertion messages through the
// engine's model message formatter.
#ifndef RUNTIME_TABLES_TABLES_H
#define RUNTIME_TABLES_TABLES_H

#include <cmath>
#include <cstdint>

namespace tables {

// One unit's table store: five parallel arrays indexed by table ID (entry 0
// unused, IDs run from 1 to count). Values are rows x columns doubles,
// row-major.
struct TableStore {
  int64_t count;
  const int64_t* rows;
  const int64_t* columns;
  const int64_t* smoothness;     // -1 constant segments, 0 linear, 1 C1 cubic
  const int64_t* extrapolation;  // 0 none (NaN), 1 hold, 2 linear, 3 end polynomial
  const double* const* values;
};

double EvalTable1D(const TableStore& store, int64_t id, int64_t column, double u, int64_t order);
double EvalTable2D(const TableStore& store, int64_t id, double u1, double u2, int64_t order1,
                   int64_t order2);
double InterpolateVector(const double* xa, const double* ya, int n, double x, int32_t startIndex);
// The interval search of InterpolateVector (n >= 2): the 1-based index i of
// the segment xa(i) .. xa(i + 1) that it interpolates on.
int VectorInterval(const double* xa, int n, double x, int32_t startIndex);

// Interval search by bisection over the abscissas g(0) ... g(n-1), n >= 2.
// Returns the largest k in 0 ... n-2 with g(k) <= x, or 0 when x < g(0).
// A NaN argument fails every "x < g" test and so ends in the last interval.
template <class G>
int64_t FindInterval(const G& g, int64_t n, double x) {
  if (x < g(0)) return 0;
  int64_t lo = 0;
  int64_t hi = n - 1;  // g(lo) <= x; the answer lies in lo ... hi-1
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (x < g(mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return lo;
}

// Table-ID conversion done at every use: truncation toward zero, through a
// 32-bit integer, widened to 64 bits.
inline int64_t TableId(double v) {
  const double truncated = v > 0.0 ? std::floor(v) : std::ceil(v);
  // NaN and values outside the 32-bit range give 0, which no table has.
  if (!(truncated >= -2147483648.0 && truncated <= 2147483647.0)) return 0;
  return static_cast<int64_t>(static_cast<int32_t>(truncated));
}
// The integer test of a table-ID variable: floor(v + 0.5) == v exactly.
bool IsIntegerValued(double v);

}  // namespace tables

#endif
