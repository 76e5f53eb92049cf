// The two solvers side by side in one run: the Harlow 10 s demo and the
// Bexley run-up at communication steps of 1 ms, 5 ms, 10 ms and 0.25 s (or
// the one of --step), each unit's default tolerance.
// For each run: wall time, derivative evaluations, accepted and rejected
// steps, and the rms and largest error of the outputs against a reference
// made by the explicit solver at tolerance 1e-10 on the same communication
// points; then the speed-up of the stiff solver over the explicit one, and
// at the end a table of the speed-ups by unit and communication step.
//
//   stiff_bench [--repeat N] [--tolerance T] [--step H]
//               [--profile cashKarp|stiff [--unit harlow|bexley]]
//
// --profile runs only the Harlow demo (with --unit bexley the Bexley run-up)
// under the one solver, without the reference (for a profiler).
//
// The runs go through the interface layer instantiated over units that
// count their evaluations and steps, exactly as the exports run it.
//
// Built with SUNDIALS (FMU_BENCH_CVODE, when CMake finds its static
// libraries), a third row per unit drives CVODE's BDF method with a dense
// direct solver on the same equations, restarted at every communication
// point (the inputs jump there) from the unit's state, with the same
// tolerance and the units' nominal values as absolute tolerances: the
// measurement the stiff solver's library was chosen by. Its row checks
// the indicators only at the communication points (start-of-step events),
// not inside the steps.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bexley_refs.h"
#include "engine/sequences.h"
#include "fmi/fmu_layer.h"
#include "harlow_scenario.h"
#include "harness/master.h"
#include "models/bexley/bexley_unit.h"
#include "models/harlow/harlow_unit.h"

#ifdef FMU_BENCH_CVODE
#include <cvode/cvode.h>
#include <nvector/nvector_serial.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunmatrix/sunmatrix_dense.h>
#endif

namespace {

struct Counts {
  long evaluations = 0;
  long accepted = 0;
  long rejected = 0;
};

template <class Base>
struct Counted : Base {
  static inline Counts counts;
  static void ComputeDerivatives(int n, double t, double* y, double* d) {
    ++counts.evaluations;
    Base::ComputeDerivatives(n, t, y, d);
  }
  static void CountStep(bool accepted) { ++(accepted ? counts.accepted : counts.rejected); }
};

using HarlowU = Counted<harlow::Unit>;
using BexleyU = Counted<bexley::Unit>;

double PiecewiseLinear(const std::vector<std::pair<double, double>>& p, double t) {
  if (t <= p.front().first) return p.front().second;
  for (std::size_t i = 1; i < p.size(); ++i)
    if (t <= p[i].first)
      return p[i - 1].second + (t - p[i - 1].first) / (p[i].first - p[i - 1].first) *
                                   (p[i].second - p[i - 1].second);
  return p.back().second;
}

struct Case {
  const char* name;
  double duration;
  std::vector<unsigned> outputs;
  std::vector<const char*> outputNames;
};

struct Run {
  bool ok = false;
  double seconds = 0.0;
  Counts counts;
  std::vector<double> samples;  // outputs at every communication point
};

// One run of unit U: set the inputs, step, sample the outputs.
template <class U, class Inputs>
Run Simulate(const Case& k, Inputs inputs, int solver, double h, bool toleranceDefined,
             double tolerance) {
  Run run;
  harness::Master m;
  auto* c = static_cast<fmu::ModelInstance*>(
      fmu::Instantiate<U>("bench", fmi2CoSimulation, U::kGuid, m.callbacks(), 0));
  if (c == nullptr) return run;
  const fmi2ValueReference svr = engine::SolverValueReference(U::nI);
  const fmi2Integer sv = solver;
  fmu::SetInteger<U>(c, &svr, 1, &sv);
  fmu::SetupExperiment<U>(c, toleranceDefined, tolerance, 0.0, 1, k.duration);
  inputs(c, 0.0, true);
  fmu::EnterInitializationMode<U>(c);
  fmu::ExitInitializationMode<U>(c);
  U::counts = Counts{};
  const int steps = static_cast<int>(k.duration / h + 0.5);
  std::vector<double> out(k.outputs.size());
  run.samples.reserve(static_cast<std::size_t>(steps) * k.outputs.size());
  const auto start = std::chrono::steady_clock::now();
  run.ok = true;
  for (int i = 0; i < steps && run.ok; ++i) {
    const double t = i * h;
    inputs(c, t, false);
    run.ok = fmu::DoStep<U>(c, t, h, fmi2True) == fmi2OK &&
             fmu::GetReal<U>(c, k.outputs.data(), k.outputs.size(), out.data()) == fmi2OK;
    run.samples.insert(run.samples.end(), out.begin(), out.end());
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.counts = U::counts;
  fmu::FreeInstance<U>(c);
  return run;
}

#ifdef FMU_BENCH_CVODE
template <class U>
struct CvodeContext {
  double ytemp[U::nY];  // variable block; non-states from the communication point
};

template <class U>
int CvodeRhs(sunrealtype t, N_Vector y, N_Vector yd, void* data) {
  auto* c = static_cast<CvodeContext<U>*>(data);
  const double* z = N_VGetArrayPointer(y);
  for (int i = 0; i < U::nS; ++i) c->ytemp[i] = z[i];
  double* d = N_VGetArrayPointer(yd);
  U::ComputeDerivatives(engine::Regions<U>::nV, t, c->ytemp, d);
  return engine::IsFinite(d[0]) ? 0 : 1;
}

// One run like Simulate with CVODE in place of the unit's integrator.
template <class U, class Inputs>
Run SimulateCvode(const Case& k, Inputs inputs, double h, bool toleranceDefined,
                  double tolerance) {
  constexpr int nS = U::nS;
  Run run;
  harness::Master m;
  auto* c = static_cast<fmu::ModelInstance*>(
      fmu::Instantiate<U>("bench", fmi2CoSimulation, U::kGuid, m.callbacks(), 0));
  fmu::SetupExperiment<U>(c, toleranceDefined, tolerance, 0.0, 1, k.duration);
  inputs(c, 0.0, true);
  fmu::EnterInitializationMode<U>(c);
  fmu::ExitInitializationMode<U>(c);
  const double tol = c->tolerance;
  double* x = c->realVector;
  SUNContext sun;
  SUNContext_Create(nullptr, &sun);
  N_Vector y = N_VNew_Serial(nS, sun);
  N_Vector atol = N_VNew_Serial(nS, sun);
  for (int i = 0; i < nS; ++i) {
    N_VGetArrayPointer(y)[i] = x[1 + i];
    N_VGetArrayPointer(atol)[i] = tol * U::kStateNominal[i];
  }
  CvodeContext<U> ctx;
  void* mem = CVodeCreate(CV_BDF, sun);
  CVodeInit(mem, CvodeRhs<U>, 0.0, y);
  CVodeSVtolerances(mem, tol, atol);
  SUNMatrix a = SUNDenseMatrix(nS, nS, sun);
  SUNLinearSolver ls = SUNLinSol_Dense(y, a, sun);
  CVodeSetLinearSolver(mem, ls, a);
  CVodeSetUserData(mem, &ctx);
  CVodeSetMaxNumSteps(mem, 1000000);
  U::counts = Counts{};
  const int steps = static_cast<int>(k.duration / h + 0.5);
  std::vector<double> out(k.outputs.size());
  const auto start = std::chrono::steady_clock::now();
  run.ok = true;
  long cvodeSteps = 0;
  long cvodeFails = 0;
  for (int i = 0; i < steps && run.ok; ++i) {
    const double t = i * h;
    inputs(c, t, false);
    x[0] = t;
    if constexpr (U::nI > 0) run.ok = engine::StartOfStepEvents<U>(x, c->eventVector) == 0;
    for (int j = 0; j < U::nY; ++j) ctx.ytemp[j] = x[1 + j];
    for (int j = 0; j < nS; ++j) N_VGetArrayPointer(y)[j] = x[1 + j];
    CVodeReInit(mem, t, y);
    CVodeSetStopTime(mem, t + h);
    double reached = t;
    run.ok = run.ok && CVode(mem, t + h, y, &reached, CV_NORMAL) >= 0;
    long n = 0;
    long errorFails = 0;
    long solverFails = 0;
    CVodeGetNumSteps(mem, &n);
    CVodeGetNumErrTestFails(mem, &errorFails);
    CVodeGetNumNonlinSolvConvFails(mem, &solverFails);
    cvodeSteps += n;
    cvodeFails += errorFails + solverFails;
    for (int j = 0; j < nS; ++j) x[1 + j] = N_VGetArrayPointer(y)[j];
    x[0] = t + h;
    double d[nS];
    U::ComputeDerivatives(engine::Regions<U>::nV, t + h, x + 1, d);
    engine::UpdateOutputs<U>(x);
    run.ok = run.ok &&
             fmu::GetReal<U>(c, k.outputs.data(), k.outputs.size(), out.data()) == fmi2OK;
    run.samples.insert(run.samples.end(), out.begin(), out.end());
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.counts = U::counts;
  run.counts.accepted = cvodeSteps;
  run.counts.rejected = cvodeFails;
  CVodeFree(&mem);
  SUNLinSolFree(ls);
  SUNMatDestroy(a);
  N_VDestroy(y);
  N_VDestroy(atol);
  SUNContext_Free(&sun);
  fmu::FreeInstance<U>(c);
  return run;
}
#endif

void HarlowInputs(fmu::ModelInstance* c, double t, bool initial) {
  using namespace scenario;
  if (initial) {
    const unsigned vr[2] = {kLossInput3, kLossInput2};
    const double v[2] = {3e-5, 1000.0};
    fmu::SetReal<HarlowU>(c, vr, 2, v);
  }
  const unsigned vr[8] = {kCapacity1st, kCapacity1st + 1, kCapacity1st + 2, kCapacity1st + 3,
                          kRatioCommand, kInputTorque, kOutputSpeed, kCapacityRev};
  const double v[8] = {Capacity(1, t), Capacity(2, t), Capacity(3, t), Capacity(4, t),
                       RatioCommand(t), InputTorque(t), OutputSpeed(t), 0.0};
  fmu::SetReal<HarlowU>(c, vr, 8, v);
}

// The run-up of the demo: pump to 200 rad/s against a held turbine, the
// turbine following, the lock-up clutch closing from 2 s.
void BexleyInputs(fmu::ModelInstance* c, double t, bool) {
  static const std::vector<std::pair<double, double>> lockup{{0, 0}, {2, 0}, {2.2, 400}, {3, 400}};
  static const std::vector<std::pair<double, double>> pump{{0, 0}, {0.5, 200}, {3, 200}};
  static const std::vector<std::pair<double, double>> turbine{
      {0, 0}, {1, 0}, {2, 180}, {2.5, 200}, {3, 200}};
  const unsigned vr[3] = {bexley::refs::lockupCommand, bexley::refs::pumpSpeed,
                          bexley::refs::turbineSpeed};
  const double v[3] = {PiecewiseLinear(lockup, t), PiecewiseLinear(pump, t),
                       PiecewiseLinear(turbine, t)};
  fmu::SetReal<BexleyU>(c, vr, 3, v);
}

// Runs both solvers (and CVODE) on one case; returns the speed-up of the
// stiff solver (0 if a run failed).
template <class U, class Inputs>
double Compare(const Case& k, Inputs inputs, int repeat, double h, bool toleranceDefined,
               double tolerance) {
  const Run ref = Simulate<U>(k, inputs, engine::kSolverCashKarp, h, true, 1e-10);
  if (!ref.ok) {
    std::printf("%s: the reference run failed\n", k.name);
    return 0.0;
  }
  const std::size_t n = k.outputs.size();
#ifdef FMU_BENCH_CVODE
  constexpr int kRows = 3;
#else
  constexpr int kRows = 2;
#endif
  double seconds[kRows] = {};
  const char* names[3] = {"cashKarp", "stiff", "CVODE BDF, restarted at every point"};
  // The solvers take turns, round after round, so that a change of the
  // machine's load meets all of them; short runs get more rounds (until
  // each solver has run for kMinSeconds), and each keeps its best.
  constexpr double kMinSeconds = 0.3;
  constexpr int kMaxRounds = 50;
  Run bestOf[kRows];
  double spent[kRows] = {};
  for (int r = 0; r < kMaxRounds; ++r) {
    bool enough = r >= repeat;
    for (int s = 0; s < kRows; ++s) enough = enough && spent[s] >= kMinSeconds;
    if (enough) break;
    for (int s = 0; s < kRows; ++s) {
#ifdef FMU_BENCH_CVODE
      Run run = s == 2 ? SimulateCvode<U>(k, inputs, h, toleranceDefined, tolerance)
                       : Simulate<U>(k, inputs, s + 1, h, toleranceDefined, tolerance);
#else
      Run run = Simulate<U>(k, inputs, s + 1, h, toleranceDefined, tolerance);
#endif
      spent[s] += run.seconds;
      if (r == 0 || run.seconds < bestOf[s].seconds) bestOf[s] = std::move(run);
    }
  }
  for (int s = 0; s < kRows; ++s) {
    const Run& best = bestOf[s];
    if (!best.ok) {
      std::printf("| %s | %s | failed |\n", k.name, names[s]);
      continue;
    }
    seconds[s] = best.seconds;
    std::string errors;
    for (std::size_t j = 0; j < n; ++j) {
      double sum = 0.0;
      double largest = 0.0;
      const std::size_t points = best.samples.size() / n;
      for (std::size_t p = 0; p < points; ++p) {
        const double d = best.samples[p * n + j] - ref.samples[p * n + j];
        sum += d * d;
        largest = std::fmax(largest, std::fabs(d));
      }
      char buf[128];
      std::snprintf(buf, sizeof buf, " %.3g / %.3g |", std::sqrt(sum / points), largest);
      errors += buf;
    }
    std::printf("| %s | %s | %.3f | %.3f | %ld | %ld | %ld |%s\n", k.name, names[s], best.seconds,
                best.seconds / k.duration, best.counts.evaluations, best.counts.accepted,
                best.counts.rejected, errors.c_str());
  }
  if (seconds[0] > 0.0 && seconds[1] > 0.0)
    std::printf("| %s | speed-up of stiff | %.1fx | | | | |\n", k.name, seconds[0] / seconds[1]);
  if (kRows > 2 && seconds[0] > 0.0 && seconds[kRows - 1] > 0.0)
    std::printf("| %s | speed-up of CVODE | %.1fx | | | | |\n", k.name,
                seconds[0] / seconds[kRows - 1]);
  return seconds[0] > 0.0 && seconds[1] > 0.0 ? seconds[0] / seconds[1] : 0.0;
}

void Header(const Case& k) {
  std::printf("\n| unit | solver | wall s | s per simulated s | evaluations | accepted | rejected |");
  for (const char* o : k.outputNames) std::printf(" %s rms / max error |", o);
  std::printf("\n|---|---|---|---|---|---|---|");
  for (std::size_t j = 0; j < k.outputNames.size(); ++j) std::printf("---|");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  std::vector<double> steps{0.001, 0.005, 0.01, 0.25};
  bool toleranceDefined = false;
  double tolerance = 0.0;
  int profile = 0;
  bool profileBexley = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--repeat") == 0) {
      repeat = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--tolerance") == 0) {
      toleranceDefined = true;
      tolerance = std::atof(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--step") == 0) {
      steps = {std::atof(argv[i + 1])};
    } else if (std::strcmp(argv[i], "--profile") == 0) {
      profile = std::strcmp(argv[i + 1], "stiff") == 0 ? engine::kSolverStiff : engine::kSolverCashKarp;
    } else if (std::strcmp(argv[i], "--unit") == 0) {
      profileBexley = std::strcmp(argv[i + 1], "bexley") == 0;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--repeat N] [--tolerance T] [--step H] [--profile cashKarp|stiff "
                   "[--unit harlow|bexley]]\n",
                   argv[0]);
      return 2;
    }
  }
  if (repeat < 1) repeat = 1;
  std::printf("tolerance %s, best of at least %d runs, the solvers taking turns; errors against the explicit solver at tolerance "
              "1e-10 on the same communication points\n",
              toleranceDefined ? std::to_string(tolerance).c_str() : "the unit's default", repeat);
  const Case harlowCase{"Harlow 10 s demo", scenario::kDuration,
                        {harlow::refs::outputTorque, harlow::refs::powerLoss,
                         harlow::refs::inputSpeed},
                        {"outputTorque (N.m)", "powerLoss (W)", "inputSpeed (rad/s)"}};
  const Case bexleyCase{"Bexley run-up", 3.0,
                        {bexley::refs::pumpTorque, bexley::refs::turbineTorque,
                         bexley::refs::powerLoss},
                        {"pumpTorque (N.m)", "turbineTorque (N.m)", "powerLoss (W)"}};
  if (profile != 0) {
    for (int r = 0; r < repeat; ++r) {
      const Run run = profileBexley
                          ? Simulate<BexleyU>(bexleyCase, BexleyInputs, profile, steps.front(),
                                              toleranceDefined, tolerance)
                          : Simulate<HarlowU>(harlowCase, HarlowInputs, profile, steps.front(),
                                              toleranceDefined, tolerance);
      std::printf("%s: %.3f s, %ld evaluations\n", run.ok ? "done" : "failed", run.seconds,
                  run.counts.evaluations);
    }
    return 0;
  }
  std::vector<std::pair<double, double>> speedUps;
  for (const double h : steps) {
    std::printf("\ncommunication step %g s\n", h);
    Header(harlowCase);
    const double harlow =
        Compare<HarlowU>(harlowCase, HarlowInputs, repeat, h, toleranceDefined, tolerance);
    Header(bexleyCase);
    const double bexley =
        Compare<BexleyU>(bexleyCase, BexleyInputs, repeat, h, toleranceDefined, tolerance);
    speedUps.emplace_back(harlow, bexley);
  }
  std::printf("\nspeed-up of stiff over cashKarp\n\n| communication step | %s | %s |\n|---|---|---|\n",
              harlowCase.name, bexleyCase.name);
  for (std::size_t i = 0; i < steps.size(); ++i)
    std::printf("| %g s | %.1fx | %.1fx |\n", steps[i], speedUps[i].first, speedUps[i].second);
  return 0;
}
