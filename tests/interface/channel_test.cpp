// The player's visualization channel and the recording file.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "unit_fixture.h"

using testing_fmu::Instance;
using testing_fmu::ReadDoubles;
using testing_fmu::kTilsenGuid;

namespace {

namespace ref = tilsen::refs;

std::string Scratch(const char* name) { return std::string(FMU_SCRATCH_DIR) + "/" + name; }

// A failing ASSERT_EQ returns from the function it stands in, so this helper must stay void: the
// test is marked as failed, but the caller carries on.
void SetRecording(Instance& in, const std::string& name,
                  fmi2ValueReference vr = ref::recordingFileName) {
  // The array points into name, which may be a caller's temporary, so it is valid only during the
  // call; FMI 2.0 obliges the unit to copy the text.
  const fmi2String text[] = {name.c_str()};
  ASSERT_EQ(in.api.SetString(in.c, &vr, 1, text), fmi2OK);
}

TEST(Channel, RecordsAreHandedOutOnce) {
  Instance in("Tilsen", kTilsenGuid);
  int len = -1;
  double data[8];
  in.setup();
  EXPECT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2Warning);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(in.api.GetVideoData(in.c, data), fmi2Error);

  ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
  EXPECT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2OK);
  // Entering initialization publishes the two-value header, 4.0 and 0.0. Reading consumes it, so
  // the second read below is an error.
  EXPECT_EQ(len, 2);
  ASSERT_EQ(in.api.GetVideoData(in.c, data), fmi2OK);
  EXPECT_EQ(data[0], 4.0);
  EXPECT_EQ(data[1], 0.0);
  EXPECT_EQ(in.api.GetVideoData(in.c, data), fmi2Error);

  ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2OK);
  ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  EXPECT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2OK);
  // A frame is five doubles, with time and lag first and u1 at index 3. The length is 5, not 10:
  // the channel hands out only the frame at 0.01, while a recording file also holds one for the
  // start time.
  EXPECT_EQ(len, 5);
  ASSERT_EQ(in.api.GetVideoData(in.c, data), fmi2OK);
  EXPECT_EQ(data[0], 0.01);
  EXPECT_EQ(data[1], in.get(ref::lag));
  EXPECT_EQ(data[3], 1.0);
  EXPECT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2Warning);
  EXPECT_EQ(in.api.GetVideoDataLength(in.c, nullptr), fmi2Error);
  EXPECT_EQ(in.api.GetVideoData(in.c, nullptr), fmi2Error);
}

TEST(Channel, ErrorRecordPacksTheTextEightBytesToADouble) {
  Instance in("Tilsen", kTilsenGuid);
  in.setup();
  ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
  // Setting NaN is accepted; it fails only when leaving initialization evaluates the derivatives,
  // and that failure produces the error record.
  ASSERT_EQ(in.set(ref::u1, std::nan("")), fmi2OK);
  ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2Error);
  const std::string text =
      "Error at t=0.0000000000000000e+00: index-1 and derivative evaluation failure\n";
  int len = 0;
  ASSERT_EQ(in.api.GetVideoDataLength(in.c, &len), fmi2OK);
  // One marker plus the packed text: 77 characters give 77 / 8 + 2 = 11, the marker and ten
  // doubles whose 80 bytes hold the text and its terminating zero. Since n / 8 + 1 doubles exceed
  // n bytes for every n, the terminator always fits. The unread header is not counted, as the
  // error record has replaced it.
  EXPECT_EQ(len, static_cast<int>(text.size() / 8 + 2));
  std::vector<double> data(len + 1, 7.0);
  ASSERT_EQ(in.api.GetVideoData(in.c, data.data()), fmi2OK);
  EXPECT_EQ(data[0], -1e10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[1])), text);
  EXPECT_EQ(data[len], 7.0);  // nothing past the announced length
}

TEST(Channel, RecordingFileHoldsHeaderFramesAndErrorRecord) {
  const std::string path = Scratch("tilsen_two_steps.bin");
  {
    Instance in("Tilsen", kTilsenGuid);
    SetRecording(in, path);
    ASSERT_EQ(in.initialize(), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.01, 0.01, fmi2True), fmi2OK);
    const double s = in.get(ref::lag);
    ASSERT_EQ(in.api.Terminate(in.c), fmi2OK);
    const std::vector<double> v = ReadDoubles(path);
    // Two header values plus three frames of five make 17: the start frame and one per step. Frame
    // k begins at 2 + 5k, hence the times at 2, 7 and 12, with lag and u1 of the last frame at 13
    // and 15.
    ASSERT_EQ(v.size(), 2u + 3u * 5u);
    EXPECT_EQ(v[0], 4.0);
    EXPECT_EQ(v[1], 0.0);
    EXPECT_EQ(v[2], 0.0);       // frame at the start time
    EXPECT_EQ(v[7], 0.01);
    EXPECT_EQ(v[12], 0.02);
    EXPECT_EQ(v[13], s);
    EXPECT_EQ(v[15], 1.0);      // u1
  }
  // A failing initialization ends the file with the error record.
  const std::string failing = Scratch("tilsen_failing.bin");
  {
    Instance in("Tilsen", kTilsenGuid);
    SetRecording(in, failing);
    in.setup();
    ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
    in.set(ref::u1, std::nan(""));
    ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2Error);
    const std::vector<double> v = ReadDoubles(failing);
    const std::string text =
        "Error at t=0.0000000000000000e+00: index-1 and derivative evaluation failure\n";
    // In the file each character takes a whole double, unlike the channel's packing: header 2,
    // marker 1, 77 characters and a closing zero make 81. The marker follows the header directly,
    // so no frame was written for the start time.
    ASSERT_EQ(v.size(), 2u + 1u + text.size() + 1u);
    EXPECT_EQ(v[2], -1e10);
    for (std::size_t i = 0; i < text.size(); ++i) EXPECT_EQ(v[3 + i], static_cast<double>(text[i]));
    EXPECT_EQ(v.back(), 0.0);
  }
  std::remove(path.c_str());
  std::remove(failing.c_str());
}

TEST(Channel, DisabledNamesOpenNoFileAndFreeClosesAnOpenOne) {
  // The single quotes are part of the name, which must disable recording all the same. A file
  // opened by mistake would land in the working directory, where the fopen below looks.
  const std::string quoted = "'DISABLED'";
  {
    Instance in("Tilsen", kTilsenGuid);
    SetRecording(in, quoted);
    ASSERT_EQ(in.initialize(), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  }
  EXPECT_EQ(std::fopen(quoted.c_str(), "rb"), nullptr);
  // An unwritable name records nothing and fails nothing.
  {
    Instance in("Tilsen", kTilsenGuid);
    SetRecording(in, Scratch("no-such-dir/x.bin"));
    ASSERT_EQ(in.initialize(), fmi2OK);
    EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  }
  // Freed without fmi2Terminate: the stream is closed and flushed.
  const std::string path = Scratch("tilsen_unterminated.bin");
  {
    Instance in("Tilsen", kTilsenGuid);
    SetRecording(in, path);
    ASSERT_EQ(in.initialize(), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
  }
  // Header, start frame and one step: 2 + 2 * 5 = 12 values. The block above must end first,
  // because releasing the instance closes the stream.
  EXPECT_EQ(ReadDoubles(path).size(), 2u + 2u * 5u);
  std::remove(path.c_str());
}

// A recording name set after fmi2SetupExperiment (before or in
// initialization mode, as FMPy sets start values) records the same bytes as
// one set before it.
TEST(Channel, NameSetAfterSetupRecordsTheSameBytes) {
  struct Unit {
    const char* id;
    const char* guid;
    fmi2ValueReference name;
  };
  const Unit units[] = {{"Tilsen", kTilsenGuid, tilsen::refs::recordingFileName},
                        {"Bexley", bexley::refs::kGuid, bexley::refs::recordingFileName}};
  // The order matters: kBeforeSetup yields files[0], the reference, and when >= kInInitialization
  // selects the last two cases.
  enum When { kBeforeSetup, kBeforeEnter, kInInitialization, kTwiceInInitialization };
  for (const Unit& u : units) {
    SCOPED_TRACE(u.id);
    std::vector<std::vector<double>> files;
    for (When when : {kBeforeSetup, kBeforeEnter, kInInitialization, kTwiceInInitialization}) {
      SCOPED_TRACE(static_cast<int>(when));
      const std::string path = Scratch("late_name.bin");
      // A file left by an earlier case could otherwise pass for the output of a run that wrote
      // nothing.
      std::remove(path.c_str());
      {
        Instance in(u.id, u.guid);
        ASSERT_NE(in.c, nullptr);
        if (when == kBeforeSetup) SetRecording(in, path, u.name);
        ASSERT_EQ(in.setup(), fmi2OK);
        if (when == kBeforeEnter) SetRecording(in, path, u.name);
        ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
        if (when == kTwiceInInitialization) SetRecording(in, Scratch("late_name_other.bin"), u.name);
        if (when >= kInInitialization) SetRecording(in, path, u.name);
        ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2OK);
        ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
        ASSERT_EQ(in.api.DoStep(in.c, 0.01, 0.01, fmi2True), fmi2OK);
        ASSERT_EQ(in.api.Terminate(in.c), fmi2OK);
      }
      files.push_back(ReadDoubles(path));
      std::remove(path.c_str());
    }
    ASSERT_FALSE(files[0].empty());
    for (std::size_t k = 1; k < files.size(); ++k) {
      // The size is asserted first because memcmp reads files[0].size() * 8 bytes from both
      // vectors. Unlike ==, a byte comparison tells 0.0 from -0.0.
      ASSERT_EQ(files[k].size(), files[0].size()) << k;
      EXPECT_EQ(std::memcmp(files[k].data(), files[0].data(), files[0].size() * 8), 0) << k;
    }
  }
  std::remove(Scratch("late_name_other.bin").c_str());
}

// A getter that answers fmi2Discard (a NaN input, corrected right after)
// does not end the recording; a second fmi2SetupExperiment does not
// truncate it.
TEST(Channel, RecoverableDiscardAndLateSetupKeepTheRecording) {
  const std::string path = Scratch("tilsen_discard.bin");
  {
    Instance in("Tilsen", kTilsenGuid);
    SetRecording(in, path);
    ASSERT_EQ(in.initialize(), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
    ASSERT_EQ(in.set(ref::u1, std::nan("")), fmi2OK);
    in.get(ref::y);
    EXPECT_EQ(in.last, fmi2Discard);
    ASSERT_EQ(in.set(ref::u1, 1.0), fmi2OK);
    ASSERT_EQ(in.api.DoStep(in.c, 0.01, 0.01, fmi2True), fmi2OK);
    // Setup is refused while stepping, but the refusal must not end the run: the next step still
    // succeeds and adds its frame.
    EXPECT_EQ(in.setup(), fmi2Error);
    ASSERT_EQ(in.api.DoStep(in.c, 0.02, 0.01, fmi2True), fmi2OK);
    ASSERT_EQ(in.api.Terminate(in.c), fmi2OK);
  }
  const std::vector<double> v = ReadDoubles(path);
  // Header plus the start frame and three steps: 2 + 4 * 5 = 22. A frame lost or repeated around
  // the discard would change this count or the times checked below.
  ASSERT_EQ(v.size(), 2u + 4u * 5u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(v[2 + 5 * k], 0.01 * k) << k;
  std::remove(path.c_str());
}

#ifndef _WIN32
// A FIFO (no reader) or a device as the recording name: fmi2SetupExperiment
// returns at once with a warning, the run goes on without recording and the
// special file is left alone.
TEST(Channel, FifosAndDevicesAreRefusedWithoutBlocking) {
  const std::string fifo = Scratch("recording.fifo");
  std::remove(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& name : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    Instance in("Tilsen", kTilsenGuid);
    SetRecording(in, name);
    // Opening a FIFO for writing normally waits for a reader, so setup runs on its own thread with
    // a time limit. The future is declared after in and thus destroyed before it, so the thread
    // cannot outlive the instance it uses.
    std::future<fmi2Status> setup =
        std::async(std::launch::async, [&in] { return in.setup(); });
    if (setup.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Unblock the call so that the test can end, then fail.
      const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      setup.wait();
      if (fd >= 0) close(fd);
      FAIL() << "fmi2SetupExperiment blocked";
    }
    EXPECT_EQ(setup.get(), fmi2OK);
    EXPECT_TRUE(in.master.hasLine("[fmi2SetupExperiment]: recording file '" + name +
                                      "' is not a regular file (a FIFO or a device could "
                                      "block); the run goes on without recording.",
                                  "warning"));
    ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
    ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2OK);
    EXPECT_EQ(in.api.DoStep(in.c, 0.0, 0.01, fmi2True), fmi2OK);
    EXPECT_EQ(in.api.Terminate(in.c), fmi2OK);
  }
  struct stat info;
  ASSERT_EQ(stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  std::remove(fifo.c_str());
}
#endif

}  // namespace
