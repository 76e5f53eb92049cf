// A master built for both platforms, for the Linux/Windows parity test: it
// runs one unit through its exports with inputs described in a plain text
// file, and writes the bit patterns of the chosen real and integer
// variables after initialization and after every communication step. It
// can also save the serialized state after a given step, or start from a
// serialized state (written by either platform's build) instead of
// initializing.
//
//   fmu_parity <case file> <trace file> [save <step> <image file>] [resume <image file>]
//
// Case file, one item per line, every real given as the 16 hex digits of
// its bit pattern (so that no decimal conversion can differ):
//   unit <identifier> <guid>
//   steps <count> <h> <start time> <tolerance or "none">
//   reals <count> <vr> ...
//   integers <count> <vr> ...
//   start <vr> <value>
//   integer <vr> <decimal value>     (an Integer or Enumeration start value)
//   input <vr> <count> <t> <v> ...   (piecewise linear, held outside; a
//                                     time listed twice is a step)
// Trace file: per record (initialization = step 0, then steps 1 .. count,
// or resume step + 1 .. count) the reals as little-endian doubles, then the
// integers as little-endian 32-bit integers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "harness/master.h"
#include "reference/reference_runs.h"

namespace {

double FromBits(const std::string& hex) {
  const uint64_t bits = std::strtoull(hex.c_str(), nullptr, 16);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Piecewise linear through its points, held outside them; a time listed
// twice is a step (the same signal form as the reference trajectories).
using Input = reference::Signal;

struct Case {
  std::string unit, guid;
  int steps = 0;
  double h = 0.0, t0 = 0.0, tolerance = 0.0;
  bool toleranceDefined = false;
  std::vector<fmi2ValueReference> reals, integers;
  std::vector<std::pair<fmi2ValueReference, double>> starts;
  std::vector<std::pair<fmi2ValueReference, fmi2Integer>> integerStarts;
  std::vector<Input> inputs;
};

bool ReadCase(const char* path, Case& c, std::string& why) {
  std::ifstream f(path);
  if (!f) {
    why = std::string("cannot read ") + path;
    return false;
  }
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string kind, a, b, d;
    in >> kind;
    if (kind.empty() || kind[0] == '#') continue;
    if (kind == "unit") {
      in >> c.unit >> c.guid;
    } else if (kind == "steps") {
      in >> c.steps >> a >> b >> d;
      c.h = FromBits(a);
      c.t0 = FromBits(b);
      c.toleranceDefined = d != "none";
      if (c.toleranceDefined) c.tolerance = FromBits(d);
    } else if (kind == "reals" || kind == "integers") {
      auto& list = kind == "reals" ? c.reals : c.integers;
      int n = 0;
      in >> n;
      for (int k = 0; k < n; ++k) {
        unsigned vr = 0;
        in >> vr;
        list.push_back(vr);
      }
    } else if (kind == "start") {
      unsigned vr = 0;
      in >> vr >> a;
      c.starts.emplace_back(vr, FromBits(a));
    } else if (kind == "integer") {
      unsigned vr = 0;
      int v = 0;
      in >> vr >> v;
      c.integerStarts.emplace_back(vr, v);
    } else if (kind == "input") {
      Input s;
      int n = 0;
      in >> s.vr >> n;
      for (int k = 0; k < n; ++k) {
        in >> a >> b;
        s.points.emplace_back(FromBits(a), FromBits(b));
      }
      if (s.points.empty()) {
        why = "input without points: " + line;
        return false;
      }
      c.inputs.push_back(std::move(s));
    } else {
      why = "unknown line: " + line;
      return false;
    }
    if (!in && !in.eof()) {
      why = "malformed line: " + line;
      return false;
    }
  }
  if (c.unit.empty() || c.steps <= 0 || c.reals.empty()) {
    why = "the case needs unit, steps and reals";
    return false;
  }
  return true;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "fmu_parity: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s <case file> <trace file> [save <step> <image file>] "
                 "[resume <image file>]\n",
                 argv[0]);
    return 2;
  }
  Case c;
  std::string why;
  if (!ReadCase(argv[1], c, why)) return Fail(why);
  int saveAt = -1;
  std::string savePath, resumePath;
  for (int k = 3; k < argc; ++k) {
    const std::string opt = argv[k];
    if (opt == "save" && k + 2 < argc) {
      saveAt = std::atoi(argv[k + 1]);
      savePath = argv[k + 2];
      k += 2;
    } else if (opt == "resume" && k + 1 < argc) {
      resumePath = argv[++k];
    } else {
      return Fail("unknown option " + opt);
    }
  }

  std::FILE* trace = std::fopen(argv[2], "wb");
  if (trace == nullptr) return Fail(std::string("cannot write ") + argv[2]);
  std::vector<double> x(c.reals.size());
  std::vector<fmi2Integer> e(c.integers.size());

  const harness::Api& api = harness::LoadUnit(c.unit);
  harness::Master master;
  fmi2Component comp = api.Instantiate("parity", fmi2CoSimulation, c.guid.c_str(), "",
                                       master.callbacks(), fmi2False, fmi2False);
  if (comp == nullptr) return Fail("instantiation failed");
  auto setInputs = [&](double t) {
    for (const Input& s : c.inputs) {
      const double v = s.at(t);
      const fmi2ValueReference vr = s.vr;
      api.SetReal(comp, &vr, 1, &v);
    }
  };
  auto record = [&]() {
    if (api.GetReal(comp, c.reals.data(), c.reals.size(), x.data()) != fmi2OK ||
        (!e.empty() && api.GetInteger(comp, c.integers.data(), e.size(), e.data()) != fmi2OK))
      return false;
    return std::fwrite(x.data(), sizeof(double), x.size(), trace) == x.size() &&
           std::fwrite(e.data(), sizeof(fmi2Integer), e.size(), trace) == e.size();
  };

  if (api.SetupExperiment(comp, c.toleranceDefined ? fmi2True : fmi2False, c.tolerance, c.t0,
                          fmi2False, 0.0) != fmi2OK)
    return Fail("fmi2SetupExperiment failed");
  for (const auto& s : c.starts) api.SetReal(comp, &s.first, 1, &s.second);
  for (const auto& s : c.integerStarts)
    if (api.SetInteger(comp, &s.first, 1, &s.second) != fmi2OK)
      return Fail("setting integer " + std::to_string(s.first) + " failed");
  setInputs(c.t0);
  if (api.EnterInitializationMode(comp) != fmi2OK || api.ExitInitializationMode(comp) != fmi2OK)
    return Fail("initialization failed");

  int first = 0;
  if (!resumePath.empty()) {
    std::ifstream f(resumePath, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int64_t stepOfImage = 0;
    if (bytes.size() < sizeof stepOfImage) return Fail("cannot read " + resumePath);
    // The image file starts with the step after which it was taken.
    std::memcpy(&stepOfImage, bytes.data(), sizeof stepOfImage);
    fmi2FMUstate state = nullptr;
    if (api.DeSerializeFMUstate(comp, reinterpret_cast<const fmi2Byte*>(bytes.data()) + 8,
                                bytes.size() - 8, &state) != fmi2OK ||
        api.SetFMUstate(comp, state) != fmi2OK || api.FreeFMUstate(comp, &state) != fmi2OK)
      return Fail("restoring " + resumePath + " failed");
    first = static_cast<int>(stepOfImage);
  } else if (!record()) {
    return Fail("reading values after initialization failed");
  }

  for (int n = first; n < c.steps; ++n) {
    const double t = c.t0 + n * c.h;
    setInputs(t);
    if (api.DoStep(comp, t, c.h, fmi2True) != fmi2OK)
      return Fail("fmi2DoStep failed at step " + std::to_string(n + 1));
    if (!record()) return Fail("reading values failed at step " + std::to_string(n + 1));
    if (n + 1 == saveAt) {
      fmi2FMUstate state = nullptr;
      size_t size = 0;
      if (api.GetFMUstate(comp, &state) != fmi2OK ||
          api.SerializedFMUstateSize(comp, state, &size) != fmi2OK)
        return Fail("taking the state failed");
      std::vector<fmi2Byte> image(size);
      const int64_t step = saveAt;
      std::FILE* out = std::fopen(savePath.c_str(), "wb");
      const bool ok = api.SerializeFMUstate(comp, state, image.data(), size) == fmi2OK &&
                      out != nullptr && std::fwrite(&step, sizeof step, 1, out) == 1 &&
                      std::fwrite(image.data(), 1, size, out) == size;
      if (out != nullptr && std::fclose(out) != 0) return Fail("cannot write " + savePath);
      api.FreeFMUstate(comp, &state);
      if (!ok) return Fail("serializing the state failed");
    }
  }
  api.Terminate(comp);
  api.FreeInstance(comp);
  if (std::fclose(trace) != 0) return Fail(std::string("cannot write ") + argv[2]);
  return 0;
}
