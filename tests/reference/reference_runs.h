// Reference trajectories: one short, representative scenario per unit, run
// through the exported interface at a given tolerance with 1 ms
// communication steps. After every step all reals (and Harlow's event
// vector) are read back; a record keeps a 64-bit hash of their bit patterns,
// the exact values of the states and outputs, and every few steps the full
// real vector. tools/record_reference.cpp writes the records into
// tests/reference/data/, reference_test.cpp replays the runs and compares
// them bit for bit.
#ifndef TESTS_REFERENCE_REFERENCE_RUNS_H
#define TESTS_REFERENCE_REFERENCE_RUNS_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fmu_units.h"
#include "harness/master.h"

namespace reference {

// The tolerance the recorded trajectories were made with.
constexpr double kTolerance = 0.001;

// Piecewise-linear signal through (t, v) points, held outside them; a time
// listed twice is a step (the later value holds from that time on).
struct Signal {
  unsigned vr;
  std::vector<std::pair<double, double>> points;
  double at(double t) const {
    if (t <= points.front().first) return points.front().second;
    for (std::size_t k = 1; k < points.size(); ++k) {
      const auto& a = points[k - 1];
      const auto& b = points[k];
      if (t < b.first) return a.second + (b.second - a.second) * (t - a.first) / (b.first - a.first);
    }
    return points.back().second;
  }
};

struct Scenario {
  const char* name;     // file name stem in tests/reference/data
  const char* unit;     // model identifier
  const char* guid;
  int nX;               // reals read back: value references 0 .. nX - 1
  int nE;               // integers read back (event vector)
  std::vector<unsigned> tracked;  // states and outputs stored per step
  std::vector<Signal> inputs;     // set before every step at its start time
  int steps;
  double h;
  int fullEvery;  // full real vector every this many steps
  // Start values set before initialization (value reference, value): the
  // runs do not rely on the published start values.
  std::vector<std::pair<unsigned, double>> starts = {};
};

inline std::vector<unsigned> Range(unsigned first, unsigned last) {
  std::vector<unsigned> v;
  for (unsigned k = first; k <= last; ++k) v.push_back(k);
  return v;
}
inline std::vector<unsigned> Join(std::vector<unsigned> a, const std::vector<unsigned>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Tilsen: steps of both inputs (u1 1 -> 3, u2 1 -> 0.5). Step times lie
// between communication points so that no rounding of n * h decides them.
inline Scenario TilsenStep() {
  namespace r = tilsen::refs;
  return {"tilsen_step",
          r::kModelIdentifier,
          r::kGuid,
          r::kRealVectorLength,
          0,
          {r::lag, r::y},
          {{r::u1, {{0.0, 1.0}, {0.0505, 1.0}, {0.0505, 3.0}}},
           {r::u2, {{0.0, 1.0}, {0.1005, 1.0}, {0.1005, 0.5}}}},
          200,
          1e-3,
          50};
}

// Bexley: pump run-up at held turbine, turbine run-up, lock-up engaging,
// from rest (the inertias at rest and both springs relaxed).
inline Scenario BexleyRunup() {
  namespace r = bexley::refs;
  return {"bexley_runup",
          r::kModelIdentifier,
          r::kGuid,
          r::kRealVectorLength,
          0,
          Join(Range(r::turbineCoupling_phi_rel, r::turbineAngle),
               {r::powerLoss, r::pumpTorque, r::turbineTorque}),
          {{r::lockupCommand, {{0.0, 0.0}, {0.2, 0.0}, {0.25, 400.0}}},
           {r::pumpSpeed, {{0.0, 0.0}, {0.1, 200.0}}},
           {r::turbineSpeed, {{0.0, 0.0}, {0.12, 0.0}, {0.24, 180.0}, {0.3, 200.0}}}},
          300,
          1e-3,
          100,
          {{r::pumpInertia_w, 0.0},
           {r::turbineInertia_w, 0.0},
           {r::pumpCoupling_phi_rel, 0.0},
           {r::turbineCoupling_phi_rel, 0.0},
           {r::lockupClutch_capacity, 0.0}}};
}

// Harlow: launch in 1st (start-of-step event at the first step), shift to
// 2nd by clutch handover with ratioCommand stepping after 0.15 s, and the
// third loss-map input stepping after 0.2 s so that its lag crosses the axis
// end inside a step (located events), and back after 0.25 s.
inline Scenario HarlowLaunch() {
  namespace r = harlow::refs;
  std::vector<Signal> in;
  in.push_back({r::capacityCommand_rev, {{0.0, 0.0}}});
  in.push_back({r::capacityCommand_1st, {{0.0, 400.0}, {0.15, 400.0}, {0.2, 0.0}}});
  in.push_back({r::capacityCommand_2nd, {{0.0, 0.0}, {0.15, 0.0}, {0.2, 400.0}}});
  for (unsigned vr = r::capacityCommand_3rd; vr <= r::capacityCommand_9th; ++vr)
    in.push_back({vr, {{0.0, 0.0}}});
  in.push_back({r::lossMapInput3,
                {{0.0, 3e-5}, {0.2005, 3e-5}, {0.2005, 1e-4}, {0.2505, 1e-4}, {0.2505, 3e-5}}});
  in.push_back({r::lossMapInput2, {{0.0, 1000.0}}});
  in.push_back({r::ratioCommand, {{0.0, 5.354}, {0.1505, 5.354}, {0.1505, 3.243}}});
  in.push_back({r::inputTorque, {{0.0, 0.0}, {0.1, 150.0}}});
  in.push_back({r::outputSpeed, {{0.0, 0.0}, {1.0, 3.0}}});
  return {"harlow_launch",
          r::kModelIdentifier,
          r::kGuid,
          r::kRealVectorLength,
          60,
          Join(Range(r::clutch_1st_capacity, r::lossTorque), {r::powerLoss, r::outputTorque}),
          in,
          300,
          1e-3,
          100};
}

inline std::vector<Scenario> AllScenarios() { return {TilsenStep(), BexleyRunup(), HarlowLaunch()}; }

// FNV-1a over bytes.
inline uint64_t Hash(uint64_t h, const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= 1099511628211ull;
  }
  return h;
}
constexpr uint64_t kHashSeed = 14695981039346656037ull;

struct StepRecord {
  int step = 0;
  double t = 0.0;
  uint64_t hash = 0;
  std::vector<double> tracked;
  std::vector<double> full;  // empty unless a full record
};

struct Trajectory {
  std::string error;  // non-empty when the run failed
  std::vector<StepRecord> steps;
};

// Runs a scenario; toleranceDefined is set with the given tolerance.
inline Trajectory Run(const Scenario& s, double tolerance) {
  Trajectory out;
  const harness::Api& api = harness::LoadUnit(s.unit);
  harness::Master master;
  fmi2Component c = api.Instantiate("reference", fmi2CoSimulation, s.guid, "", master.callbacks(),
                                    fmi2False, fmi2False);
  if (c == nullptr) {
    out.error = "instantiation failed";
    return out;
  }
  auto setInputs = [&](double t) {
    for (const Signal& sig : s.inputs) {
      const double v = sig.at(t);
      api.SetReal(c, &sig.vr, 1, &v);
    }
  };
  std::vector<fmi2ValueReference> vr(s.nX);
  for (int k = 0; k < s.nX; ++k) vr[k] = static_cast<fmi2ValueReference>(k);
  std::vector<fmi2ValueReference> ivr(s.nE);
  for (int k = 0; k < s.nE; ++k) ivr[k] = static_cast<fmi2ValueReference>(k);
  std::vector<double> x(s.nX);
  std::vector<fmi2Integer> e(s.nE);
  bool ok = true;
  for (const auto& [vr, v] : s.starts) ok = ok && api.SetReal(c, &vr, 1, &v) == fmi2OK;
  ok = ok && api.SetupExperiment(c, fmi2True, tolerance, 0.0, fmi2False, 0.0) == fmi2OK;
  setInputs(0.0);
  ok = ok && api.EnterInitializationMode(c) == fmi2OK && api.ExitInitializationMode(c) == fmi2OK;
  for (int n = 0; ok && n < s.steps; ++n) {
    const double t = n * s.h;
    setInputs(t);
    if (api.DoStep(c, t, s.h, fmi2True) != fmi2OK) {
      out.error = "fmi2DoStep failed at step " + std::to_string(n + 1);
      break;
    }
    if (api.GetReal(c, vr.data(), vr.size(), x.data()) != fmi2OK ||
        (s.nE > 0 && api.GetInteger(c, ivr.data(), ivr.size(), e.data()) != fmi2OK)) {
      out.error = "reading values failed at step " + std::to_string(n + 1);
      break;
    }
    StepRecord r;
    r.step = n + 1;
    r.t = x[0];
    r.hash = Hash(kHashSeed, x.data(), x.size() * sizeof(double));
    if (s.nE > 0) r.hash = Hash(r.hash, e.data(), e.size() * sizeof(fmi2Integer));
    for (unsigned k : s.tracked) r.tracked.push_back(x[k]);
    if (r.step % s.fullEvery == 0) r.full = x;
    out.steps.push_back(std::move(r));
  }
  if (!ok && out.error.empty()) out.error = "initialization failed";
  api.FreeInstance(c);
  return out;
}

// ---- text form ---------------------------------------------------------------

inline std::string Exact(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

inline std::string Format(const Scenario& s, double tolerance, const Trajectory& tr) {
  std::ostringstream o;
  o << "# Reference trajectory written by tools/record_reference.cpp; do not edit.\n";
  o << "# step <n> <time> <hash of all reals and integers> <tracked values>\n";
  o << "# full <n> <x[0]> ... <x[nX-1]>\n";
  o << "scenario " << s.name << "\nunit " << s.unit << "\ntolerance " << Exact(tolerance)
    << "\nsteps " << s.steps << " " << Exact(s.h) << "\ntracked";
  for (unsigned k : s.tracked) o << " " << k;
  o << "\n";
  for (const StepRecord& r : tr.steps) {
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(r.hash));
    o << "step " << r.step << " " << Exact(r.t) << " " << hash;
    for (double v : r.tracked) o << " " << Exact(v);
    o << "\n";
    if (!r.full.empty()) {
      o << "full " << r.step;
      for (double v : r.full) o << " " << Exact(v);
      o << "\n";
    }
  }
  return o.str();
}

// Parses the records of a file written by Format; returns false with a
// reason on malformed input.
inline bool Parse(const std::string& text, Trajectory& tr, std::string& why) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string kind;
    ls >> kind;
    if (kind == "step") {
      StepRecord r;
      std::string t, hash, v;
      ls >> r.step >> t >> hash;
      r.t = std::strtod(t.c_str(), nullptr);
      r.hash = std::strtoull(hash.c_str(), nullptr, 16);
      while (ls >> v) r.tracked.push_back(std::strtod(v.c_str(), nullptr));
      tr.steps.push_back(std::move(r));
    } else if (kind == "full") {
      int n = 0;
      std::string v;
      ls >> n;
      if (tr.steps.empty() || tr.steps.back().step != n) {
        why = "full record " + std::to_string(n) + " does not follow its step record";
        return false;
      }
      while (ls >> v) tr.steps.back().full.push_back(std::strtod(v.c_str(), nullptr));
    }
  }
  return true;
}

inline bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream o;
  o << f.rdbuf();
  text = o.str();
  return true;
}

}  // namespace reference

#endif
