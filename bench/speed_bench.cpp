// Speed of the units, side by side in one run (a bench program, not a test):
//
// 1. per unit and demo scenario (scenarios/*.json) at each tolerance: the
//    cost of one derivative evaluation, evaluations and wall time per
//    simulated second through the interface layer, each against the
//    general table routines (Harlow's reference path) and against the same
//    Cash-Karp pair run by Boost.Odeint on the same right-hand side;
// 2. the 10 s Harlow demo at 1 ms communication steps, shared-axis lookups
//    against the general routines;
// 3. with valgrind installed, callgrind's instruction count per derivative
//    evaluation, the loop's own share, and all instructions of a stretch of
//    the Harlow and Bexley demos against the Odeint row's.
//
//   speed_bench [--tolerance T]... [--quick] [--no-callgrind]
//   speed_bench --run|--run-odeint <unit> [seconds]   (one run, for profilers)
//
// --quick runs a tenth of each scenario once (a smoke run); the figures of
// the README come from a full run.
#include <algorithm>
#include <array>
// The library's copies of default-constructed steppers draw a false
// "may be used uninitialized" from GCC (clang has no such warning).
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/numeric/odeint.hpp>
#pragma GCC diagnostic pop
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include "engine/powers.h"
#include "engine/sequences.h"
#include "fmi/fmu_layer.h"
#include "harness/master.h"
#include "models/bexley/bexley_unit.h"
#include "models/harlow/harlow_unit.h"
#include "models/tilsen/tilsen_unit.h"
#include "scenario_file.h"

namespace {

namespace odeint = boost::numeric::odeint;
using scenario_file::Scenario;

// A unit that counts its derivative evaluations.
template <class U>
struct Counted : U {
  static inline long evaluations = 0;
  static void ComputeDerivatives(int n, double t, double* y, double* d) {
    ++evaluations;
    U::ComputeDerivatives(n, t, y, d);
  }
};

// Harlow with the general table routines throughout: the reference.
struct HarlowGeneral : harlow::Unit {
  static void ComputeDerivatives(int n, double t, double* y, double* d) {
    harlow::Unit::ComputeDerivativesGeneral(n, t, y, d);
  }
};

struct BexleyGeneral : bexley::Unit {
  static void ComputeDerivatives(int n, double t, double* y, double* d) {
    bexley::Unit::ComputeDerivativesGeneral(n, t, y, d);
  }
  static void ComputeOutputs(double t, double* y, double* d) {
    bexley::Unit::ComputeOutputsGeneral(t, y, d);
  }
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetInputs(const Scenario& sc, double t, double* x) {
  for (const auto& in : sc.inputs) x[in.vr] = in.At(t);
}

struct Run {
  bool ok = false;
  double seconds = 0.0;
  long evaluations = 0;
  std::vector<std::vector<double>> blocks;  // variable blocks sampled at communication points
};

// The scenario through the interface layer, as a master drives the built
// library: inputs set at the start of each communication step.
template <class U>
Run RunScenario(const Scenario& sc, double stop, double step, double tol, int sampleEvery) {
  using C = Counted<U>;
  Run r;
  harness::Master m;
  C::evaluations = 0;
  const double t0 = Now();
  auto* c = static_cast<fmu::ModelInstance*>(
      fmu::Instantiate<C>("bench", fmi2CoSimulation, C::kGuid, m.callbacks(), 0));
  if (c == nullptr) return r;
  bool ok = fmu::SetupExperiment<C>(c, 1, tol, sc.startTime, 1, stop) <= fmi2Warning;
  for (const auto& s : sc.starts) {
    const fmi2ValueReference vr = s.first;
    ok = ok && fmu::SetReal<C>(c, &vr, 1, &s.second) == fmi2OK;
  }
  std::vector<fmi2ValueReference> vrs;
  for (const auto& in : sc.inputs) vrs.push_back(in.vr);
  std::vector<double> values(vrs.size());
  auto set = [&](double t) {
    for (std::size_t k = 0; k < vrs.size(); ++k) values[k] = sc.inputs[k].At(t);
    return fmu::SetReal<C>(c, vrs.data(), vrs.size(), values.data()) == fmi2OK;
  };
  ok = ok && set(sc.startTime);
  ok = ok && fmu::EnterInitializationMode<C>(c) == fmi2OK;
  ok = ok && fmu::ExitInitializationMode<C>(c) == fmi2OK;
  const long steps = std::lround((stop - sc.startTime) / step);
  for (long i = 0; ok && i < steps; ++i) {
    const double t = sc.startTime + i * step;
    ok = set(t) && fmu::DoStep<C>(c, t, step, fmi2True) == fmi2OK;
    if (sampleEvery > 0 && i % sampleEvery == 0)
      r.blocks.emplace_back(c->realVector + 1, c->realVector + 1 + U::nY);
  }
  fmu::FreeInstance<C>(c);
  r.seconds = Now() - t0;
  r.evaluations = C::evaluations;
  r.ok = ok;
  return r;
}

// Evaluations over the sampled blocks; a function of its own so that
// callgrind can count its instructions alone.
template <class U>
__attribute__((noinline)) void EvaluateBlocks(std::vector<std::vector<double>>& blocks,
                                              long rounds, double* d) {
  for (long r = 0; r < rounds; ++r) {
    for (auto& b : blocks) {
      U::ComputeDerivatives(engine::Regions<U>::nV, 0.0, b.data(), d);
      // The derivatives count as used, so no evaluation is optimized away.
      asm volatile("" : : "r"(d) : "memory");
    }
  }
}

// Microseconds per derivative evaluation over the sampled blocks (best of
// five runs of at least 50 ms each).
template <class U>
double MicrosPerEvaluation(std::vector<std::vector<double>> blocks) {
  double d[U::nS];
  long rounds = 1;
  for (;;) {
    const double t0 = Now();
    EvaluateBlocks<U>(blocks, rounds, d);
    if (Now() - t0 > 0.05) break;
    rounds *= 2;
  }
  double best = 1e300;
  for (int k = 0; k < 5; ++k) {
    const double t0 = Now();
    EvaluateBlocks<U>(blocks, rounds, d);
    best = std::min(best, Now() - t0);
  }
  return best / (static_cast<double>(rounds) * blocks.size()) * 1e6;
}

// Integrate's step-size rules (with its power routines), for Boost.Odeint's
// controlled stepper.
struct OwnStepAdjuster {
  using time_type = double;
  using value_type = double;
  double decrease_step(double dt, double error, int) const {
    const double htemp = 0.9 * dt * engine::PowMinusQuarter(error);
    const double hmin = 0.1 * dt;
    return (htemp == htemp && htemp > hmin) ? htemp : hmin;
  }
  double increase_step(double dt, double error, int) const {
    return error > 0.0185 ? 0.9 * dt * engine::PowMinusFifth(error) : 2.0 * dt;
  }
  bool check_step_size_limit(double) { return true; }
  double get_max_dt() { return 0.0; }
};

// The same scenario and communication grid through Boost.Odeint's
// runge_kutta_cash_karp54: default_error_checker(1e-4 tol, tol, 1, 1) is
// Integrate's error norm (max over the states of |err| / (tol (|y| +
// |h dy/dt| + 1e-4))), the step adjuster and the landing rule are
// Integrate's. The right-hand side is the unit's ComputeDerivatives on one
// variable block. Without kEventCheck no event is handled: the relation
// flags stay as initialized, so a unit with indicators runs other branches
// of its equations (Harlow stays in its first gear). With kEventCheck such a
// unit also gets the per-step work that event detection needs in
// Integrate (the block at the start of each step kept for the
// interpolation, the indicators at its end and their sign test), and the
// event iteration runs where a sign changed, at the end of that step (not
// located), and at each communication point where an input moved an
// indicator across zero: the relation flags then follow the run as
// Integrate's do, and so does the cost of an evaluation.
template <class U, bool kEventCheck>
Run RunOdeint(const Scenario& sc, double stop, double step, double tol) {
  constexpr int nS = U::nS;
  using State = std::array<double, nS>;
  using Stepper = odeint::runge_kutta_cash_karp54<State>;
  using Checker =
      odeint::default_error_checker<double, typename Stepper::algebra_type,
                                    typename Stepper::operations_type>;
  using Controlled = odeint::controlled_runge_kutta<Stepper, Checker, OwnStepAdjuster,
                                                    odeint::initially_resizer,
                                                    odeint::explicit_error_stepper_tag>;
  Run r;
  const double t0 = Now();
  std::vector<double> x(U::nX, 0.0);
  std::vector<int64_t> e(5 * (U::nI > 0 ? U::nI : 1), 0);
  engine::SetDefaults<U>(x.data(), e.data());
  for (const auto& s : sc.starts) x[s.first] = s.second;
  SetInputs(sc, sc.startTime, x.data());
  x[0] = sc.startTime;
  engine::InitializeModel<U>(x.data(), e.data());
  if (engine::SimErrorLevel > 0) return r;
  double* y = x.data() + 1;
  long evaluations = 0;
  auto rhs = [y, &evaluations](const State& s, State& d, double t) {
    for (int i = 0; i < nS; ++i) y[i] = s[i];
    ++evaluations;
    U::ComputeDerivatives(engine::Regions<U>::nV, t, y, d.data());
  };
  Controlled stepper(Checker(1e-4 * tol, tol, 1.0, 1.0), OwnStepAdjuster());
  State s;
  State dxdt;
  for (int i = 0; i < nS; ++i) s[i] = y[i];
  constexpr int nI = U::nI > 0 ? U::nI : 1;
  constexpr int kHeld = U::kDiscreteFirst - 1;
  std::vector<double> start(U::nY);
  double gold[nI];
  double gnew[nI];
  long crossings = 0;
  if constexpr (kEventCheck && U::nI > 0) U::ComputeIndicators(x[0], y, y, gold);
  double hmem = -1.0;
  const long steps = std::lround((stop - sc.startTime) / step);
  for (long n = 0; n < steps; ++n) {
    double t = sc.startTime + n * step;
    const double tout = t + step;
    SetInputs(sc, t, x.data());
    if constexpr (kEventCheck && U::nI > 0) {
      x[0] = t;
      if (engine::StartOfStepEvents<U>(x.data(), e.data()) != 0) return r;
      for (int i = 0; i < nS; ++i) s[i] = y[i];
      U::ComputeIndicators(t, y, y, gold);
    }
    double h = hmem > 0.0 ? hmem : step / 100.0;
    bool landing = false;
    while (t < tout) {
      rhs(s, dxdt, t);
      if (t + h > tout) {
        landing = true;
        h = tout - t;
        double inc = 1e-16 * h;
        while (t + h < tout) {
          h += inc;
          inc *= 2.0;
        }
      } else if (h / 1000.0 > (tout - t) - h) {
        h = (tout - t) + 4.4e-16;
      }
      if constexpr (kEventCheck && U::nI > 0) std::memcpy(start.data(), y, sizeof(double) * kHeld);
      while (stepper.try_step(rhs, s, dxdt, t, h) == odeint::fail) {
        if (t + h == t) return r;
      }
      if (!landing) hmem = h;
      if constexpr (kEventCheck && U::nI > 0) {
        for (int i = 0; i < nS; ++i) y[i] = s[i];
        U::ComputeIndicators(t, y, y, gnew);
        bool crossed = false;
        for (int i = 0; i < U::nI; ++i) {
          crossed |= (gnew[i] * gold[i] < 0.0) | ((gold[i] == 0.0) & (gnew[i] != 0.0));
          gold[i] = gnew[i];
        }
        if (crossed) {
          // The event iteration at the step's end, on the variables there.
          ++crossings;
          x[0] = t;
          rhs(s, dxdt, t);
          if (engine::RunEvents<U>(x.data(), e.data(), 0, U::kTermEntry, 100) != 0) return r;
          for (int i = 0; i < nS; ++i) s[i] = y[i];
          U::ComputeIndicators(t, y, y, gold);
        }
      }
    }
  }
  r.seconds = Now() - t0;
  r.evaluations = evaluations;
  r.ok = crossings >= 0;
  return r;
}

struct Row {
  std::string scenario;
  double tol;
  double span;
  bool hasGeneral;  // a lookup path of its own besides the general routines
  double usEval, usEvalGeneral;
  Run own, general, odeint, odeintChecked;
};

// One unit's scenario: the unit, its general-table reference (G, the unit
// itself where it has no other path) and the Odeint run.
template <class U, class G>
Row Measure(const Scenario& sc, double tol, bool quick) {
  Row row;
  row.scenario = sc.name;
  row.tol = tol;
  const double stop = quick ? sc.startTime + 0.1 * (sc.stopTime - sc.startTime) : sc.stopTime;
  row.span = stop - sc.startTime;
  const long steps = std::lround(row.span / sc.step);
  const int sampleEvery = static_cast<int>(std::max<long>(1, steps / 200));
  // Best of at least three runs (one in a quick run), more for short ones.
  double spent = 0.0;
  for (int k = 0; k < (quick ? 1 : 50) && (k < 3 || spent < 0.5); ++k) {
    spent += row.own.seconds;
    Run r = RunScenario<U>(sc, stop, sc.step, tol, k == 0 ? sampleEvery : 0);
    if (k == 0 || r.seconds < row.own.seconds) {
      if (k > 0) r.blocks = std::move(row.own.blocks);
      row.own = std::move(r);
    }
    Run o = RunOdeint<U, false>(sc, stop, sc.step, tol);
    if (k == 0 || o.seconds < row.odeint.seconds) row.odeint = o;
    if constexpr (U::nI > 0) {
      Run c = RunOdeint<U, true>(sc, stop, sc.step, tol);
      if (k == 0 || c.seconds < row.odeintChecked.seconds) row.odeintChecked = c;
    }
  }
  row.usEval = MicrosPerEvaluation<U>(row.own.blocks);
  row.hasGeneral = !std::is_same<U, G>::value;
  if (row.hasGeneral) {
    row.general = RunScenario<G>(sc, stop, sc.step, tol, 0);
    row.usEvalGeneral = MicrosPerEvaluation<G>(row.own.blocks);
  }
  return row;
}

void PrintRows(const std::vector<Row>& rows) {
  std::printf(
      "| scenario | tol | us/eval | general us/eval | ratio | evals per sim s | wall ms per sim s |"
      " general wall ms per sim s | ratio | Odeint evals per sim s | Odeint wall ms per sim s |"
      " ours / Odeint | Odeint + event check wall ms per sim s | ours / that |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& r : rows) {
    const bool ok = r.own.ok && r.odeint.ok && (!r.hasGeneral || r.general.ok);
    char general[3][32] = {"n/a", "n/a", "n/a"};
    if (r.hasGeneral) {
      std::snprintf(general[0], sizeof general[0], "%.4f", r.usEvalGeneral);
      std::snprintf(general[1], sizeof general[1], "%.1f", r.usEvalGeneral / r.usEval);
      std::snprintf(general[2], sizeof general[2], "%.1f | %.1f", r.general.seconds / r.span * 1e3,
                    r.general.seconds / r.own.seconds);
    } else {
      std::snprintf(general[2], sizeof general[2], "n/a | n/a");
    }
    char checked[48] = "n/a | n/a";
    if (r.odeintChecked.ok)
      std::snprintf(checked, sizeof checked, "%.2f | %.2f", r.odeintChecked.seconds / r.span * 1e3,
                    r.own.seconds / r.odeintChecked.seconds);
    std::printf("| %s%s | %g | %.4f | %s | %s | %.0f | %.2f | %s | %.0f | %.2f | %.2f | %s |\n",
                r.scenario.c_str(), ok ? "" : " (FAILED)", r.tol, r.usEval, general[0], general[1],
                r.own.evaluations / r.span, r.own.seconds / r.span * 1e3, general[2],
                r.odeint.evaluations / r.span, r.odeint.seconds / r.span * 1e3,
                r.own.seconds / r.odeint.seconds, checked);
  }
}

constexpr long kCallgrindRounds = 20;

// The instruction total that a callgrind output file states, or -1.
double CallgrindFileTotal(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  double total = -1.0;
  while (std::getline(in, line)) {
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
      total = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
  }
  return total;
}

// callgrind's instruction count of EvaluateBlocks<U> per evaluation: this
// program runs itself under valgrind in its --callgrind mode over the given
// variable blocks.
double CallgrindInstructions(const char* self, const char* unit,
                             const std::vector<std::vector<double>>& blocks) {
  const std::string base = std::string("/tmp/speed_bench.") + std::to_string(::getpid()) + "." + unit;
  const std::string data = base + ".blocks";
  const std::string out = base + ".callgrind";
  {
    std::ofstream f(data, std::ios::binary);
    for (const auto& b : blocks)
      f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size() * sizeof(double)));
  }
  const std::string cmd = std::string("valgrind --tool=callgrind --callgrind-out-file=") + out +
                          " --toggle-collect='*EvaluateBlocks*' '" + self + "' --callgrind " +
                          unit + " " + data + " > /dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  std::remove(data.c_str());
  const double total = status == 0 ? CallgrindFileTotal(out) : -1.0;
  std::remove(out.c_str());
  if (total < 0 || blocks.empty()) return -1.0;
  return total / (static_cast<double>(blocks.size()) * kCallgrindRounds);
}

// callgrind_annotate's figure (self or inclusive) for the first function
// whose name contains `needle`, or with `all` the sum over every such one.
double AnnotatedCost(const std::string& file, bool inclusive, const char* needle, bool all = false) {
  const std::string cmd =
      std::string("callgrind_annotate ") + (inclusive ? "--inclusive=yes " : "") + file + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return -1.0;
  char line[4096];
  double cost = -1.0;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    if ((all || cost < 0.0) && std::strstr(line, needle) != nullptr &&
        std::strstr(line, "=>") == nullptr) {
      std::string digits;
      for (const char* c = line; *c != 0 && *c != '('; ++c)
        if (*c >= '0' && *c <= '9') digits += *c;
      if (!digits.empty()) cost = std::max(cost, 0.0) + std::strtod(digits.c_str(), nullptr);
    }
  }
  ::pclose(p);
  return cost;
}

// The integration loop's own instructions (Integrate's self cost) against
// all instructions of Integrate (its evaluations, indicators and events
// included), over a stretch of the unit's demo at tolerance 0.001, and
// Integrate's own instructions per derivative evaluation.
bool CallgrindLoopShare(const char* self, const char* unit, double& share, double& perEvaluation,
                        std::string& function) {
  const std::string out = std::string("/tmp/speed_bench.") + std::to_string(::getpid()) + "." + unit + ".loop";
  const std::string cmd = std::string("valgrind --tool=callgrind --callgrind-out-file=") + out + " '" +
                          self + "' --run " + unit + " > " + out + ".evaluations 2>/dev/null";
  bool ok = std::system(cmd.c_str()) == 0;
  double evaluations = 0.0;
  {
    std::ifstream in(out + ".evaluations");
    ok = ok && static_cast<bool>(in >> evaluations);
  }
  // Where the compiler inlined Integrate into the step function, that
  // function stands for it (and then also counts the interface's own work).
  const char* needle = "int engine::Integrate<";
  if (ok && AnnotatedCost(out, false, needle) < 0.0) needle = "fmu::DoStep<";
  if (ok && AnnotatedCost(out, false, needle) < 0.0) needle = "RunScenario<";
  // The pieces of the loop the compiler kept as functions of their own (the
  // stage sums, the step's end, the block copy, the crossing test: all of
  // engine::detail; the per-step event check) count as its own work.
  double own = ok ? AnnotatedCost(out, false, needle) : -1.0;
  for (const char* part : {"engine::detail::", "engine::CheckStepEvents<"}) {
    const double cost = ok ? AnnotatedCost(out, false, part, true) : -1.0;
    if (cost > 0.0) own += cost;
  }
  const double all = ok ? AnnotatedCost(out, true, needle) : -1.0;
  std::remove(out.c_str());
  std::remove((out + ".evaluations").c_str());
  if (own < 0.0 || all <= 0.0 || evaluations <= 0.0) return false;
  share = own / all;
  perEvaluation = own / evaluations;
  function = needle;
  return true;
}

// callgrind's count of all instructions of one run of this program in its
// --run or --run-odeint mode (the first half second of the unit's demo at
// tol 0.001; start-up included, the same for both), or -1.
double CallgrindRunTotal(const char* self, const char* mode, const char* unit) {
  const std::string out = std::string("/tmp/speed_bench.") + std::to_string(::getpid()) + "." + unit + mode;
  const std::string cmd = std::string("valgrind --tool=callgrind --callgrind-out-file=") + out + " '" +
                          self + "' " + mode + " " + unit + " > /dev/null 2>&1";
  const double total = std::system(cmd.c_str()) == 0 ? CallgrindFileTotal(out) : -1.0;
  std::remove(out.c_str());
  return total;
}

// --run mode: the first `span` seconds of the demo (all of a shorter one).
template <class U>
int RunMode(const Scenario& sc, double span) {
  const double stop = std::min(sc.stopTime, sc.startTime + span);
  const Run r = RunScenario<U>(sc, stop, sc.step, 1e-3, 0);
  std::printf("%ld\n", r.evaluations);
  return r.ok ? 0 : 1;
}

// --run-odeint mode: the same stretch through Boost.Odeint (with the event
// check).
template <class U>
int RunOdeintMode(const Scenario& sc, double span) {
  const double stop = std::min(sc.stopTime, sc.startTime + span);
  const Run r = RunOdeint<U, true>(sc, stop, sc.step, 1e-3);
  std::printf("%ld\n", r.evaluations);
  return r.ok ? 0 : 1;
}

// --callgrind mode: kCallgrindRounds rounds over the blocks in the file.
template <class U>
int CallgrindMode(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::vector<double>> blocks;
  std::vector<double> b(U::nY);
  while (f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size() * sizeof(double))))
    blocks.push_back(b);
  if (blocks.empty()) return 1;
  double d[U::nS];
  EvaluateBlocks<U>(blocks, kCallgrindRounds, d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> tolerances;
  bool quick = false;
  bool callgrind = true;
  try {
    const std::string dir = SCENARIO_DIR;
    const Scenario harlowDemo = scenario_file::Load(dir, "harlow_upshifts", harlow::Unit::Variables());
    const Scenario bexleyDemo = scenario_file::Load(dir, "bexley_runup", bexley::Unit::Variables());
    const Scenario tilsenDemo = scenario_file::Load(dir, "tilsen_step", tilsen::Unit::Variables());
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--callgrind" && i + 2 < argc) {
        const std::string unit = argv[i + 1];
        const char* path = argv[i + 2];
        if (unit == "harlow") return CallgrindMode<harlow::Unit>(path);
        if (unit == "harlow-general") return CallgrindMode<HarlowGeneral>(path);
        if (unit == "bexley") return CallgrindMode<bexley::Unit>(path);
        if (unit == "bexley-general") return CallgrindMode<BexleyGeneral>(path);
        if (unit == "tilsen") return CallgrindMode<tilsen::Unit>(path);
        return 2;
      }
      if ((a == "--run" || a == "--run-odeint") && i + 1 < argc) {
        // The unit, then optionally the simulated seconds (default 0.5).
        const std::string unit = argv[i + 1];
        const double span = i + 2 < argc ? std::strtod(argv[i + 2], nullptr) : 0.5;
        if (a == "--run-odeint") {
          if (unit == "harlow") return RunOdeintMode<harlow::Unit>(harlowDemo, span);
          if (unit == "bexley") return RunOdeintMode<bexley::Unit>(bexleyDemo, span);
          return 2;
        }
        if (unit == "harlow") return RunMode<harlow::Unit>(harlowDemo, span);
        if (unit == "bexley") return RunMode<bexley::Unit>(bexleyDemo, span);
        if (unit == "tilsen") return RunMode<tilsen::Unit>(tilsenDemo, span);
        return 2;
      }
      if (a == "--tolerance" && i + 1 < argc) {
        tolerances.push_back(std::strtod(argv[++i], nullptr));
      } else if (a == "--quick") {
        quick = true;
      } else if (a == "--no-callgrind") {
        callgrind = false;
      } else {
        std::fprintf(stderr, "usage: %s [--tolerance T]... [--quick] [--no-callgrind]\n", argv[0]);
        return 2;
      }
    }
    if (tolerances.empty()) tolerances = {1e-3, harlow::Unit::kDefaultExperiment.tolerance};

    std::printf("Units through the interface layer on their demo scenarios (%s run).\n\n",
                quick ? "quick" : "full");
    std::vector<Row> rows;
    for (double tol : tolerances) {
      rows.push_back(Measure<harlow::Unit, HarlowGeneral>(harlowDemo, tol, quick));
      rows.push_back(Measure<bexley::Unit, BexleyGeneral>(bexleyDemo, tol, quick));
      rows.push_back(Measure<tilsen::Unit, tilsen::Unit>(tilsenDemo, tol, quick));
    }
    PrintRows(rows);

    // The 10 s Harlow demo at 1 ms communication steps.
    Scenario demo = harlowDemo;
    demo.step = 0.001;
    const double stop = quick ? 1.0 : demo.stopTime;
    std::printf("\nHarlow demo, %g s at 1 ms communication steps:\n\n", stop - demo.startTime);
    std::printf("| tol | shared-axis s | evals | general s | ratio |\n|---|---|---|---|---|\n");
    for (double tol : tolerances) {
      const Run own = RunScenario<harlow::Unit>(demo, stop, demo.step, tol, 0);
      const Run general = RunScenario<HarlowGeneral>(demo, stop, demo.step, tol, 0);
      std::printf("| %g | %.3f%s | %ld | %.3f | %.1f |\n", tol, own.seconds, own.ok ? "" : " (FAILED)",
                  own.evaluations, general.seconds, general.seconds / own.seconds);
    }

    if (callgrind) {
      std::printf("\ncallgrind, instructions per derivative evaluation (states sampled from the "
                  "demo runs at tol %g):\n\n", rows[0].tol);
      const char* units[] = {"harlow", "harlow-general", "bexley", "bexley-general", "tilsen"};
      const int rowOf[] = {0, 0, 1, 1, 2};
      for (int k = 0; k < 5; ++k) {
        const double ir = CallgrindInstructions(argv[0], units[k], rows[rowOf[k]].own.blocks);
        if (ir < 0) {
          std::printf("- %s: valgrind not available\n", units[k]);
        } else {
          std::printf("- %s: %.0f\n", units[k], ir);
        }
      }
      std::printf("\ncallgrind, the integration loop's own instructions (Integrate without the "
                  "calls it makes), first 0.5 s of each demo at tol 0.001:\n\n");
      for (const char* unit : {"harlow", "bexley", "tilsen"}) {
        double share = 0.0;
        double perEvaluation = 0.0;
        std::string function;
        if (CallgrindLoopShare(argv[0], unit, share, perEvaluation, function)) {
          const bool inlined = function != "int engine::Integrate<";
          std::printf("- %s: %.1f %% of %s, %.0f per derivative evaluation%s\n", unit,
                      100.0 * share, inlined ? function.c_str() : "Integrate", perEvaluation,
                      inlined ? " (Integrate inlined there: interface work included)" : "");
        } else {
          std::printf("- %s: not measured (valgrind or callgrind_annotate missing)\n", unit);
        }
      }
      std::printf("\ncallgrind, all instructions of the same stretch, ours against Odeint "
                  "(with the event check):\n\n");
      for (const char* unit : {"harlow", "bexley"}) {
        const double own = CallgrindRunTotal(argv[0], "--run", unit);
        const double lib = CallgrindRunTotal(argv[0], "--run-odeint", unit);
        if (own > 0.0 && lib > 0.0) {
          std::printf("- %s: %.2f million against %.2f million, ratio %.3f\n", unit, own * 1e-6,
                      lib * 1e-6, own / lib);
        } else {
          std::printf("- %s: not measured (valgrind missing)\n", unit);
        }
      }
    }
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "speed_bench: %s\n", ex.what());
    return 1;
  }
  return 0;
}
