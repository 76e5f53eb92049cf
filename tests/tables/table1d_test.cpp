// One-dimensional tables: validation, interval search, every smoothness and
// extrapolation code, steps, one-row tables and the table-ID conventions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "table_store_helpers.h"

namespace {

using tables::EvalTable1D;
using tables_test::Bits;
using tables_test::Curve;
using tables_test::IsErrorValue;
using tables_test::OwnedStore;
using tables_test::Table;

const double kNan = std::numeric_limits<double>::quiet_NaN();

// One evaluation on column 2. Arrays of these are written as {id, u, order, expected}, and id is
// the 1-based position of the table in the test's OwnedStore, so inserting a table renumbers the
// cases after it.
struct Case {
  int64_t id;
  double u;
  int64_t order;
  double expected;  // NaN: the error value
};

// A NaN in expected selects the IsErrorValue check, because EXPECT_NEAR fails for a NaN whatever
// the tolerance. A tolerance of 0.0 asks for exact equality.
void ExpectCase(const tables::TableStore& store, const Case& c, double tolerance = 1e-13) {
  const double got = EvalTable1D(store, c.id, 2, c.u, c.order);
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(IsErrorValue(got)) << "id " << c.id << " u " << c.u << " order " << c.order
                                   << " got " << got << " bits " << std::hex << Bits(got);
  } else {
    EXPECT_NEAR(got, c.expected, tolerance) << "id " << c.id << " u " << c.u << " order " << c.order;
  }
}

// ---------------------------------------------------------------- validation

TEST(Table1D, ValidationOrderIdThenCodesThenDerivativeOrder) {
  // Slope 2 on [0, 1] and -2 on [1, 3]. At u = 0.5 the linear table gives 1 + 2 * 0.5 = 2, while
  // the constant one keeps the left ordinate 1.
  const std::vector<double> g{0, 1, 3};
  const std::vector<double> y{1, 3, -1};
  OwnedStore s({Curve(g, y, 0, 0),    // 1 valid, no extrapolation
                Curve(g, y, 2, 2),    // 2 bad smoothness
                Curve(g, y, -2, 2),   // 3 bad smoothness
                Curve(g, y, 0, -1),   // 4 bad extrapolation
                Curve(g, y, 0, 4),    // 5 bad extrapolation
                Curve(g, y, -1, 2),   // 6 constant segments
                Curve(g, y, 1, 2)});  // 7 continuous derivative
  // The cases fix the order of the checks. ID -1 with order 5 is an error, so the ID is tested
  // before the order; table 1 at u = 100 with order 2 gives 0.0, so the order is tested before the
  // range.
  const Case cases[] = {
      {0, 0.5, 0, kNan},  {8, 0.5, 0, kNan},  {-1, 0.5, 0, kNan}, {-1, 0.5, 5, kNan},
      {2, 0.5, 0, kNan},  {3, 0.5, 0, kNan},  {4, 0.5, 0, kNan},  {5, 0.5, 0, kNan},
      // bad codes win over an order the smoothness does not provide
      {2, 0.5, 7, kNan},  {5, 0.5, 7, kNan},
      // orders beyond the smoothness: 0.0, even outside a code-0 range
      {1, 0.5, 2, 0.0},   {1, 100.0, 2, 0.0}, {1, 0.5, 9, 0.0},
      {6, 0.5, 1, 0.0},   {6, 2.0, 3, 0.0},
      {7, 0.5, 4, 0.0},   {7, 2.0, 11, 0.0},
      // the same tables answer normally
      {1, 0.5, 0, 2.0},   {6, 0.5, 0, 1.0},
  };
  for (const Case& c : cases) ExpectCase(s.get(), c);
}

TEST(Table1D, InvalidColumnGivesErrorValue) {
  // Columns count from 1 and column 1 holds the abscissas. This table has two columns, so 3 lies
  // past the end and 0 before the start, while 2 must still work.
  OwnedStore s({Curve({0, 1}, {0, 1}, 0, 2)});
  EXPECT_TRUE(IsErrorValue(EvalTable1D(s.get(), 1, 3, 0.5, 0)));
  EXPECT_TRUE(IsErrorValue(EvalTable1D(s.get(), 1, 0, 0.5, 0)));
  EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, 0.5, 0), 0.5, 1e-15);
}

// Twelve curves cover each pairing of smoothness and extrapolation code. The one-row table is
// added because it answers without using the argument, so NaN has to be caught before that
// shortcut.
TEST(Table1D, NanArgumentGivesErrorValueForEveryCode) {
  std::vector<Table> t;
  for (int64_t sm = -1; sm <= 1; ++sm)
    for (int64_t ex = 0; ex <= 3; ++ex) t.push_back(Curve({0, 1, 2, 4}, {1, 2, 0, 3}, sm, ex));
  t.push_back(Table{1, 2, 0, 2, {1.0, 5.0}});  // one row
  OwnedStore s(std::move(t));
  for (int64_t id = 1; id <= s.get().count; ++id) {
    EXPECT_TRUE(IsErrorValue(EvalTable1D(s.get(), id, 2, kNan, 0))) << "id " << id;
  }
}

// ------------------------------------------------------- the clutch curve

TEST(Table1D, ClutchCharacteristic) {
  // Between 0 and 0.2 the slope is -1 / 0.2 = -5, hence -0.5 at u = 0.1. Both end intervals are
  // flat, so linear extrapolation continues with slope 0 and looks like holding the end value.
  OwnedStore s({Curve({-1, -0.2, 0, 0.2, 1}, {1, 1, 0, -1, -1}, 0, 2)});
  const Case cases[] = {
      {1, 0.1, 0, -0.5}, {1, 0.1, 1, -5.0}, {1, -0.6, 0, 1.0}, {1, 5.0, 0, -1.0},
      {1, -3.0, 0, 1.0}, {1, -3.0, 1, 0.0}, {1, 5.0, 1, 0.0},
      // at an inner abscissa: the stored value, and the slope to its right
      {1, 0.0, 0, 0.0},  {1, 0.0, 1, -5.0}, {1, -0.2, 1, -5.0},
      {1, 0.1, 2, 0.0},
  };
  for (const Case& c : cases) ExpectCase(s.get(), c, 1e-14);
}

// ------------------------------------------------------------- linear

// g = 0, 1, 3 with y = 1, 3, -1: slope 2 on the first interval, -2 on the second.
TEST(Table1D, LinearEveryExtrapolationCode) {
  const std::vector<double> g{0, 1, 3};
  const std::vector<double> y{1, 3, -1};
  OwnedStore s({Curve(g, y, 0, 0), Curve(g, y, 0, 1), Curve(g, y, 0, 2), Curve(g, y, 0, 3)});
  // expected value / slope for codes 0, 1, 2, 3
  struct Row {
    double u;
    double value[4];
    double slope[4];
  };
  // The end abscissas 0 and 3 count as inside, so code 0 still answers there and code 1 still
  // reports the interval slope. Beyond them codes 2 and 3 agree for linear data: 1 + 2 * (-1) = -1
  // at u = -1, and -1 - 2 * 1 = -3 at u = 4.
  const Row rows[] = {
      {0.5, {2, 2, 2, 2}, {2, 2, 2, 2}},
      {0.0, {1, 1, 1, 1}, {2, 2, 2, 2}},
      {1.0, {3, 3, 3, 3}, {-2, -2, -2, -2}},
      {2.0, {1, 1, 1, 1}, {-2, -2, -2, -2}},
      {3.0, {-1, -1, -1, -1}, {-2, -2, -2, -2}},
      {-1.0, {kNan, 1, -1, -1}, {kNan, 0, 2, 2}},
      {4.0, {kNan, -1, -3, -3}, {kNan, 0, -2, -2}},
  };
  for (const Row& r : rows) {
    for (int64_t ex = 0; ex <= 3; ++ex) {
      ExpectCase(s.get(), {ex + 1, r.u, 0, r.value[ex]});
      ExpectCase(s.get(), {ex + 1, r.u, 1, r.slope[ex]});
    }
  }
}

TEST(Table1D, LinearValueIsWeightedSumOfEndOrdinates) {
  // t = (g2 - u) * d, value t*y1 + (1 - t)*y2, with d = 1/(g2 - g1).
  const double g1 = 0.3, g2 = 1.7, y1 = 2.9, y2 = -1.3, u = 0.77;
  // Exact equality holds only if the reference rounds like the evaluation: multiply by the
  // reciprocal width, then form the weighted sum. An equal formula such as y1 + slope * (u - g1)
  // may differ in the last bit.
  OwnedStore s({Curve({g1, g2}, {y1, y2}, 0, 2)});
  const double d = 1.0 / (g2 - g1);
  const double t = (g2 - u) * d;
  EXPECT_EQ(EvalTable1D(s.get(), 1, 2, u, 0), t * y1 + (1.0 - t) * y2);
  EXPECT_EQ(EvalTable1D(s.get(), 1, 2, u, 1), (y2 - y1) * d);
}

TEST(Table1D, IntervalSearchOnLongTable) {
  // A polyline through g_k = k^2 / 4 with y_k = (-1)^k * k: every interval has
  // its own slope, so a wrong interval shows in the result.
  std::vector<double> g, y;
  // Widths are (2k + 1) / 4 and ordinate steps are 2k + 1 in size, so the slopes alternate: -1 /
  // 0.25 = -4 for k = 0, 3 / 0.75 = 4 for k = 1. Being one interval off flips the sign of the
  // derivative; being two off keeps the slope but shifts the line, which the value check catches.
  for (int k = 0; k < 37; ++k) {
    g.push_back(k * k / 4.0);
    y.push_back((k % 2 == 0 ? 1.0 : -1.0) * k);
  }
  OwnedStore s({Curve(g, y, 0, 2)});
  for (int k = 0; k + 1 < 37; ++k) {
    const double slope = (y[k + 1] - y[k]) / (g[k + 1] - g[k]);
    const double u = g[k] + 0.25 * (g[k + 1] - g[k]);
    EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, u, 1), slope, 1e-12) << k;
    EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, u, 0), y[k] + 0.25 * (y[k + 1] - y[k]), 1e-12) << k;
    EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, g[k], 0), y[k], 1e-12) << k;
  }
}

TEST(Table1D, SecondOrdinateColumn) {
  // Values are stored row by row: (0, 10, 5), (1, 20, 7), (2, 0, 8). Column 2 at 0.5 is midway
  // between 10 and 20, column 3 midway between 5 and 7.
  Table t{3, 3, 0, 2, {0, 10, 5, 1, 20, 7, 2, 0, 8}};
  OwnedStore s({t});
  EXPECT_NEAR(EvalTable1D(s.get(), 1, 2, 0.5, 0), 15.0, 1e-13);
  EXPECT_NEAR(EvalTable1D(s.get(), 1, 3, 0.5, 0), 6.0, 1e-13);
  EXPECT_NEAR(EvalTable1D(s.get(), 1, 3, 1.5, 1), 1.0, 1e-13);
}

// ---------------------------------------------------- constant segments

TEST(Table1D, ConstantSegments) {
  const std::vector<double> g{0, 1, 3};
  const std::vector<double> y{1, 3, -1};
  OwnedStore s({Curve(g, y, -1, 0), Curve(g, y, -1, 1), Curve(g, y, -1, 2), Curve(g, y, -1, 3)});
  struct Row {
    double u;
    double value[4];
  };
  // Each row's ordinate holds from its own abscissa up to the next, so u = 1.0 already gives 3 and
  // u = 3.0 the last ordinate. With no slope to continue, codes 2 and 3 act like code 1.
  const Row rows[] = {
      {-1.0, {kNan, 1, 1, 1}}, {0.0, {1, 1, 1, 1}},   {0.5, {1, 1, 1, 1}},
      {1.0, {3, 3, 3, 3}},     {2.9, {3, 3, 3, 3}},   {3.0, {-1, -1, -1, -1}},
      {4.0, {kNan, -1, -1, -1}},
  };
  for (const Row& r : rows)
    for (int64_t ex = 0; ex <= 3; ++ex) ExpectCase(s.get(), {ex + 1, r.u, 0, r.value[ex]}, 0.0);
  ExpectCase(s.get(), {3, 0.5, 1, 0.0}, 0.0);
}

// ------------------------------------------------- steps and one row

TEST(Table1D, ZeroWidthIntervalIsAStep) {
  // A repeated abscissa has no finite secant, so it needs its own rule. At the step the later row
  // wins: table 3 gives 5 at u = 1, then 5.5 at 1.5. Beyond a step at either end the outermost
  // ordinate is held with zero derivatives.
  OwnedStore s({
      Curve({0, 1, 1}, {0, 1, 5}, 0, 2),     // 1 step at the end
      Curve({1, 1, 2}, {5, 1, 2}, 0, 2),     // 2 step at the start
      Curve({0, 1, 1, 2}, {0, 1, 5, 6}, 0, 2),  // 3 step inside
      Curve({0, 1, 1}, {0, 1, 5}, 1, 3),     // 4 step at the end, continuous derivative
      Curve({0, 1, 1}, {0, 1, 5}, -1, 2),    // 5 step at the end, constant segments
      Curve({0, 1, 1}, {0, 1, 5}, 0, 1),     // 6 step at the end, hold
  });
  const Case cases[] = {
      // the step rule wins over extrapolation: no straight-line continuation
      {1, 1.0, 0, 5.0}, {1, 3.0, 0, 5.0}, {1, 3.0, 1, 0.0}, {1, 0.5, 0, 0.5}, {1, 0.5, 1, 1.0},
      {2, 0.0, 0, 5.0}, {2, 0.0, 1, 0.0}, {2, 1.0, 0, 1.0}, {2, 1.5, 0, 1.5},
      {3, 0.5, 0, 0.5}, {3, 1.0, 0, 5.0}, {3, 1.5, 0, 5.5}, {3, 1.5, 1, 1.0},
      {4, 1.0, 0, 5.0}, {4, 3.0, 0, 5.0}, {4, 3.0, 1, 0.0}, {4, 3.0, 2, 0.0},
      {5, 3.0, 0, 5.0}, {6, 3.0, 0, 5.0},
  };
  for (const Case& c : cases) ExpectCase(s.get(), c);
}

TEST(Table1D, OneRowTable) {
  // The single abscissa 2.0 plays no part. Even code 0 returns the stored ordinate at u = -100,
  // since one row spans no range to be outside of.
  std::vector<Table> t;
  for (int64_t sm = -1; sm <= 1; ++sm)
    for (int64_t ex = 0; ex <= 3; ++ex) t.push_back(Table{1, 3, sm, ex, {2.0, 7.0, -4.0}});
  OwnedStore s(std::move(t));
  for (int64_t id = 1; id <= s.get().count; ++id) {
    for (double u : {-100.0, 2.0, 100.0}) {
      EXPECT_EQ(EvalTable1D(s.get(), id, 2, u, 0), 7.0) << id;
      EXPECT_EQ(EvalTable1D(s.get(), id, 3, u, 0), -4.0) << id;
      EXPECT_EQ(EvalTable1D(s.get(), id, 2, u, 1), 0.0) << id;
    }
  }
}

// ------------------------------------------------------- table IDs

TEST(TableId, TruncatesTowardZeroThrough32Bits) {
  struct IdCase {
    double v;
    int64_t id;
  };
  // The range is judged after truncation, so 2147483647.9 still fits in 32 bits. NaN, infinities
  // and values too large become 0, which no table uses because IDs start at 1.
  const IdCase cases[] = {
      {2.7, 2},  {2.0, 2},   {-0.5, 0},          {0.99, 0},  {1.0, 1},
      {-2.7, -2}, {101.0, 101}, {2147483647.9, 2147483647}, {-2147483648.9, -2147483648LL},
      {kNan, 0}, {1e10, 0},  {-1e10, 0},         {std::numeric_limits<double>::infinity(), 0},
  };
  for (const IdCase& c : cases) EXPECT_EQ(tables::TableId(c.v), c.id) << c.v;
}

TEST(TableId, ConvertedIdSelectsTable) {
  // The two tables give 0.5 and 15 at the same argument, so the result shows which one was picked.
  // -0.5 truncates to the unused ID 0, and 3 exceeds the table count.
  OwnedStore s({Curve({0, 1}, {0, 1}, 0, 2), Curve({0, 1}, {10, 20}, 0, 2)});
  EXPECT_NEAR(EvalTable1D(s.get(), tables::TableId(2.7), 2, 0.5, 0), 15.0, 1e-13);
  EXPECT_TRUE(IsErrorValue(EvalTable1D(s.get(), tables::TableId(-0.5), 2, 0.5, 0)));
  EXPECT_TRUE(IsErrorValue(EvalTable1D(s.get(), tables::TableId(3.0), 2, 0.5, 0)));
}

// The test is exact: 1e-9 is not accepted as zero. 2.7 fails here although TableId turns it into
// 2, so the two functions answer separate questions.
TEST(TableId, IntegerTest) {
  EXPECT_TRUE(tables::IsIntegerValued(2.0));
  EXPECT_TRUE(tables::IsIntegerValued(0.0));
  EXPECT_TRUE(tables::IsIntegerValued(-3.0));
  EXPECT_TRUE(tables::IsIntegerValued(101.0));
  EXPECT_FALSE(tables::IsIntegerValued(2.5));
  EXPECT_FALSE(tables::IsIntegerValued(-2.5));
  EXPECT_FALSE(tables::IsIntegerValued(2.7));
  EXPECT_FALSE(tables::IsIntegerValued(1e-9));
  EXPECT_FALSE(tables::IsIntegerValued(kNan));
}

}  // namespace
