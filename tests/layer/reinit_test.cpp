// A tunable parameter written after initialization re-initializes the
// instance it was written to at that instance's next step, and no other
// instance, even one driven from the same thread.
#include <gtest/gtest.h>

#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "bexley_refs.h"
#include "fmi/fmu_layer.h"
#include "models/bexley/bexley_unit.h"

namespace {

// Bexley with every parameter tunable.
struct TunableBexley : bexley::Unit {
  static constexpr std::array<bool, 4> kTunable{true, true, true, true};
};
using U = TunableBexley;

void Logger(fmi2ComponentEnvironment, fmi2String, fmi2Status, fmi2String, fmi2String, ...) {}
void* Allocate(size_t n, size_t size) { return std::calloc(n, size); }
void Release(void* p) { std::free(p); }
const fmi2CallbackFunctions kCallbacks{Logger, Allocate, Release, nullptr, nullptr};

bool SameBits(const double* a, const double* b, int n) {
  return std::memcmp(a, b, sizeof(double) * static_cast<std::size_t>(n)) == 0;
}

struct Bexley {
  fmu::ModelInstance* c = nullptr;
  explicit Bexley(const char* name) {
    c = static_cast<fmu::ModelInstance*>(
        fmu::Instantiate<U>(name, fmi2CoSimulation, U::kGuid, &kCallbacks, fmi2False));
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(fmu::SetupExperiment<U>(c, fmi2False, 0.0, 0.0, fmi2False, 0.0), fmi2OK);
    EXPECT_EQ(fmu::EnterInitializationMode<U>(c), fmi2OK);
    EXPECT_EQ(fmu::ExitInitializationMode<U>(c), fmi2OK);
  }
  ~Bexley() { fmu::FreeInstance<U>(c); }
  Bexley(const Bexley&) = delete;
  Bexley& operator=(const Bexley&) = delete;

  // One step with inputs that change from step to step, so that a reset
  // of the input-derivative history shows in the results.
  void Step(int k) {
    const double t = 1e-3 * k;
    const fmi2ValueReference vr[2] = {bexley::refs::pumpSpeed, bexley::refs::turbineSpeed};
    const double u[2] = {100.0 + 30.0 * k + 2.0 * k * k, 50.0 + 10.0 * k};
    ASSERT_EQ(fmu::SetReal<U>(c, vr, 2, u), fmi2OK);
    ASSERT_EQ(fmu::DoStep<U>(c, t, 1e-3, fmi2True), fmi2OK);
  }
  void SetParameter(fmi2ValueReference vr, double v) {
    ASSERT_EQ(fmu::SetReal<U>(c, &vr, 1, &v), fmi2OK);
  }
};

TEST(ReinitPending, OnlyTheWrittenInstanceReinitializes) {
  engine::ClearLatch();
  Bexley written("written"), other("other"), untouched("untouched");
  for (int k = 0; k < 3; ++k) {
    written.Step(k);
    other.Step(k);
    untouched.Step(k);
  }
  written.SetParameter(bexley::refs::turbineCoupling_d, 900.0);
  EXPECT_TRUE(written.c->reinitPending);
  EXPECT_FALSE(other.c->reinitPending);
  // The other instance steps first, on the same thread: it must go on
  // exactly like the one nobody touched.
  for (int k = 3; k < 8; ++k) {
    other.Step(k);
    untouched.Step(k);
    EXPECT_TRUE(SameBits(other.c->realVector, untouched.c->realVector, U::nX)) << "step " << k;
  }
  EXPECT_TRUE(written.c->reinitPending);
  written.Step(3);
  EXPECT_FALSE(written.c->reinitPending);
}

// A snapshot neither holds nor clears the flag.
TEST(ReinitPending, StateImageLeavesItOut) {
  engine::ClearLatch();
  Bexley run("run");
  run.Step(0);
  fmi2FMUstate s = nullptr;
  ASSERT_EQ(fmu::GetFMUstate<U>(run.c, &s), fmi2OK);
  run.SetParameter(bexley::refs::pumpCoupling_d, 800.0);
  ASSERT_EQ(fmu::SetFMUstate<U>(run.c, s), fmi2OK);
  EXPECT_TRUE(run.c->reinitPending);
  ASSERT_EQ(fmu::FreeFMUstate<U>(run.c, &s), fmi2OK);
}

}  // namespace
