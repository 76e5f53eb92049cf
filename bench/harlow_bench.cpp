// Cost of one Harlow derivative evaluation, and of the 10 s demo scenario
// with 1 ms communication steps: once through the exported interface of
// the built library (wall time), once through the same interface layer
// instantiated over a unit that counts its derivative evaluations.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/sequences.h"
#include "fmi/fmu_layer.h"
#include "harlow_scenario.h"
#include "harness/master.h"
#include "models/harlow/harlow_unit.h"

namespace {

// Three benchmarks are registered here. The first times single ComputeDerivatives calls on a
// hand-set state. The other two pass callables to the same RunScenario loop, one going through the
// function table from LoadUnit, the other through the fmu templates over CountingUnit.
// CountingUnit hides the base's static ComputeDerivatives, so calls are counted only where the
// layer is instantiated over the derived type. The counter is static and shared by all its
// instances, so it must be reset before a run.
struct CountingUnit : harlow::Unit {
  static inline long evaluations = 0;
  static void ComputeDerivatives(int n, double t, double* y, double* d) {
    ++evaluations;
    harlow::Unit::ComputeDerivatives(n, t, y, d);
  }
};

void BM_HarlowComputeDerivatives(benchmark::State& state) {
  std::vector<double> x(harlow::Unit::nX, 0.0);
  std::vector<int64_t> e(5 * harlow::Unit::nI, 0);
  engine::SetDefaults<harlow::Unit>(x.data(), e.data());
  engine::InitializeModel<harlow::Unit>(x.data(), e.data());
  if (engine::SimErrorLevel > 0) {
    state.SkipWithError("initialization failed");
    return;
  }
  // A mid-map operating point: 1900 rev/min, 120 N.m, third axis inside.
  namespace r = harlow::refs;
  // 1900 rev/min is about 198.97 rad/s here, while speedFiltered below takes the plain 1900. These
  // writes follow InitializeModel so that it cannot replace them.
  x[r::inputSpeed] = 1900.0 * 3.141592653589793 / 30.0;
  x[r::transmissionLoss_torqueFiltered] = 120.0;
  x[r::transmissionLoss_speedFiltered] = 1900.0;
  x[r::transmissionLoss_input2Filtered] = 1.2;
  x[r::transmissionLoss_input3Filtered] = 2e-5;
  // Relies on the clutch capacity references being consecutive from 1st to rev.
  for (unsigned k = r::clutch_1st_capacity; k <= r::clutch_rev_capacity; ++k) x[k] = 100.0;
  // A copy that leaves out x[0], so later writes to x would not reach the evaluation.
  std::vector<double> y(x.begin() + 1, x.begin() + 1 + harlow::Unit::nY);
  double d[harlow::Unit::nS];
  for (auto _ : state) {
    harlow::Unit::ComputeDerivatives(323, 0.0, y.data(), d);
    // Together these two keep the compiler from dropping an evaluation whose result is never read.
    benchmark::DoNotOptimize(d);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HarlowComputeDerivatives);

template <class SetReal, class DoStep>
bool RunScenario(SetReal setReal, DoStep doStep) {
  using namespace scenario;
  const double h = 0.001;
  // Adding 0.5 before the cast rounds to nearest, so a quotient just under 10000 still gives 10000
  // steps.
  const int steps = static_cast<int>(kDuration / h + 0.5);
  const unsigned vr[8] = {kCapacity1st, kCapacity1st + 1, kCapacity1st + 2, kCapacity1st + 3,
                          kRatioCommand, kInputTorque, kOutputSpeed, kCapacityRev};
  for (int i = 0; i < steps; ++i) {
    // Computed from i instead of summed, so rounding errors do not pile up over the steps.
    const double t = i * h;
    // The order must match vr. At t = 2.65 the first handover is half done, so 1st and 2nd both
    // get 200.
    const double v[8] = {Capacity(1, t), Capacity(2, t), Capacity(3, t), Capacity(4, t),
                         RatioCommand(t), InputTorque(t), OutputSpeed(t), 0.0};
    if (setReal(vr, 8, v) != fmi2OK) return false;
    if (doStep(t, h) != fmi2OK) return false;
  }
  return true;
}

void BM_HarlowDemo10sExported(benchmark::State& state) {
  // Loaded outside the timed loop, so the cost of loading is not measured.
  const harness::Api& api = harness::LoadUnit("Harlow");
  for (auto _ : state) {
    harness::Master m;
    fmi2Component c =
        api.Instantiate("bench", fmi2CoSimulation, harlow::Unit::kGuid, "", m.callbacks(), 0, 0);
    api.SetupExperiment(c, 0, 0, 0.0, 1, scenario::kDuration);
    // RunScenario never writes these two inputs, so they are set once, before initialization.
    const unsigned init[2] = {scenario::kLossInput3, scenario::kLossInput2};
    const double initv[2] = {3e-5, 1000.0};
    api.SetReal(c, init, 2, initv);
    api.EnterInitializationMode(c);
    api.ExitInitializationMode(c);
    const bool ok = RunScenario(
        [&](const unsigned* vr, size_t n, const double* v) { return api.SetReal(c, vr, n, v); },
        [&](double t, double h) { return api.DoStep(c, t, h, fmi2True); });
    // Freed before ok is tested, so a failed run releases its instance too, and while m, which
    // supplied the callbacks, still exists.
    api.FreeInstance(c);
    if (!ok) {
      state.SkipWithError("scenario failed");
      return;
    }
  }
}
BENCHMARK(BM_HarlowDemo10sExported)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HarlowDemo10sCounted(benchmark::State& state) {
  for (auto _ : state) {
    harness::Master m;
    // Reset before Instantiate, so the count also covers any evaluations made during
    // initialization.
    CountingUnit::evaluations = 0;
    auto* c = static_cast<fmu::ModelInstance*>(
        fmu::Instantiate<CountingUnit>("bench", fmi2CoSimulation, CountingUnit::kGuid,
                                       m.callbacks(), 0));
    fmu::SetupExperiment<CountingUnit>(c, 0, 0, 0.0, 1, scenario::kDuration);
    const unsigned init[2] = {scenario::kLossInput3, scenario::kLossInput2};
    const double initv[2] = {3e-5, 1000.0};
    fmu::SetReal<CountingUnit>(c, init, 2, initv);
    fmu::EnterInitializationMode<CountingUnit>(c);
    fmu::ExitInitializationMode<CountingUnit>(c);
    const bool ok = RunScenario(
        [&](const unsigned* vr, size_t n, const double* v) {
          return fmu::SetReal<CountingUnit>(c, vr, n, v);
        },
        [&](double t, double h) { return fmu::DoStep<CountingUnit>(c, t, h, fmi2True); });
    fmu::FreeInstance<CountingUnit>(c);
    if (!ok) {
      state.SkipWithError("scenario failed");
      return;
    }
    state.counters["derivative_evaluations"] = static_cast<double>(CountingUnit::evaluations);
  }
}
BENCHMARK(BM_HarlowDemo10sCounted)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
