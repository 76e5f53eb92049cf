// Drives the three unit DLLs through their exports: instantiate, initialize,
// step, read back, take and restore a serialized state, free. Exits non-zero
// on the first discrepancy. Expected values come from the models'
// definitions (Tilsen's analytic lag, Bexley's stall torques, Harlow's gear bands).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "harness/master.h"
#include "fmu_units.h"

namespace {

// Runs three scenarios one after another, each through its own Run, which holds the master and one
// component and wraps the exported calls. Expectations go through Check, which prints a line and
// adds to this shared count, so a scenario carries on after a failed check. Each scenario ends by
// freeing its component and asking the master whether blocks are still live. main turns the count
// into the exit status.
int failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

// Has no destructor that frees c: a scenario calls FreeInstance itself, while master is still
// alive, so that liveBlocks can be read afterwards.
struct Run {
  harness::Master master;
  const harness::Api& api;
  fmi2Component c;
  Run(const char* id, const char* guid) : api(harness::LoadUnit(id)) {
    c = api.Instantiate("smoke", fmi2CoSimulation, guid, "", master.callbacks(), 0, 0);
  }
  double get(unsigned vr) {
    // If the read leaves v unwritten it stays NaN, and the tolerance and equality checks on it
    // come out false.
    double v = NAN;
    api.GetReal(c, &vr, 1, &v);
    return v;
  }
  fmi2Status set(unsigned vr, double v) { return api.SetReal(c, &vr, 1, &v); }
  bool init() {
    return api.SetupExperiment(c, 0, 0, 0.0, 0, 0) == fmi2OK &&
           api.EnterInitializationMode(c) == fmi2OK && api.ExitInitializationMode(c) == fmi2OK;
  }
  bool steps(double t0, double h, int n) {
    // Each start time is computed from t0, not accumulated, so rounding does not build up over n
    // steps.
    for (int i = 0; i < n; ++i)
      if (api.DoStep(c, t0 + i * h, h, fmi2True) != fmi2OK) return false;
    return true;
  }
};

void Tilsen() {
  Run r("Tilsen", tilsen::refs::kGuid);
  Check(r.c != nullptr, "Tilsen instantiates");
  Check(r.init(), "Tilsen initializes");
  bool close = true;
  for (int i = 0; i < 50; ++i) {
    close = close && r.steps(i * 0.001, 0.001, 1);
    // Step i ends at (i + 1) ms: i = 0 expects 1 - exp(-0.1), about 0.095, and i = 49 expects 1 -
    // exp(-5), about 0.993.
    close = close &&
            std::fabs(r.get(tilsen::refs::y) - (1.0 - std::exp(-100.0 * (i + 1) * 0.001))) < 2e-3;
  }
  Check(close, "Tilsen follows 1 - exp(-100 t)");
  // Snapshot, step, serialize round trip, step again: same result.
  fmi2FMUstate s = nullptr;
  Check(r.api.GetFMUstate(r.c, &s) == fmi2OK, "Tilsen snapshot");
  size_t n = 0;
  // The size must be known before the buffer is allocated and filled.
  r.api.SerializedFMUstateSize(r.c, s, &n);
  std::vector<char> bytes(n);
  Check(r.api.SerializeFMUstate(r.c, s, bytes.data(), n) == fmi2OK, "Tilsen serialize");
  r.steps(0.05, 0.01, 1);
  const double first = r.get(tilsen::refs::lag);
  fmi2FMUstate back = nullptr;
  Check(r.api.DeSerializeFMUstate(r.c, bytes.data(), n, &back) == fmi2OK, "Tilsen deserialize");
  Check(r.api.SetFMUstate(r.c, back) == fmi2OK, "Tilsen restore");
  // Same start time and step size as the step before the restore, so any difference comes from the
  // state.
  r.steps(0.05, 0.01, 1);
  const double second = r.get(tilsen::refs::lag);
  Check(std::memcmp(&first, &second, sizeof first) == 0, "Tilsen redo is bit-identical");
  r.api.FreeFMUstate(r.c, &s);
  r.api.FreeFMUstate(r.c, &back);
  r.api.FreeInstance(r.c);
  Check(r.master.liveBlocks() == 0, "Tilsen returns all memory");
}

void Bexley() {
  Run r("Bexley", bexley::refs::kGuid);
  Check(r.c != nullptr, "Bexley instantiates");
  // The published start values: a steady stall at 200 rad/s, clutch open.
  Check(r.init(), "Bexley initializes");
  Check(r.steps(0.0, 0.001, 100), "Bexley steps at stall");
  const double f = 30.0 / std::acos(-1.0);
  // f is about 9.549, so pump is about -138.6 and the expected turbine torque about +250.9.
  const double pump = -f * f * 3.8e-5 * 200.0 * 200.0;
  const double tp = r.get(bexley::refs::pumpTorque);
  const double tt = r.get(bexley::refs::turbineTorque);
  Check(std::isfinite(tp) && std::isfinite(tt), "Bexley torques are finite");
  // pump is negative, hence -pump as the magnitude that scales the relative tolerance.
  Check(std::fabs(tp - pump) <= 1e-9 * -pump && std::fabs(tt + 1.81 * pump) <= 1e-9 * -pump,
        "Bexley holds the stall torques -(30/pi)^2 K(0) 200^2 and 1.81 times as much");
  r.api.FreeInstance(r.c);
  Check(r.master.liveBlocks() == 0, "Bexley returns all memory");
}

void Harlow() {
  Run r("Harlow", harlow::refs::kGuid);
  Check(r.c != nullptr, "Harlow instantiates");
  Check(r.init(), "Harlow initializes");
  Check(r.get(harlow::refs::gear_6th_selected) == 1.0, "ratioCommand 1.0 selects 6th gear");
  r.set(harlow::refs::ratioCommand, 1.3);
  Check(r.steps(0.0, 0.001, 5), "Harlow steps");
  Check(r.get(harlow::refs::gear_5th_selected) == 1.0 &&
            r.get(harlow::refs::gear_6th_selected) == 0.0,
        "ratioCommand 1.3 selects 5th gear at once");
  r.api.FreeInstance(r.c);
  Check(r.master.liveBlocks() == 0, "Harlow returns all memory");
}

}  // namespace

int main() {
  Tilsen();
  Bexley();
  Harlow();
  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
