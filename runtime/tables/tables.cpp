// Table interpolation: 1-D curves, 2-D maps and short-vector interpolation.
//
// Every arithmetic expression below is written in the exact operand order of
// its defining formula; unit results depend on these roundings bit for bit,
// so do not "simplify" them. Nothing here allocates or keeps state.
#include "tables/tables.h"

#include <cmath>
#include <cstring>

#include "engine/latch.h"

namespace tables {
namespace {

constexpr uint64_t kQuietNanBits = 0x7FF8000000000000ULL;

double QuietNan() {
  double v;
  std::memcpy(&v, &kQuietNanBits, sizeof v);
  return v;
}

// Highest derivative order a smoothness code provides.
int64_t MaxOrder(int64_t smoothness) {
  return smoothness < 0 ? 0 : (smoothness == 0 ? 1 : 3);
}

bool ValidCodes(int64_t smoothness, int64_t extrapolation) {
  return smoothness >= -1 && smoothness <= 1 && extrapolation >= 0 && extrapolation <= 3;
}

// Linear segment k .. k+1 (and its straight continuation, or the held end
// values with extrapolation code 1).
template <class G, class Y>
double Linear(const G& g, const Y& y, int64_t n, int64_t k, double x, int64_t order,
              int64_t extrapolation) {
  if (extrapolation == 1) {
    if (x < g(0)) return order == 0 ? y(0) : 0.0;
    if (x > g(n - 1)) return order == 0 ? y(n - 1) : 0.0;
  }
  const double width = g(k + 1) - g(k);
  const double d = width == 0.0 ? 1.0 : 1.0 / width;
  if (order == 0) {
    const double t = (g(k + 1) - x) * d;
    return t * y(k) + (1.0 - t) * y(k + 1);
  }
  if (order == 1) return (y(k + 1) - y(k)) * d;
  return 0.0;
}

// Derivative at inner grid point k of the parabola through k-1, k, k+1.
template <class G, class Y>
double ThreePointSlope(const G& g, const Y& y, int64_t k) {
  const double hl = g(k) - g(k - 1);
  const double hr = g(k + 1) - g(k);
  return (hl * hl * y(k + 1) + (hr * hr - hl * hl) * y(k) - hr * hr * y(k - 1)) /
         (hl * hr * (hl + hr));
}

template <class G, class Y>
double Secant(const G& g, const Y& y, int64_t k) {
  return (y(k + 1) - y(k)) / (g(k + 1) - g(k));
}

// Continuous-derivative evaluation on interval k of a dimension with n >= 2
// grid points. `stepAware` (1-D tables) makes zero-width neighbour intervals
// count as absent; 2-D maps use the three-point slope unconditionally.
// Reads y only at k-1 ... k+2, clipped to the grid.
template <class G, class Y>
double Hermite(const G& g, const Y& y, int64_t n, int64_t k, double x, int64_t order,
               int64_t extrapolation, bool stepAware) {
  const bool hasLeft = k > 0 && !(stepAware && g(k) == g(k - 1));
  const bool hasRight = k + 2 <= n - 1 && !(stepAware && g(k + 2) == g(k + 1));
  if (!hasLeft && !hasRight) return Linear(g, y, n, k, x, order, extrapolation);

  const bool below = x < g(0);
  const bool above = x > g(n - 1);
  if (extrapolation == 1 && (below || above)) {
    if (order != 0) return 0.0;
    return below ? y(0) : y(n - 1);
  }
  if (extrapolation == 2 && (below || above)) {
    // k is the end interval here: 0 below the table, n-2 above it.
    const double slope = Secant(g, y, k);
    if (order == 1) return slope;
    if (order != 0) return 0.0;
    return below ? y(0) + slope * (x - g(0)) : y(n - 1) + slope * (x - g(n - 1));
  }

  if (extrapolation == 3 && k == 0 && hasRight) {
    // Quadratic through the first two points with the slope at the second.
    const double m2 = ThreePointSlope(g, y, 1);
    const double s = x - g(0);
    const double r = x - g(1);
    const double h = g(1) - g(0);
    const double y1 = y(0);
    const double y2 = y(1);
    switch (order) {
      case 0: return (r * r * y1 - (2.0 * r - s) * s * y2 + h * r * s * m2) / (h * h);
      case 1: return ((r + s) * h * m2 - 2.0 * r * (y2 - y1)) / (h * h);
      case 2: return 2.0 * (h * m2 + y1 - y2) / (h * h);
      default: return 0.0;
    }
  }
  if (extrapolation == 3 && k == n - 2 && hasLeft) {
    // Mirror image on the last interval, slope taken at the last-but-one point.
    const double m = ThreePointSlope(g, y, n - 2);
    const double s = x - g(n - 2);
    const double r = x - g(n - 1);
    const double h = g(n - 1) - g(n - 2);
    const double yn = y(n - 1);
    const double yn1 = y(n - 2);
    switch (order) {
      case 0: return (s * s * yn - (2.0 * s - r) * r * yn1 - h * r * s * m) / (h * h);
      case 1: return (2.0 * s * (yn - yn1) - (r + s) * h * m) / (h * h);
      case 2: return 2.0 * (yn - h * m - yn1) / (h * h);
      default: return 0.0;
    }
  }

  // End slopes: 0 when the end value is held, else the end interval's
  // secant; a zero-width neighbour (1-D) gives the current secant.
  double mi;
  if (k == 0) {
    mi = extrapolation == 1 ? 0.0 : Secant(g, y, k);
  } else if (!hasLeft) {
    mi = Secant(g, y, k);
  } else {
    mi = ThreePointSlope(g, y, k);
  }
  double mi1;
  if (k + 1 == n - 1) {
    mi1 = extrapolation == 1 ? 0.0 : Secant(g, y, k);
  } else if (!hasRight) {
    mi1 = Secant(g, y, k);
  } else {
    mi1 = ThreePointSlope(g, y, k + 1);
  }

  const double yi = y(k);
  const double yi1 = y(k + 1);
  const double s = x - g(k);
  const double r = x - g(k + 1);
  const double h = g(k + 1) - g(k);
  const double h3 = h * h * h;
  switch (order) {
    case 0: {
      const double r2 = r * r;
      const double s2 = s * s;
      return ((3.0 * s - r) * r2 * yi - (3.0 * r - s) * s2 * yi1 + h * r * s * (mi * r + mi1 * s)) /
             h3;
    }
    case 1:
      return (h * (r * (2.0 * s + r) * mi + s * (2.0 * r + s) * mi1) - 6.0 * r * s * (yi1 - yi)) /
             h3;
    case 2:
      return 2.0 * (h * ((2.0 * r + s) * mi + (2.0 * s + r) * mi1) - 3.0 * (r + s) * (yi1 - yi)) /
             h3;
    case 3: return 6.0 * (h * (mi + mi1) + 2.0 * (yi - yi1)) / h3;
    default: return 0.0;
  }
}

// One dimension of a linear or continuous-derivative table.
template <class G, class Y>
double EvalSmooth(const G& g, const Y& y, int64_t n, int64_t k, double x, int64_t order,
                  int64_t smoothness, int64_t extrapolation, bool stepAware) {
  if (smoothness == 0) return Linear(g, y, n, k, x, order, extrapolation);
  return Hermite(g, y, n, k, x, order, extrapolation, stepAware);
}

// One table of the store after the first two validation steps: an ID in
// 1 ... count, valid smoothness and extrapolation codes.
struct Table {
  int64_t smoothness;
  int64_t extrapolation;
  int64_t rows;
  int64_t columns;
  const double* values;
};

bool FindTable(const TableStore& store, int64_t id, Table& t) {
  if (id < 1 || id > store.count) return false;
  t.smoothness = store.smoothness[id];
  t.extrapolation = store.extrapolation[id];
  if (!ValidCodes(t.smoothness, t.extrapolation)) return false;
  t.rows = store.rows[id];
  t.columns = store.columns[id];
  t.values = store.values[id];
  return true;
}

template <class G>
bool OutsideRange(const G& g, int64_t n, int64_t k, double x) {
  return (k == 0 && x < g(0)) || (k == n - 2 && x > g(n - 1));
}

}  // namespace

double EvalTable1D(const TableStore& store, int64_t id, int64_t column, double u, int64_t order) {
  Table table;
  if (!FindTable(store, id, table)) return QuietNan();
  const int64_t smoothness = table.smoothness;
  const int64_t extrapolation = table.extrapolation;
  const int64_t n = table.rows;
  const int64_t m = table.columns;
  const double* v = table.values;
  if (v == nullptr || n < 1 || column < 2 || column > m || order < 0) return QuietNan();
  if (order > MaxOrder(smoothness)) return 0.0;
  if (std::isnan(u)) return QuietNan();

  const int64_t c = column - 1;
  if (n == 1) return order == 0 ? v[c] : 0.0;

  const auto g = [v, m](int64_t k) { return v[k * m]; };
  const auto y = [v, m, c](int64_t k) { return v[k * m + c]; };
  const int64_t k = FindInterval(g, n, u);
  if (extrapolation == 0 && OutsideRange(g, n, k, u)) return QuietNan();

  if (g(k) == g(k + 1)) {  // a step in the curve
    if (order != 0) return 0.0;
    return g(k) > u ? y(k) : y(k + 1);
  }
  if (smoothness < 0) return u >= g(k + 1) ? y(k + 1) : y(k);
  return EvalSmooth(g, y, n, k, u, order, smoothness, extrapolation, true);
}

double EvalTable2D(const TableStore& store, int64_t id, double u1, double u2, int64_t order1,
                   int64_t order2) {
  Table table;
  if (!FindTable(store, id, table)) return QuietNan();
  const int64_t smoothness = table.smoothness;
  const int64_t extrapolation = table.extrapolation;
  const int64_t rows = table.rows;
  const int64_t cols = table.columns;
  const double* v = table.values;
  if (v == nullptr || rows < 2 || cols < 2 || order1 < 0 || order2 < 0) return QuietNan();
  const int64_t maxOrder = MaxOrder(smoothness);
  if (order1 > maxOrder || order2 > maxOrder) return 0.0;
  if (std::isnan(u1) || std::isnan(u2)) return QuietNan();

  const int64_t p = rows - 1;  // row abscissas a(0) ... a(p-1)
  const int64_t q = cols - 1;  // column abscissas b(0) ... b(q-1)
  const auto a = [v, cols](int64_t k) { return v[(k + 1) * cols]; };
  const auto b = [v](int64_t k) { return v[k + 1]; };
  // Grid value at row point r, column point c.
  const auto grid = [v, cols](int64_t r, int64_t c) { return v[(r + 1) * cols + c + 1]; };

  int64_t i = p > 1 ? FindInterval(a, p, u1) : 0;
  int64_t j = q > 1 ? FindInterval(b, q, u2) : 0;
  if (extrapolation == 0 && ((p > 1 && OutsideRange(a, p, i, u1)) ||
                             (q > 1 && OutsideRange(b, q, j, u2)))) {
    return QuietNan();
  }

  // The value of a linear map (the case the units evaluate at every stage):
  // the bilinear form of the general path below, written out. Same
  // operations in the same order, so the results are identical bit for bit;
  // it only spares the general path's per-column dispatch.
  if (smoothness == 0 && order1 == 0 && order2 == 0 && extrapolation != 1 && p > 1 && q > 1) {
    const double wa = a(i + 1) - a(i);
    const double da = wa == 0.0 ? 1.0 : 1.0 / wa;
    const double ta = (a(i + 1) - u1) * da;
    const double w0 = ta * grid(i, j) + (1.0 - ta) * grid(i + 1, j);
    const double w1 = ta * grid(i, j + 1) + (1.0 - ta) * grid(i + 1, j + 1);
    const double wb = b(j + 1) - b(j);
    const double db = wb == 0.0 ? 1.0 : 1.0 / wb;
    const double tb = (b(j + 1) - u2) * db;
    return tb * w0 + (1.0 - tb) * w1;
  }

  if (smoothness < 0) {
    if (i + 1 < p && u1 > a(i + 1)) ++i;
    if (j + 1 < q && u2 > b(j + 1)) ++j;
    return grid(i, j);
  }

  // Pass 1: along u1 for each column the second pass needs.
  const int64_t first = smoothness == 1 ? (j > 0 ? j - 1 : 0) : j;
  const int64_t last = smoothness == 1 ? (j + 2 < q ? j + 2 : q - 1) : (j + 1 < q ? j + 1 : q - 1);
  double w[4];
  for (int64_t c = first; c <= last; ++c) {
    if (p == 1) {
      if (order1 != 0) return 0.0;
      w[c - first] = grid(0, c);
    } else {
      const auto column = [&grid, c](int64_t r) { return grid(r, c); };
      w[c - first] = EvalSmooth(a, column, p, i, u1, order1, smoothness, extrapolation, false);
    }
  }

  // Pass 2: along u2 over the intermediate values.
  if (q == 1) return order2 == 0 ? w[0] : 0.0;
  const auto wy = [&w, first](int64_t c) { return w[c - first]; };
  return EvalSmooth(b, wy, q, j, u2, order2, smoothness, extrapolation, false);
}

double InterpolateVector(const double* xa, const double* ya, int n, double x, int32_t startIndex) {
  if (n < 1) {
    engine::kModelMessageHelpers.formatMessage(
        "Modelica assertion (0 < nx) failed in `Modelica.Math.Vectors.'interpolate~iNew'`: The "
        "table vectors must have at least 1 entry.",
        0, nullptr);
    return 0.0;
  }
  if (n == 1) return ya[0];

  const int i = VectorInterval(xa, n, x, startIndex);
  const double x1 = xa[i - 1];
  const double x2 = xa[i];
  if (x1 >= x2) {
    engine::kModelMessageHelpers.formatMessage(
        "Modelica assertion (x1 < x2) failed in `Modelica.Math.Vectors.'interpolate~iNew'`: "
        "Abscissa table vector values must be increasing",
        0, nullptr);
    return 0.0;
  }
  const double y1 = ya[i - 1];
  const double y2 = ya[i];
  return y1 + (y2 - y1) * (x - x1) / (x2 - x1);
}

int VectorInterval(const double* xa, int n, double x, int32_t startIndex) {
  // 1-based index as in the search rule; xa(k) is xa[k - 1].
  int i = startIndex < 1 ? 1 : (startIndex > n - 1 ? n - 1 : startIndex);
  if (x >= xa[i - 1]) {
    while (i < n && x >= xa[i - 1]) ++i;
    --i;
  } else {
    while (i > 1 && xa[i - 1] > x) --i;
  }
  return i;
}

bool IsIntegerValued(double v) { return std::floor(v + 0.5) == v; }

}  // namespace tables
