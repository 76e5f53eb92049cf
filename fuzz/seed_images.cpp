// Writes real state images of the unit into the directory given as the only
// argument: the seed corpus of the unit's fuzzer. The images cover both
// instance types, the string variable unset and set, and the lifecycle
// points at which a master takes snapshots.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_master.h"

namespace {

bool WriteImage(fmi2Component c, const std::string& path) {
  fmi2FMUstate s = nullptr;
  if (fmi2GetFMUstate(c, &s) != fmi2OK) return false;
  std::size_t n = 0;
  bool ok = fmi2SerializedFMUstateSize(c, s, &n) == fmi2OK;
  std::vector<fmi2Byte> bytes(n);
  ok = ok && fmi2SerializeFMUstate(c, s, bytes.data(), n) == fmi2OK;
  fmi2FreeFMUstate(c, &s);
  if (!ok) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  ok = std::fwrite(bytes.data(), 1, n, f) == n;
  return std::fclose(f) == 0 && ok;
}

std::size_t FreshImageSize(fmi2Type type) {
  fmi2Component c = fuzz::Instantiate(type);
  if (c == nullptr) return 0;
  fmi2FMUstate s = nullptr;
  std::size_t n = 0;
  if (fmi2GetFMUstate(c, &s) != fmi2OK || fmi2SerializedFMUstateSize(c, s, &n) != fmi2OK) n = 0;
  fmi2FreeFMUstate(c, &s);
  fmi2FreeInstance(c);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int written = 0;
  bool ok = true;
  auto save = [&](fmi2Component c, const char* what) {
    const std::string path = dir + "/" + std::to_string(written++) + "_" + what + ".img";
    if (!WriteImage(c, path)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      ok = false;
    }
  };
  // A model-exchange image is longer by the start-value buffer, nX doubles;
  // the string variable's value reference is nX + 1.
  const std::size_t cs = FreshImageSize(fmi2CoSimulation);
  const std::size_t me = FreshImageSize(fmi2ModelExchange);
  if (cs == 0 || me <= cs || (me - cs) % 8 != 0) {
    std::fprintf(stderr, "cannot take images of the unit\n");
    return 1;
  }
  const fmi2ValueReference stringVr = static_cast<fmi2ValueReference>((me - cs) / 8 + 1);
  for (fmi2Type type : {fmi2CoSimulation, fmi2ModelExchange}) {
    const char* label = type == fmi2CoSimulation ? "cs" : "me";
    for (bool named : {false, true}) {
      fmi2Component c = fuzz::Instantiate(type);
      if (c == nullptr) {
        std::fprintf(stderr, "cannot instantiate the unit\n");
        return 1;
      }
      const std::string tag = std::string(label) + (named ? "_named" : "");
      if (named) {
        // "DISABLED" never opens a recording file.
        const fmi2String text = "DISABLED";
        if (fmi2SetString(c, &stringVr, 1, &text) != fmi2OK) ok = false;
      }
      save(c, (tag + "_instantiated").c_str());
      fmi2SetupExperiment(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
      fmi2EnterInitializationMode(c);
      save(c, (tag + "_initialization").c_str());
      fmi2ExitInitializationMode(c);
      save(c, (tag + "_initialized").c_str());
      double t = 0.0;
      for (int k = 0; k < 5; ++k, t += 0.01) fmi2DoStep(c, t, 0.01, fmi2True);
      save(c, (tag + "_stepped").c_str());
      fmi2Terminate(c);
      save(c, (tag + "_terminated").c_str());
      fmi2FreeInstance(c);
    }
  }
  return ok ? 0 : 1;
}
