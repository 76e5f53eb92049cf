// Constant lookup tables of a unit and the three interpolation routines that
// generated equations call. Pure functions of constant data: no state, no
// allocation. Bad input gives a quiet NaN (tables) and nothing is reported;
// only InterpolateVector raises its two assertion messages through the
// engine's model message formatter.
#ifndef RUNTIME_TABLES_TABLES_H
#define RUNTIME_TABLES_TABLES_H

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

// Table-ID conversion done at every use: truncation toward zero, through a
// 32-bit integer, widened to 64 bits.
int64_t TableId(double v);
// The integer test of a table-ID variable: floor(v + 0.5) == v exactly.
bool IsIntegerValued(double v);

}  // namespace tables

#endif
