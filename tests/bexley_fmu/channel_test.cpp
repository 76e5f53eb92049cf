// The player channel and the recording file of the Bexley unit: a header of
// 2 + 4 doubles (29, 4 and the four parameters) and frames of 30 doubles
// (the time and the 29 variables).
#include <cstdio>
#include <fstream>
#include <iterator>

#include "bexley_fmu/bexley_fmu_fixture.h"

namespace bexley_fmu {
namespace {

using testing_fmu::ReadDoubles;
using testing_fmu::SameBits;

// A failed ASSERT inside this helper only returns from the helper, so the calling test still runs
// on with no recording name set.
void SetRecording(Instance& in, const std::string& name) {
  const fmi2ValueReference vr = kRecordingName;
  const fmi2String text[] = {name.c_str()};
  ASSERT_EQ(in.api.SetString(in.c, &vr, 1, text), fmi2OK);
}

// In value-reference order from kStiffT: turbine stiffness and damping, then pump stiffness and
// damping. Each differs from its default, so a header filled with defaults would not match.
const double kParams[4] = {1100.0, 1200.0, 130000.0, 1400.0};

// Relies on the four parameters having consecutive references starting at kStiffT.
void SetParams(Instance& in) {
  for (int p = 0; p < 4; ++p) in.set(kStiffT + p, kParams[p]);
}

// Turbine held and clutch command 0, so the speed ratio is 0 and the capacity factor 3.8e-5. Call
// it after StartAtRest, which would set the pump speed back to 0 and the command to 1.
void StallInputs(Instance& in) {
  in.set(kCommand, 0.0);
  in.set(kOmegaP, 100.0);
  in.set(kOmegaT, 0.0);
}

// Frame data must be x[0] ... x[29] as the getters see them.
void ExpectFrame(Instance& in, const double* frame) {
  // Compares against the live vector, so call it before anything changes the instance after the
  // frame was produced.
  for (fmi2ValueReference i = 0; i < 30; ++i)
    EXPECT_TRUE(SameBits(frame[i], in.get(i))) << "x[" << i << "] " << frame[i];
}

TEST(Channel, HeaderCarriesTheParametersAndFramesTheVariables) {
  Instance in("Bexley", kGuid);
  SetParams(in);
  StallInputs(in);
  in.setup();
  int len = -1;
  // Nothing is pending before initialization mode: the query warns and reports length 0.
  EXPECT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2Warning);
  EXPECT_EQ(len, 0);

  ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
  // The header shows the parameters as they are when it is fetched.
  in.set(kDampP, 1500.0);
  ASSERT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2OK);
  ASSERT_EQ(len, 6);
  double header[7];
  // Guard value behind the six header doubles; it must survive the fetch.
  header[6] = 42.0;
  ASSERT_EQ(in.api.GetVideoData(in.c, header), fmi2OK);
  EXPECT_EQ(header[0], 29.0);
  EXPECT_EQ(header[1], 4.0);
  EXPECT_EQ(header[2], kParams[0]);
  EXPECT_EQ(header[3], kParams[1]);
  EXPECT_EQ(header[4], kParams[2]);
  // The value set in initialization mode, not the 1400 from SetParams.
  EXPECT_EQ(header[5], 1500.0);
  EXPECT_EQ(header[6], 42.0);
  EXPECT_EQ(in.api.GetVideoData(in.c, header), fmi2Error);  // handed out once

  ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2OK);
  // One element more than a frame, again as a guard against writing too far.
  std::vector<double> frame(31, 42.0);
  ASSERT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2OK);
  ASSERT_EQ(len, 30);
  ASSERT_EQ(in.api.GetVideoData(in.c, frame.data()), fmi2OK);
  EXPECT_EQ(frame[0], 0.0);
  EXPECT_EQ(frame[kOmegaP], 100.0);
  // About -34.65 N m: -(30/pi)^2 * 3.8e-5 * 100^2.
  EXPECT_TRUE(Near(frame[kPumpTau], PumpTorque(3.8e-5, 100.0), 1e-12));
  EXPECT_EQ(frame[30], 42.0);
  ExpectFrame(in, frame.data());

  ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  ASSERT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2OK);
  ASSERT_EQ(len, 30);
  ASSERT_EQ(in.api.GetVideoData(in.c, frame.data()), fmi2OK);
  EXPECT_EQ(frame[0], 0.01);
  ExpectFrame(in, frame.data());
  // The step's single frame has been fetched, so the channel is empty again.
  EXPECT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2Warning);
  EXPECT_EQ(len, 0);
}

TEST(Channel, RecordingFileHoldsHeaderAndOneFramePerCommunicationPoint) {
  const std::string path = Scratch("bexley_two_steps.bin");
  std::vector<double> last(30);
  {
    // The inner block ends the instance's life before the file is read back.
    Instance in("Bexley", kGuid);
    StartAtRest(in);
    SetRecording(in, path);
    SetParams(in);
    StallInputs(in);
    ASSERT_EQ(in.initialize(), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.01, 0.01, fmi2True), fmi2OK);
    // Taken before fmi2Terminate, to be matched with the last recorded frame.
    for (fmi2ValueReference i = 0; i < 30; ++i) last[i] = in.get(i);
    ASSERT_EQ(in.api.Terminate(in.c), fmi2OK);
    // After fmi2Terminate the run cannot go on: nothing more to record.
    ASSERT_EQ(in.api.DoStep(in.c, 0.02, 0.01, fmi2True), fmi2Error);
  }
  const std::vector<double> v = ReadDoubles(path);
  // 96 doubles: the header, the start frame and one frame per successful step. Asserted first
  // because the frame pointers below index up to v[95].
  ASSERT_EQ(v.size(), 6u + 3u * 30u);
  EXPECT_EQ(v[0], 29.0);
  EXPECT_EQ(v[1], 4.0);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(v[2 + p], kParams[p]);
  const double* f0 = &v[6];
  const double* f1 = &v[36];
  const double* f2 = &v[66];
  EXPECT_EQ(f0[0], 0.0);
  EXPECT_EQ(f1[0], 0.01);
  EXPECT_EQ(f2[0], 0.02);
  // The start frame: inputs, the placeholders replaced, the start-point torques.
  EXPECT_EQ(f0[kOmegaP], 100.0);
  EXPECT_EQ(f0[kIdCapacity], 1.0);
  EXPECT_EQ(f0[kIdRatio], 2.0);
  EXPECT_EQ(f0[kIdClutch], 3.0);
  EXPECT_EQ(f0[kInitialPass], 0.0);
  // Pump inertia and spring start at rest, so only the damper acts: -100 rad/s * 1400 = -140000 N
  // m.
  EXPECT_EQ(f0[kOutPump], -100.0 * kParams[3]);
  EXPECT_TRUE(Near(f0[kOutTurbine], -1.81 * PumpTorque(3.8e-5, 100.0), 1e-12));
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(SameBits(f2[i], last[i])) << "x[" << i << "]";
  std::remove(path.c_str());
}

TEST(Channel, FailedInitializationEndsTheFileWithTheErrorRecord) {
  const std::string path = Scratch("bexley_failing.bin");
  const std::string text =
      "Simulation terminated at t=0.0000000000000000e+00: variable "
      "`Main.Kordane.at_ds_fmu1.bexley1.combiTable1D1.tableID`(t) must be integer valued\n";
  {
    Instance in("Bexley", kGuid);
    SetRecording(in, path);
    // With the flag cleared the initial pass does not overwrite the IDs, so 0.5 reaches the
    // integer test.
    in.set(kInitialPass, 0.0);
    in.set(kIdCapacity, 0.5);
    in.set(kIdRatio, 2.0);
    in.set(kIdClutch, 3.0);
    in.setup();
    // With a recording file open the unit initializes at once.
    EXPECT_EQ(in.api.EnterInitializationMode(in.c), fmi2Error);
    EXPECT_TRUE(in.master.hasLine("[fmi2EnterInitializationMode]: " + text, "error"));
  }
  const std::vector<double> v = ReadDoubles(path);
  // The header stops after its two counts, without parameters. Then come the marker, one double
  // per character and a closing zero, unlike the player channel, which packs eight characters into
  // each double.
  ASSERT_EQ(v.size(), 2u + 1u + text.size() + 1u);
  EXPECT_EQ(v[0], 29.0);
  EXPECT_EQ(v[1], 4.0);
  // The marker stands where a frame would have its time.
  EXPECT_EQ(v[2], -1e10);
  for (std::size_t i = 0; i < text.size(); ++i)
    EXPECT_EQ(v[3 + i], static_cast<double>(static_cast<signed char>(text[i]))) << i;
  EXPECT_EQ(v.back(), 0.0);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace bexley_fmu
