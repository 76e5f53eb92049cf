// What the integrator relies on in every unit's derivative evaluation (see
// engine/model_contract.h): it writes nothing in the variable block outside
// the algebraic block, and its results (derivatives and the algebraic
// variables it writes) do not depend on the algebraic values it is handed. Checked bit for bit at initialized states with the
// states and inputs scattered far and wide.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/latch.h"
#include "engine/sequences.h"
#include "models/bexley/bexley_unit.h"
#include "models/harlow/harlow_unit.h"
#include "models/tilsen/tilsen_unit.h"

namespace {

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <class U>
void CheckContract(int cases) {
  constexpr int nS = U::nS;
  constexpr int nY = U::nY;
  const int algFirst = U::kAlgFirst - 1;  // block entries
  const int algLast = U::kAlgLast - 1;
  engine::ClearLatch();
  std::vector<double> x(U::nX, 0.0);
  std::vector<int64_t> e(5 * (U::nI > 0 ? U::nI : 1), 0);
  engine::SetDefaults<U>(x.data(), e.data());
  engine::InitializeModel<U>(x.data(), e.data());
  ASSERT_LE(engine::SimErrorLevel, 0) << engine::SimErrorMessage;
  const std::vector<double> start(x.begin() + 1, x.begin() + 1 + nY);

  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> spread(-1.0, 1.0);
  const double garbage[] = {std::numeric_limits<double>::quiet_NaN(), 1e300, -0.0, 12345.678};
  for (int n = 0; n < cases; ++n) {
    std::vector<double> y = start;
    // States and the entries after the algebraic block up to the held
    // variables (the inputs): scattered around their start values.
    for (int i = 0; i < nS; ++i) y[i] = start[i] * (1.0 + spread(rng)) + 100.0 * spread(rng);
    for (int i = algLast + 1; i < U::kDiscreteFirst - 1; ++i)
      y[i] = start[i] * (1.0 + spread(rng)) + 10.0 * spread(rng);
    std::vector<double> a = y;
    double da[nS];
    U::ComputeDerivatives(engine::Regions<U>::nV, 0.0, a.data(), da);
    for (int i = 0; i < nY; ++i) {
      if (i >= algFirst && i <= algLast) continue;
      ASSERT_TRUE(SameBits(a[i], y[i])) << "case " << n << ": entry x[" << i + 1
                                        << "] outside the algebraic block was written";
    }
    // The same evaluation handed other algebraic values: the left-over
    // ones of the first evaluation, or garbage.
    for (int g = -1; g < static_cast<int>(std::size(garbage)); ++g) {
      std::vector<double> b = g < 0 ? a : y;
      if (g >= 0)
        for (int i = algFirst; i <= algLast; ++i) b[i] = garbage[g];
      double db[nS];
      U::ComputeDerivatives(engine::Regions<U>::nV, 0.0, b.data(), db);
      for (int i = 0; i < nS; ++i)
        ASSERT_TRUE(SameBits(da[i], db[i])) << "case " << n << ", algebraic values " << g
                                            << ": derivative " << i << " differs";
      // Entries the evaluation writes come out the same; the others (outputs,
      // which ComputeOutputs forms) keep what they were handed.
      for (int i = 0; i < nY; ++i) {
        const bool same = SameBits(a[i], b[i]);
        const bool untouched =
            g >= 0 && i >= algFirst && i <= algLast && SameBits(b[i], garbage[g]) && SameBits(a[i], y[i]);
        ASSERT_TRUE(same || untouched) << "case " << n << ", algebraic values " << g << ": x["
                                       << i + 1 << "] differs";
      }
    }
  }
}

TEST(EvaluationContract, Harlow) { CheckContract<harlow::Unit>(2000); }
TEST(EvaluationContract, Bexley) { CheckContract<bexley::Unit>(2000); }
TEST(EvaluationContract, Tilsen) { CheckContract<tilsen::Unit>(500); }

}  // namespace
