// Builds a TableStore from owned table records for the table tests.
#ifndef TESTS_TABLES_TABLE_STORE_HELPERS_H
#define TESTS_TABLES_TABLE_STORE_HELPERS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "tables/tables.h"

namespace tables_test {

struct Table {
  int64_t rows;
  int64_t columns;
  int64_t smoothness;
  int64_t extrapolation;
  std::vector<double> values;  // row-major
};

// Owns the tables and the five parallel arrays (entry 0 unused).
class OwnedStore {
 public:
  explicit OwnedStore(std::vector<Table> tables) : tables_(std::move(tables)) {
    rows_.push_back(0);
    columns_.push_back(0);
    smoothness_.push_back(0);
    extrapolation_.push_back(0);
    values_.push_back(nullptr);
    for (const Table& t : tables_) {
      rows_.push_back(t.rows);
      columns_.push_back(t.columns);
      smoothness_.push_back(t.smoothness);
      extrapolation_.push_back(t.extrapolation);
      values_.push_back(t.values.data());
    }
    store_ = tables::TableStore{static_cast<int64_t>(tables_.size()), rows_.data(), columns_.data(),
                                smoothness_.data(), extrapolation_.data(), values_.data()};
  }
  OwnedStore(const OwnedStore&) = delete;
  OwnedStore& operator=(const OwnedStore&) = delete;

  const tables::TableStore& get() const { return store_; }

 private:
  std::vector<Table> tables_;
  std::vector<int64_t> rows_, columns_, smoothness_, extrapolation_;
  std::vector<const double*> values_;
  tables::TableStore store_{};
};

inline uint64_t Bits(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

constexpr uint64_t kQuietNanBits = 0x7FF8000000000000ULL;

// The routines' error value: the quiet NaN with exactly this bit pattern.
inline bool IsErrorValue(double v) { return Bits(v) == kQuietNanBits; }

// 1-D table of one ordinate column from abscissas g and ordinates y.
inline Table Curve(const std::vector<double>& g, const std::vector<double>& y, int64_t smoothness,
                   int64_t extrapolation) {
  Table t{static_cast<int64_t>(g.size()), 2, smoothness, extrapolation, {}};
  for (std::size_t k = 0; k < g.size(); ++k) {
    t.values.push_back(g[k]);
    t.values.push_back(y[k]);
  }
  return t;
}

// 2-D map over row abscissas a and column abscissas b with values f(a, b).
template <class F>
Table Map(const std::vector<double>& a, const std::vector<double>& b, int64_t smoothness,
          int64_t extrapolation, F f) {
  const int64_t cols = static_cast<int64_t>(b.size()) + 1;
  Table t{static_cast<int64_t>(a.size()) + 1, cols, smoothness, extrapolation, {}};
  t.values.push_back(0.0);
  for (double bj : b) t.values.push_back(bj);
  for (double ai : a) {
    t.values.push_back(ai);
    for (double bj : b) t.values.push_back(f(ai, bj));
  }
  return t;
}

}  // namespace tables_test

#endif
