// The commanded ratio selects the gear state through ten relation flags:
// after initialization (strict comparisons at the thresholds), and when the
// master moves it between communication steps (the event iteration at the
// start of the step, with an indicator exactly at zero keeping its flag).
#include "harlow_fmu/harlow_fmu_fixture.h"

namespace harlow_fmu {
namespace {

constexpr double kStep = 1e-3;

// Every band once inside, every threshold exactly and just beside it.
std::vector<double> RatioTable() {
  std::vector<double> r = {-4.798, -1.0, 0.0, 0.3, 0.6, 0.7, 0.9,
                           1.0,    1.3,  1.9, 2.5, 4.0, 5.4, 9.0};
  for (int i = 1; i <= 10; ++i) {
    r.push_back(kThreshold[i]);
    r.push_back(kThreshold[i] - 1e-9);
    r.push_back(kThreshold[i] + 1e-9);
  }
  return r;
}

void ExpectRelationsOf(Harlow& h, double ratio) {
  const std::vector<double> flags = h.range(kRelation0, 12);
  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(flags[i], ratio > kThreshold[i] ? 1.0 : 0.0) << "relation " << i;
  }
}

TEST(GearSelection, EveryRatioOfTheTableAfterInitialization) {
  for (double ratio : RatioTable()) {
    SCOPED_TRACE(ratio);
    Harlow h;
    h.setCommands(0.0);
    h.set(kRatioCommand, ratio);
    ASSERT_EQ(h.initialize(), fmi2OK);
    EXPECT_EQ(h.gear(), GearOfRatio(ratio));
    ExpectRelationsOf(h, ratio);
    // The sides of the event vector agree with the flags, so the first step
    // changes nothing.
    ASSERT_EQ(h.step(0.0, kStep), fmi2OK);
    EXPECT_EQ(h.gear(), GearOfRatio(ratio));
    ExpectRelationsOf(h, ratio);
  }
}

// 1.0 -> 1.3 crosses the 1.161 threshold of indicator 8: the event iteration
// runs at the communication point where the command changed, before the
// step integrates. The output angle is a clock (x[13] = 3.066 t), and its
// pre value shows the time of the last event iteration.
TEST(GearSelection, ChangeBetweenStepsTakesEffectAtThatCommunicationPoint) {
  Harlow h;
  h.setCommands(0.0);
  ASSERT_EQ(h.initialize(), fmi2OK);
  ASSERT_EQ(h.step(0.0, kStep), fmi2OK);
  ASSERT_EQ(h.gear(), 6);
  const double ratioPre = h.get(Pre(kRatioCommand));
  EXPECT_EQ(ratioPre, 1.0);

  // Without a threshold crossing, nothing runs: no event iteration (the pre
  // values keep those of the last one) and the gear state stays.
  const double lastEventClock = h.get(Pre(kOutputAngle));
  EXPECT_LT(lastEventClock, 3.066 * kStep);
  h.set(kRatioCommand, 1.1);
  ASSERT_EQ(h.step(kStep, kStep), fmi2OK);
  EXPECT_EQ(h.gear(), 6);
  EXPECT_EQ(h.get(Pre(kRatioCommand)), 1.0);
  EXPECT_EQ(h.get(Pre(kOutputAngle)), lastEventClock);

  h.set(kRatioCommand, 1.3);
  ASSERT_EQ(h.step(2 * kStep, kStep), fmi2OK);
  EXPECT_EQ(h.gear(), 5);
  EXPECT_EQ(h.get(kRelation0 + 8), 1.0);
  EXPECT_EQ(h.get(Pre(kRatioCommand)), 1.3);
  EXPECT_TRUE(Near(h.get(Pre(kOutputAngle)), 3.066 * 2 * kStep, 1e-12));
  EXPECT_EQ(h.getInteger(kSideRow + 8), 1);
  EXPECT_EQ(h.getInteger(kMemoryRow + 8), 1);
  // And it stays there.
  ASSERT_EQ(h.step(3 * kStep, kStep), fmi2OK);
  EXPECT_EQ(h.gear(), 5);
}

// A command moved onto a threshold leaves its indicator at exactly zero,
// which keeps the flag: the gear state stays the one it came from, from
// either side. Leaving the threshold again acts normally.
TEST(GearSelection, CommandExactlyOnAThresholdKeepsTheGearItCameFrom) {
  struct Case {
    double from, onto, away;
  };
  const Case cases[] = {{1.0, 1.161, 1.3},  {1.3, 1.161, 1.0},  {4.0, 5.303, 5.4},
                        {5.4, 5.303, 4.0},  {0.3, 0.551, 0.6},  {0.6, 0.551, 0.3},
                        {-1.0, -0.05, 0.0}, {0.0, -0.05, -1.0}, {2.0, 1.586, 1.3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.from << " -> " << k.onto << " -> " << k.away);
    Harlow h;
    h.setCommands(0.0);
    h.set(kRatioCommand, k.from);
    ASSERT_EQ(h.initialize(), fmi2OK);
    ASSERT_EQ(h.step(0.0, kStep), fmi2OK);
    ASSERT_EQ(h.gear(), GearOfRatio(k.from));
    h.set(kRatioCommand, k.onto);
    ASSERT_EQ(h.step(kStep, kStep), fmi2OK);
    EXPECT_EQ(h.gear(), GearOfRatio(k.from));
    // No flag disagreed, so no event iteration ran at the start of the step:
    // the pre values are still those of the last one.
    EXPECT_EQ(h.get(Pre(kRatioCommand)), k.from);
    h.set(kRatioCommand, k.away);
    ASSERT_EQ(h.step(2 * kStep, kStep), fmi2OK);
    EXPECT_EQ(h.gear(), GearOfRatio(k.away));
  }
}

// A walk through all gear states, jumps across many thresholds at once
// (1st <-> reverse crosses all ten), and a command that flips a threshold on
// every step: every step succeeds and shows the band of the command.
TEST(GearSelection, CommandsChangedOnEveryStep) {
  std::vector<double> walk = {5.4,  4.0,    2.5, 1.9, 1.3, 1.0, 0.9, 0.7, 0.6, 0.3,
                              -1.0, 0.3,    0.6, 0.7, 0.9, 1.0, 1.3, 1.9, 2.5, 4.0,
                              5.4,  -4.798, 9.0, 0.0, 2.5, 0.7, 5.4, 0.6};
  for (int i = 0; i < 30; ++i) walk.push_back(i % 2 == 0 ? 1.3 : 1.0);
  for (int i = 0; i < 10; ++i) walk.push_back(i % 2 == 0 ? -4.798 : 9.0);

  Harlow h;
  h.setCommands(0.0);
  ASSERT_EQ(h.initialize(), fmi2OK);
  double t = 0.0;
  for (std::size_t i = 0; i < walk.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "step " << i << ", ratioCommand " << walk[i]);
    h.set(kRatioCommand, walk[i]);
    ASSERT_EQ(h.step(t, kStep), fmi2OK);
    t += kStep;
    EXPECT_EQ(h.gear(), GearOfRatio(walk[i]));
    ExpectRelationsOf(h, walk[i]);
  }
  EXPECT_TRUE(h.master.lines().empty());
}

}  // namespace
}  // namespace harlow_fmu
