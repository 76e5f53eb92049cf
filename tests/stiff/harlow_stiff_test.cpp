// The stiff solver on the Harlow gear set, through the exported interface:
// the engaged-path torque balance at every communication step, one long
// step against many short ones, events located inside a step, snapshots,
// failures, threads and memory.
#include <thread>

#include "harlow_fmu/harlow_fmu_fixture.h"

namespace harlow_fmu {
namespace {

constexpr fmi2ValueReference kSolver = 60;  // first integer after the event vector
constexpr int kCashKarp = 1;
constexpr int kStiff = 2;

// Torque transmitted by clutch k (1..10): capacity times characteristic for
// the first (it has no element of its own), clutch_2nd.torque ...
// clutch_rev.torque for the others.
double ClutchTorque(Harlow& h, int k) {
  namespace r = harlow::refs;
  return k == 1 ? h.get(Capacity(1)) * h.get(r::clutch_1st_characteristic)
                : h.get(static_cast<fmi2ValueReference>(r::clutch_2nd_torque - 2 + k));
}

// One engaged path in neutral (no loss term): capacity 400 N m on clutch k,
// 100 N m on the input shaft, the output shaft at 20 rad/s. In the steady
// state the clutch carries the input torque, T_k = 100 N m, the output shaft
// receives r_k T_k, and the clutch slides by T_k / (5 * 400) = 0.05 rad/s,
// dissipating T_k^2 / 2000 = 5 W, far below the band bound T_k * 0.2 rad/s.
void PrepareEngaged(Harlow& h, int clutch) {
  h.setCommands(0.0);
  h.set(CapacityCommand(clutch), 400.0);
  h.set(kRatioCommand, 0.0);
  h.set(kInputTorque, 100.0);
  h.set(kOutputSpeed, 20.0);
}

TEST(StiffHarlow, EngagedPathCarriesTheInputTorqueAtEveryCommunicationStep) {
  struct Path {
    int clutch;
    double ratio;
  };
  const Path paths[] = {{1, 5.354}, {5, 1.211}, {10, -4.798}};
  for (const Path& p : paths) {
    for (double dt : {1e-4, 1e-3, 1e-2, 0.25}) {
      SCOPED_TRACE(testing::Message() << "clutch " << p.clutch << ", step " << dt);
      Harlow h;
      ASSERT_EQ(h.setInteger(kSolver, kStiff), fmi2OK);
      PrepareEngaged(h, p.clutch);
      ASSERT_EQ(h.initialize(), fmi2OK);
      std::vector<double> torque, output, loss;
      const int n = static_cast<int>(std::lround(1.0 / dt));
      for (int i = 0; i < n; ++i) {
        ASSERT_EQ(h.step(i * dt, dt), fmi2OK);
        if ((i + 1) * dt <= 0.5 + 1e-12) continue;  // mean over the last half second
        torque.push_back(ClutchTorque(h, p.clutch));
        output.push_back(h.get(kOutputTorque));
        loss.push_back(h.get(kPowerLoss));
      }
      auto mean = [](const std::vector<double>& v) {
        double s = 0.0;
        for (double x : v) s += x;
        return s / static_cast<double>(v.size());
      };
      auto spread = [](const std::vector<double>& v) {
        const auto mm = std::minmax_element(v.begin(), v.end());
        return *mm.second - *mm.first;
      };
      EXPECT_TRUE(Near(mean(torque), 100.0, 0.01));
      EXPECT_TRUE(Near(mean(output), p.ratio * 100.0, 0.01));
      EXPECT_LE(spread(torque), 0.02 * 100.0);
      EXPECT_LE(spread(output), 0.02 * std::fabs(p.ratio) * 100.0);
      EXPECT_LE(*std::max_element(loss.begin(), loss.end()), 100.0 * 0.2 + 1.0);
    }
  }
}

// A driven 1st gear with its loss maps for 10 s under constant inputs: one
// communication step over the whole run ends where 10000 steps of 1 ms end,
// within 1 % of each state (of its nominal size for states near zero). The outputs are not compared:
// outputTorque takes the clutch_rev sliding acceleration that the unit
// estimates from the last two communication points, which a 10 s step sees
// as the mean of the whole run-up.
TEST(StiffHarlow, OneLongStepEndsWhereShortStepsEnd) {
  auto run = [](int solver, double dt) {
    Harlow h;
    EXPECT_EQ(h.setInteger(kSolver, solver), fmi2OK);
    PrepareEngaged(h, 1);
    h.set(kRatioCommand, 5.354);
    h.set(kThirdCommand, 3e-5);
    h.set(harlow::refs::lossMapInput2, 1000.0);
    EXPECT_EQ(h.initialize(), fmi2OK);
    const int n = static_cast<int>(std::lround(10.0 / dt));
    for (int i = 0; i < n; ++i) EXPECT_EQ(h.step(i * dt, dt), fmi2OK);
    EXPECT_EQ(h.gear(), 1);
    return h.range(1, harlow::Layout::nS);
  };
  const std::vector<double> longStep = run(kStiff, 10.0);
  const std::vector<double> shortSteps = run(kStiff, 1e-3);
  for (std::size_t i = 0; i < longStep.size(); ++i) {
    SCOPED_TRACE("state x" + std::to_string(i + 1));
    const double floor = 0.01 * harlow::Layout::kStateNominal[i];
    EXPECT_TRUE(Near(longStep[i], shortSteps[i], 0.01, floor));
  }
}

// The third loss-map input x[17] lags its command with 0.01 s and passes the
// axis ends 8.6e-6 and 6.5e-5 at times known in closed form; the crossings
// are located inside the communication steps on the method's continuous
// output. The output angle is a clock (output speed 1 rad/s) whose value at
// the event iteration the pre block keeps. The continuous output is of
// order 3: over steps of at most 0.2 ms its error in x17 is about
// h^4 * 100^4 * 1e-4 ~ 2e-11, or 2e-9 s at the crossing slopes of ~1e-2 /s.
TEST(StiffHarlow, ThirdAxisCrossingsAreLocatedInsideTheStep) {
  const double x0 = 0.0;
  const double u = 1e-4;
  const double dt = 2e-4;
  Harlow h;
  ASSERT_EQ(h.setInteger(kSolver, kStiff), fmi2OK);
  h.setCommands(0.0);
  h.set(kRatioCommand, 0.0);
  h.set(kOutputSpeed, 1.0);
  h.set(kThirdInput, x0);
  h.set(kThirdCommand, u);
  ASSERT_EQ(h.initialize(), fmi2OK);
  const fmi2ValueReference lowFlag = kRelation0 + 11;
  const fmi2ValueReference highFlag = kRelation0 + 0;
  double low = h.get(lowFlag);
  double high = h.get(highFlag);
  int seen = 0;
  for (int i = 0; i < 60; ++i) {
    const double t0 = i * dt;
    ASSERT_EQ(h.step(t0, dt), fmi2OK);
    const double t1 = t0 + dt;
    SCOPED_TRACE(t1);
    EXPECT_TRUE(Near(h.get(kThirdInput), LagValue(x0, u, t1), 1e-6, 1e-12));
    const bool turned = h.get(lowFlag) != low || h.get(highFlag) != high;
    const bool lowTurned = h.get(lowFlag) != low;
    low = h.get(lowFlag);
    high = h.get(highFlag);
    if (!turned) continue;
    ++seen;
    const double level = lowTurned ? 8.6e-6 : 6.5e-5;
    const double located = h.get(Pre(kOutputAngle));
    EXPECT_GE(located, t0);
    EXPECT_LE(located, t1);
    EXPECT_NEAR(located, LagCrossing(x0, u, level), 1e-8);
    EXPECT_GT(h.get(Pre(kThirdInput)), level);
  }
  EXPECT_EQ(seen, 2);
  EXPECT_TRUE(h.master.lines().empty());
}

// Inputs of a short shift from 1st to 2nd: capacity handed over from 0.1 s
// to 0.2 s, the commanded ratio switching at 0.1 s.
void ShiftInputs(Harlow& h, double t) {
  const double s = std::clamp((t - 0.1) / 0.1, 0.0, 1.0);
  h.set(CapacityCommand(1), 400.0 * (1.0 - s));
  h.set(CapacityCommand(2), 400.0 * s);
  h.set(kRatioCommand, t < 0.1 ? 5.354 : 3.243);
  h.set(kInputTorque, 150.0 * std::clamp(t / 0.05, 0.0, 1.0));
  h.set(kOutputSpeed, 3.0 * t);
}

std::vector<double> RunShift(Harlow& h, int from, int to) {
  std::vector<double> out;
  for (int i = from; i < to; ++i) {
    const double t = i * 1e-3;
    ShiftInputs(h, t);
    EXPECT_EQ(h.step(t, 1e-3), fmi2OK);
    for (fmi2ValueReference vr : {kOutputTorque, kPowerLoss, kInputSpeed}) out.push_back(h.get(vr));
  }
  return out;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void StartShift(Harlow& h) {
  ASSERT_EQ(h.setInteger(kSolver, kStiff), fmi2OK);
  h.setCommands(0.0);
  h.set(kThirdCommand, 3e-5);
  h.set(harlow::refs::lossMapInput2, 1000.0);
  ShiftInputs(h, 0.0);
  ASSERT_EQ(h.initialize(), fmi2OK);
}

// A snapshot taken mid-run and restored, in the same instance after it ran
// on and in a fresh one from the serialized bytes, continues exactly as the
// run that never stopped: the solver carries nothing but the state image.
TEST(StiffHarlow, SnapshotRestoredMidRunContinuesBitForBit) {
  Harlow plain;
  StartShift(plain);
  RunShift(plain, 0, 150);
  const std::vector<double> reference = RunShift(plain, 150, 250);

  Harlow h;
  StartShift(h);
  RunShift(h, 0, 150);
  fmi2FMUstate image = nullptr;
  ASSERT_EQ(h.api.GetFMUstate(h.c, &image), fmi2OK);
  EXPECT_TRUE(SameBits(RunShift(h, 150, 250), reference));
  ASSERT_EQ(h.api.SetFMUstate(h.c, image), fmi2OK);
  EXPECT_TRUE(SameBits(RunShift(h, 150, 250), reference)) << "restored in the same instance";

  size_t size = 0;
  ASSERT_EQ(h.api.SerializedFMUstateSize(h.c, image, &size), fmi2OK);
  std::vector<char> bytes(size);
  ASSERT_EQ(h.api.SerializeFMUstate(h.c, image, bytes.data(), size), fmi2OK);
  ASSERT_EQ(h.api.FreeFMUstate(h.c, &image), fmi2OK);

  Harlow fresh;
  ASSERT_EQ(fresh.setInteger(kSolver, kStiff), fmi2OK);
  fmi2FMUstate copy = nullptr;
  ASSERT_EQ(fresh.api.DeSerializeFMUstate(fresh.c, bytes.data(), size, &copy), fmi2OK);
  ASSERT_EQ(fresh.api.SetFMUstate(fresh.c, copy), fmi2OK);
  EXPECT_TRUE(SameBits(RunShift(fresh, 150, 250), reference)) << "restored in a fresh instance";
  ASSERT_EQ(fresh.api.FreeFMUstate(fresh.c, &copy), fmi2OK);
}

// Instances on parallel threads give what they give one after the other.
TEST(StiffHarlow, ParallelInstancesMatchSerialOnes) {
  auto run = []() {
    Harlow h;
    StartShift(h);
    return RunShift(h, 0, 250);
  };
  const std::vector<double> serial = run();
  std::vector<std::vector<double>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&r, &run]() { r = run(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(SameBits(r, serial));
}

// The workspace is one block from the master's allocator, taken at the
// first step under the solver and kept until the instance is freed.
TEST(StiffHarlow, WorkspaceIsTakenOnceFromTheMaster) {
  Harlow h;
  StartShift(h);
  const long before = h.master.liveBlocks();
  RunShift(h, 0, 1);
  EXPECT_EQ(h.master.liveBlocks(), before + 1);
  const long total = h.master.totalAllocations();
  RunShift(h, 1, 150);
  EXPECT_EQ(h.master.liveBlocks(), before + 1);
  EXPECT_EQ(h.master.totalAllocations(), total);

  // Without it the step fails like any other step.
  Harlow starved;
  StartShift(starved);
  starved.master.failAllocationNumber(starved.master.totalAllocations() + 1);
  EXPECT_EQ(starved.step(0.0, 1e-3), fmi2Error);
  EXPECT_EQ(starved.lastError(),
            TerminatedText("fmi2DoStep", 0.0, "cannot allocate the workspace of the stiff solver"));
}

// A not-a-number input fails the step with the same message and status
// under both solvers, at the same time.
TEST(StiffHarlow, UndefinedInputFailsAsUnderTheExplicitSolver) {
  std::string messages[2];
  for (int solver : {kCashKarp, kStiff}) {
    SCOPED_TRACE(solver);
    Harlow h;
    ASSERT_EQ(h.setInteger(kSolver, solver), fmi2OK);
    PrepareEngaged(h, 1);
    ASSERT_EQ(h.initialize(), fmi2OK);
    ASSERT_EQ(h.step(0.0, 1e-3), fmi2OK);
    h.set(kInputTorque, std::nan(""));
    EXPECT_EQ(h.step(1e-3, 1e-3), fmi2Error);
    EXPECT_TRUE(h.terminated());
    messages[solver - 1] = h.lastError();
  }
  EXPECT_FALSE(messages[0].empty());
  EXPECT_EQ(messages[1], messages[0]);
}

}  // namespace
}  // namespace harlow_fmu
