// Records the reference trajectories of the three units (scenarios in
// tests/reference/reference_runs.h) at tolerance 0.001 and writes one file
// per scenario into the given directory. reference_test replays them bit
// for bit; re-record after a deliberate change of the numbers with
//
//   cmake --build build --target update_reference_data
//
//   record_reference <output directory> [scenario name ...]
#include <cstdio>
#include <string>

#include "reference/reference_runs.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output directory> [scenario ...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  int failures = 0;
  for (const reference::Scenario& s : reference::AllScenarios()) {
    bool wanted = argc == 2;
    for (int k = 2; k < argc; ++k) wanted = wanted || s.name == std::string(argv[k]);
    if (!wanted) continue;
    const reference::Trajectory tr = reference::Run(s, reference::kTolerance);
    if (!tr.error.empty()) {
      std::fprintf(stderr, "%s: %s\n", s.name, tr.error.c_str());
      ++failures;
      continue;
    }
    const std::string path = dir + "/" + s.name + ".ref";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const std::string text = reference::Format(s, reference::kTolerance, tr);
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0) {
      std::fprintf(stderr, "%s: cannot write %s\n", s.name, path.c_str());
      ++failures;
      continue;
    }
    std::printf("%s: %zu steps -> %s\n", s.name, tr.steps.size(), path.c_str());
  }
  return failures == 0 ? 0 : 1;
}
