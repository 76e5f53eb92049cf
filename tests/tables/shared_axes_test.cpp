// Shared-axis lookups against the general routines they stand in for: the
// same doubles bit for bit at grid points, inside cells and beyond both
// ends, and a refusal (usable false) for every table they cannot reproduce.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "table_store_helpers.h"
#include "tables/shared_axes.h"

namespace tables_test {
namespace {

// Serves only as a direction for std::nextafter, downwards when negated.
const double kInf = std::numeric_limits<double>::infinity();

// Arguments around every abscissa (on it, one ulp each side, halfway to the
// next) and far beyond both ends.
std::vector<double> Probes(const std::vector<double>& g) {
  // The grid must not be empty, since front() and back() are read below. It need not be strictly
  // increasing for the probes to be formed.
  std::vector<double> p;
  for (std::size_t k = 0; k < g.size(); ++k) {
    p.push_back(g[k]);
    p.push_back(std::nextafter(g[k], -kInf));
    p.push_back(std::nextafter(g[k], kInf));
    if (k + 1 < g.size()) p.push_back(0.5 * (g[k] + g[k + 1]));
    if (k + 1 < g.size()) p.push_back(g[k] + (g[k + 1] - g[k]) / 3.0);
  }
  const double span = g.back() - g.front();
  // The factors place points just outside and far outside the grid. For an axis from -1 to 9.5 the
  // span is 10.5, so -0.01 gives -1.105 and 1.01 gives 9.605.
  for (double f : {-100.0, -1.0, -0.01, 1.01, 2.0, 1e6}) p.push_back(g.front() + f * span);
  // Negative zero equals an abscissa of 0.0 as a value but has other bits, which can show up in
  // the sign of a result.
  p.push_back(-0.0);
  return p;
}

// The lengths 6 and 4 are repeated as template arguments of the map families below, so a changed
// axis needs those changed too.
const std::vector<double> kRowAxis = {-1.0, 0.0, 0.3, 1.7, 2.0, 9.5};
const std::vector<double> kColumnAxis = {-2.0, 0.1, 0.25, 4.0};

// The member number shifts the sine and scales the a * b term, so a lookup that mixed up two
// members would give visibly different values.
double Surface(int member, double a, double b) {
  return std::sin(0.7 * a + member) * 3.1 + 0.013 * b * b - 0.2 * member * a * b;
}

// Table IDs count from 1 in the order of the vector: member m of the surface becomes table m + 1.
OwnedStore FamilyStore(int members, int64_t extrapolation) {
  std::vector<Table> tables;
  for (int m = 0; m < members; ++m)
    tables.push_back(Map(kRowAxis, kColumnAxis, 0, extrapolation,
                         [m](double a, double b) { return Surface(m, a, b); }));
  return OwnedStore(tables);
}

TEST(SharedAxes, FamilyMatchesEvalTable2DBitForBit) {
  for (int64_t extrapolation : {2, 3}) {
    OwnedStore store = FamilyStore(5, extrapolation);
    // Members in an order other than their IDs.
    const int64_t ids[5] = {3, 1, 5, 2, 4};
    tables::LinearMapFamily<5, 6, 4> family;
    tables::BuildFamily(family, store.get(), ids);
    // Fatal, because comparing values from a refused family would say nothing about the lookup.
    ASSERT_TRUE(family.usable);
    for (double u1 : Probes(kRowAxis)) {
      for (double u2 : Probes(kColumnAxis)) {
        const tables::AxisPoint row = tables::Locate(family.rows, u1);
        const tables::AxisPoint column = tables::Locate(family.columns, u2);
        double expected[5];
        // Results follow the position in ids, not the table ID: expected[0] comes from table 3.
        for (int m = 0; m < 5; ++m) expected[m] = tables::EvalTable2D(store.get(), ids[m], u1, u2, 0, 0);
        // Every stretch of members, through the dispatching routine and
        // through both ways of going several members at a time.
        for (int first = 0; first < 5; ++first) {
          // All 15 stretches of five members are tried. Odd counts matter: 5 is two pairs and one
          // over, or one group of four and one over.
          for (int count = 1; first + count <= 5; ++count) {
            double out[3][5];
            tables::Evaluate(family, row, column, first, count, out[0]);
            tables::EvaluatePairs(family, row, column, first, count, out[1]);
            // Without AVX the third way is not run and out[2] stays uninitialised, so the
            // comparison must stop at two.
            const int ways = engine::kHaveAvx ? 3 : 2;
            if (ways == 3) tables::EvaluateQuads(family, row, column, first, count, out[2]);
            // Out starts at 0 for each stretch, hence the offset by first on the expected side.
            // Comparing bits also tells 0.0 from -0.0, which == would not.
            for (int w = 0; w < ways; ++w)
              for (int m = 0; m < count; ++m)
                ASSERT_EQ(Bits(out[w][m]), Bits(expected[first + m]))
                    << "way " << w << ", member " << first + m << " at (" << u1 << ", " << u2 << ")";
          }
        }
      }
    }
  }
}

// N must equal g.size(): SetAxis gets only a bare pointer, and FindInterval reads g[m] unchecked
// up to the count N.
template <int N>
void ExpectBisectionIntervals(const std::vector<double>& g) {
  tables::LinearAxis<N> axis;
  tables::SetAxis(axis, g.data(), 1);
  for (double x : Probes(g)) {
    const int64_t expected = tables::FindInterval([&](int64_t m) { return g[m]; }, N, x);
    EXPECT_EQ(tables::Locate(axis, x).k, expected) << "N = " << N << ", x = " << x;
  }
}

TEST(SharedAxes, LocateFindsTheIntervalOfTheBisection) {
  ExpectBisectionIntervals<6>(kRowAxis);
  // Two abscissas leave a single interval, which must serve every probe, including those far
  // outside.
  ExpectBisectionIntervals<2>({-1.0, 3.0});
  std::vector<double> twelve, twenty;
  // Both grids widen steadily: gaps of 1, 3, 5 up to 21 here, and from 0.1 to about 103 in the
  // next. An interval guessed from even spacing would be wrong.
  for (int k = 0; k < 12; ++k) twelve.push_back(k * k - 7.5);
  for (int k = 0; k < 20; ++k) twenty.push_back(0.1 * k * k * k - 3.0);
  ExpectBisectionIntervals<12>(twelve);
  ExpectBisectionIntervals<20>(twenty);
}

TEST(SharedAxes, CurveMatchesEvalTable1DBitForBit) {
  const std::vector<double> g = {-1.0, -0.2, 0.0, 0.2, 1.0};
  // Flat first and last segments, so extrapolation continues with slope zero; y2 has sloping ends
  // instead.
  const std::vector<double> y = {1.0, 1.0, 0.0, -1.0, -1.0};
  const std::vector<double> y2 = {0.3, -1.7, 2.5, 1.1e-3, 7.0};
  for (int64_t extrapolation : {2, 3}) {
    for (const auto& ordinates : {y, y2}) {
      OwnedStore store({Curve(g, ordinates, 0, extrapolation)});
      tables::LinearCurve<5> curve;
      tables::BuildCurve(curve, store.get(), 1);
      ASSERT_TRUE(curve.usable);
      for (double u : Probes(g)) {
        ASSERT_EQ(Bits(tables::Evaluate(curve, u)),
                  Bits(tables::EvalTable1D(store.get(), 1, 2, u, 0)))
            << "u = " << u;
      }
    }
  }
}

TEST(SharedAxes, RefusesWhatItCannotReproduce) {
  // The repeated 0.0 makes a jump from 2 to 3 in the ordinates, a segment of zero width; steady
  // differs from it only in that entry.
  const std::vector<double> g = {-1.0, 0.0, 0.0, 1.0, 2.0};
  const std::vector<double> steady = {-1.0, 0.0, 0.5, 1.0, 2.0};
  const std::vector<double> y = {1.0, 2.0, 3.0, 4.0, 5.0};
  // The position in this list, counted from 1, is the ID used in curveCases; inserting a curve
  // shifts the later ones.
  OwnedStore curves({Curve(steady, y, 0, 2), Curve(g, y, 0, 2), Curve(steady, y, 1, 2),
                     Curve(steady, y, 0, 1), Curve(steady, y, 0, 0), Curve(steady, y, -1, 2),
                     Curve({0.0, 1.0, 2.0, 3.0}, {1, 2, 3, 4}, 0, 2)});
  struct CurveCase {
    int64_t id;
    bool usable;
    const char* why;
  };
  const CurveCase curveCases[] = {
      {1, true, "linear, strictly increasing"},  {2, false, "a step in the curve"},
      {3, false, "continuous derivative"},       {4, false, "end values held"},
      {5, false, "no extrapolation"},            {6, false, "constant segments"},
      {7, false, "other row count"},             {0, false, "no table 0"},
      {8, false, "ID beyond the store"},
  };
  for (const CurveCase& c : curveCases) {
    // A new curve for each case, so that usable cannot be left over from the case before.
    tables::LinearCurve<5> curve;
    tables::BuildCurve(curve, curves.get(), c.id);
    EXPECT_EQ(curve.usable, c.usable) << c.why;
  }

  // One function fills all the maps, so a refusal can come only from the axes, the modes or the
  // ID.
  auto f = [](double a, double b) { return a + 2.0 * b; };
  std::vector<double> shiftedRows = kRowAxis;
  shiftedRows[2] = std::nextafter(shiftedRows[2], kInf);
  std::vector<double> negativeZero = kRowAxis;
  // The two zeros compare equal, so this map is refused only if the abscissas are compared by
  // their bits.
  negativeZero[1] = -0.0;
  std::vector<double> repeatedRow = kRowAxis;
  repeatedRow[3] = repeatedRow[2];
  OwnedStore maps({Map(kRowAxis, kColumnAxis, 0, 2, f), Map(kRowAxis, kColumnAxis, 0, 2, f),
                   Map(shiftedRows, kColumnAxis, 0, 2, f), Map(kRowAxis, {-2.0, 0.1, 0.3, 4.0}, 0, 2, f),
                   Map(kRowAxis, kColumnAxis, 1, 2, f), Map(kRowAxis, kColumnAxis, 0, 1, f),
                   Map(kRowAxis, kColumnAxis, 0, 0, f), Map(negativeZero, kColumnAxis, 0, 2, f),
                   Map(kRowAxis, {0.0, 1.0, 2.0}, 0, 2, f), Map(repeatedRow, kColumnAxis, 0, 2, f)});
  struct FamilyCase {
    int64_t second;
    bool usable;
    const char* why;
  };
  const FamilyCase familyCases[] = {
      {2, true, "the same axes"},
      {3, false, "row abscissas one ulp apart"},
      {4, false, "other column abscissas"},
      {5, false, "continuous derivative"},
      {6, false, "end values held"},
      {7, false, "no extrapolation"},
      {8, false, "a zero of the other sign"},
      {9, false, "other column count"},
      {10, false, "a repeated row abscissa"},
      {11, false, "ID beyond the store"},
      {-3, false, "negative ID"},
  };
  for (const FamilyCase& c : familyCases) {
    tables::LinearMapFamily<2, 6, 4> family;
    // Table 1 is acceptable by itself, as the first case shows, so each refusal is due to the
    // second member.
    const int64_t ids[2] = {1, c.second};
    tables::BuildFamily(family, maps.get(), ids);
    EXPECT_EQ(family.usable, c.usable) << c.why;
  }
  // A family whose members all repeat a row abscissa: the same axes, but
  // not strictly increasing.
  tables::LinearMapFamily<2, 6, 4> repeated;
  // Table 10 paired with table 1 already fails because the axes differ. Paired with itself the
  // axes agree, which leaves the repeated 0.3 as the only ground for refusal.
  const int64_t both[2] = {10, 10};
  tables::BuildFamily(repeated, maps.get(), both);
  EXPECT_FALSE(repeated.usable);
}

}  // namespace
}  // namespace tables_test
