// Replays the recorded reference trajectories at tolerance 0.001 and
// requires every real and integer to match bit for bit after every step.
// On a mismatch the first differing step is reported with the states and
// outputs that differ there and, at the next full record, the first
// differing value reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "reference/reference_runs.h"

namespace {

// Comparing the object bytes is stricter than ==: 0.0 and -0.0 differ here, while two NaNs with
// the same payload count as equal.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class Replay : public ::testing::TestWithParam<reference::Scenario> {};

TEST_P(Replay, MatchesRecordBitForBit) {
  const reference::Scenario& s = GetParam();
  std::string text;
  const std::string path = std::string(REFERENCE_DATA_DIR) + "/" + s.name + ".ref";
  ASSERT_TRUE(reference::ReadFile(path, text)) << "missing " << path;
  reference::Trajectory expected;
  std::string why;
  ASSERT_TRUE(reference::Parse(text, expected, why)) << why;
  // A fatal check, as is the one on actual.steps below: the loops index both step lists with the
  // same n and m and rely on equal lengths.
  ASSERT_EQ(expected.steps.size(), static_cast<std::size_t>(s.steps)) << path;

  const reference::Trajectory actual = reference::Run(s, reference::kTolerance);
  ASSERT_EQ(actual.error, "");
  ASSERT_EQ(actual.steps.size(), expected.steps.size());
  for (std::size_t n = 0; n < actual.steps.size(); ++n) {
    const reference::StepRecord& a = actual.steps[n];
    const reference::StepRecord& e = expected.steps[n];
    // A step is passed over only when its hash and the bits of its time both agree; tracked values
    // and full records serve the report alone.
    if (a.hash == e.hash && SameBits(a.t, e.t)) continue;
    std::ostringstream diff;
    diff << s.name << ": first difference after step " << e.step << " (t = " << e.t << ")";
    for (std::size_t k = 0; k < s.tracked.size() && k < e.tracked.size(); ++k)
      if (!SameBits(a.tracked[k], e.tracked[k]))
        diff << "\n  x[" << s.tracked[k] << "] = " << reference::Exact(a.tracked[k])
             << ", recorded " << reference::Exact(e.tracked[k]);
    // The search starts at n itself, so a full record at the failing step is used. Steps without
    // one are skipped: if index 7 differs and the next full record is at index 10, 7 to 9 are
    // passed over. The last break ends the search at that record even when none of its values
    // differ.
    for (std::size_t m = n; m < actual.steps.size(); ++m) {
      const auto& af = actual.steps[m].full;
      const auto& ef = expected.steps[m].full;
      if (ef.empty()) continue;
      for (std::size_t k = 0; k < ef.size() && k < af.size(); ++k)
        if (!SameBits(af[k], ef[k])) {
          diff << "\n  at the full record of step " << expected.steps[m].step << ": x[" << k
               << "] = " << reference::Exact(af[k]) << ", recorded " << reference::Exact(ef[k]);
          break;
        }
      break;
    }
    // FAIL leaves the test body, so later differing steps are not reported.
    FAIL() << diff.str()
           << "\n(after a deliberate change: cmake --build build --target update_reference_data)";
  }
}

INSTANTIATE_TEST_SUITE_P(Units, Replay, ::testing::ValuesIn(reference::AllScenarios()),
                         [](const ::testing::TestParamInfo<reference::Scenario>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs unique names. The same name also selects the .ref file.
                           return std::string(info.param.name);
                         });

// Each registered unit has its recorded trajectory.
TEST(Replay, CoversEveryRegisteredUnit) {
  const std::vector<reference::Scenario> all = reference::AllScenarios();
  for (const fmu_units::UnitInfo& u : fmu_units::kUnits) {
    // Identifier and guid must both match, so a unit whose guid has changed counts as uncovered
    // until a scenario carries the new one.
    const bool covered = std::any_of(all.begin(), all.end(), [&](const reference::Scenario& s) {
      return std::strcmp(s.unit, u.identifier) == 0 && std::strcmp(s.guid, u.guid) == 0;
    });
    EXPECT_TRUE(covered) << u.identifier << " has no reference trajectory";
  }
}

}  // namespace
