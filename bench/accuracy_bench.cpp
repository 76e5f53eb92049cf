// Cost and accuracy of the integrator tolerance on the demo scenarios.
//
//   accuracy_bench <scenario directory> [tolerance ...]
//
// Runs the Harlow demo (scenarios/harlow_upshifts.json) and the Bexley
// run-up (scenarios/bexley_runup.json) through the interface layer, over
// units that count their derivative evaluations and trial steps, at 0.001
// (what every master got before the tolerance became configurable), at the
// unit's default and at any tolerance given on the command line. Each run is
// compared with a reference run of the same scenario at tolerance 1e-10: the
// rms and the largest deviation of every output over all communication
// points. One table per scenario, costs also as ratios to the run at 0.001.
#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fmi/fmu_layer.h"
#include "harness/master.h"
#include "bench/scenario_file.h"
#include "models/bexley/bexley_unit.h"
#include "models/harlow/harlow_unit.h"

namespace {

// A unit that counts what the integrator does with it.
template <class Base>
struct Counting : Base {
  static inline long evaluations = 0;
  static inline long accepted = 0;
  static inline long rejected = 0;
  static void ComputeDerivatives(int n, double t, double* y, double* d) {
    ++evaluations;
    Base::ComputeDerivatives(n, t, y, d);
  }
  static void CountStep(bool ok) { ++(ok ? accepted : rejected); }
  static void Reset() { evaluations = accepted = rejected = 0; }
};

template <class U>
std::vector<std::pair<std::string, unsigned>> Outputs() {
  std::vector<std::pair<std::string, unsigned>> out;
  const fmu::VarList list = U::Variables();
  for (int k = 0; k < list.count; ++k)
    if (list.data[k].type == fmu::VarType::Real && list.data[k].causality == fmu::Causality::Output)
      out.emplace_back(list.data[k].name, list.data[k].vr);
  return out;
}

using scenario_file::Input;
using scenario_file::Scenario;

struct Run {
  bool ok = false;
  long evaluations = 0, accepted = 0, rejected = 0;
  double seconds = 0.0;
  std::vector<std::vector<double>> outputs;  // per communication point, per output
};

template <class U>
Run Simulate(const Scenario& s, double tolerance) {
  using C = Counting<U>;
  const auto outs = Outputs<U>();
  Run r;
  harness::Master master;
  C::Reset();
  const auto t0 = std::chrono::steady_clock::now();
  auto* c = static_cast<fmu::ModelInstance*>(
      fmu::Instantiate<C>("bench", fmi2CoSimulation, C::kGuid, master.callbacks(), 0));
  bool ok = fmu::SetupExperiment<C>(c, fmi2True, tolerance, s.startTime, fmi2False, 0.0) == fmi2OK;
  for (const auto& [vr, v] : s.starts) ok = ok && fmu::SetReal<C>(c, &vr, 1, &v) == fmi2OK;
  auto setInputs = [&](double t) {
    for (const Input& in : s.inputs) {
      const double v = in.At(t);
      ok = ok && fmu::SetReal<C>(c, &in.vr, 1, &v) == fmi2OK;
    }
  };
  setInputs(s.startTime);
  ok = ok && fmu::EnterInitializationMode<C>(c) == fmi2OK &&
       fmu::ExitInitializationMode<C>(c) == fmi2OK;
  const long n = std::lround((s.stopTime - s.startTime) / s.step);
  std::vector<double> row(outs.size());
  for (long i = 0; ok && i < n; ++i) {
    const double t = s.startTime + i * s.step;
    setInputs(t);
    ok = ok && fmu::DoStep<C>(c, t, s.step, fmi2True) == fmi2OK;
    for (std::size_t k = 0; ok && k < outs.size(); ++k)
      ok = fmu::GetReal<C>(c, &outs[k].second, 1, &row[k]) == fmi2OK;
    r.outputs.push_back(row);
  }
  fmu::FreeInstance<C>(c);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.ok = ok;
  r.evaluations = C::evaluations;
  r.accepted = C::accepted;
  r.rejected = C::rejected;
  return r;
}

template <class U>
void Table(const std::string& dir, const char* name, const std::vector<double>& extra) {
  const Scenario s = scenario_file::Load(dir, name, U::Variables());
  const auto outs = Outputs<U>();
  std::vector<double> tolerances = {1e-3, U::kDefaultExperiment.tolerance};
  for (double t : extra) tolerances.push_back(t);
  std::sort(tolerances.begin(), tolerances.end(), std::greater<double>());
  tolerances.erase(std::unique(tolerances.begin(), tolerances.end()), tolerances.end());
  const Run ref = Simulate<U>(s, 1e-10);
  std::printf("\n%s (%s, %g s in steps of %g s; reference at tolerance 1e-10: %ld evaluations, %.2f s)\n",
              name, U::kModelIdentifier, s.stopTime - s.startTime, s.step, ref.evaluations, ref.seconds);
  if (!ref.ok) {
    std::printf("  the reference run failed\n");
    return;
  }
  std::printf("| tolerance | evaluations | accepted | rejected | wall time (ms) | cost vs 0.001 |");
  for (const auto& o : outs) std::printf(" rms / max error of %s |", o.first.c_str());
  std::printf("\n|---|---|---|---|---|---|");
  for (std::size_t k = 0; k < outs.size(); ++k) std::printf("---|");
  std::printf("\n");
  std::vector<Run> runs;
  double base = 0.0;
  for (double tol : tolerances) {
    runs.push_back(Simulate<U>(s, tol));
    if (tol == 1e-3) base = static_cast<double>(runs.back().evaluations);
  }
  for (std::size_t j = 0; j < runs.size(); ++j) {
    const Run& r = runs[j];
    const double tol = tolerances[j];
    if (!r.ok) {
      std::printf("| %g | run failed |\n", tol);
      continue;
    }
    std::printf("| %g%s | %ld | %ld | %ld | %.0f | %.3f |", tol,
                tol == U::kDefaultExperiment.tolerance ? " (default)" : "", r.evaluations, r.accepted,
                r.rejected, 1e3 * r.seconds, r.evaluations / base);
    for (std::size_t k = 0; k < outs.size(); ++k) {
      double sum = 0.0, worst = 0.0;
      for (std::size_t i = 0; i < r.outputs.size(); ++i) {
        const double d = r.outputs[i][k] - ref.outputs[i][k];
        sum += d * d;
        worst = std::fmax(worst, std::fabs(d));
      }
      std::printf(" %.3g / %.3g |", std::sqrt(sum / r.outputs.size()), worst);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <scenario directory> [tolerance ...]\n", argv[0]);
    return 2;
  }
  std::vector<double> extra;
  for (int k = 2; k < argc; ++k) extra.push_back(std::strtod(argv[k], nullptr));
  Table<harlow::Unit>(argv[1], "harlow_upshifts", extra);
  Table<bexley::Unit>(argv[1], "bexley_runup", extra);
  return 0;
}
