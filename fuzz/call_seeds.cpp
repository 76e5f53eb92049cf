// Writes the seed inputs of the call-sequence fuzzer of one unit: an
// ordinary run with snapshots, and one reproducer for each fault the
// call-sequence fuzzing has found in the interface layer (the hang on a
// non-finite time, the read after release in fmi2SetString, the blocking
// open of a FIFO, the lost recordings, the call sequences the lifecycle
// rules refuse, the step after a failed step, the flag bytes of the state
// image). Usage: fuzz_call_seeds_<Unit> <directory>.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/call_ops.h"
#include FUZZ_UNIT_HEADER

namespace {

using Unit = FUZZ_UNIT_LAYOUT;
using namespace calls;

// Value references found in the unit's variable table (by name, or the
// first of a kind); ~0u when the unit has none.
unsigned ByName(const char* name) {
  const fmu::VarList vars = Unit::Variables();
  // The type test comes first, so an Integer, Boolean or String variable with the same name is
  // passed over, and the first Real match in table order wins.
  for (int k = 0; k < vars.count; ++k)
    if (vars.data[k].type == fmu::VarType::Real && std::strcmp(vars.data[k].name, name) == 0)
      return vars.data[k].vr;
  // Callers compare with ~0u before they build a script, because the sentinel would otherwise be
  // encoded as an ordinary value reference.
  return ~0u;
}
unsigned First(fmu::Causality causality, fmu::Initial initial) {
  const fmu::VarList vars = Unit::Variables();
  for (int k = 0; k < vars.count; ++k) {
    const fmu::VarInfo& v = vars.data[k];
    if (v.type == fmu::VarType::Real && v.causality == causality && v.initial == initial)
      return v.vr;
  }
  return ~0u;
}
unsigned FirstInput() {
  const fmu::VarList vars = Unit::Variables();
  for (int k = 0; k < vars.count; ++k)
    if (vars.data[k].causality == fmu::Causality::Input) return vars.data[k].vr;
  return ~0u;
}

// Everything but op and slot keeps its zero default, so an operation that carries more fields is
// encoded with zeros unless the caller fills them in.
Fields Of(Op op, int slot = 0) {
  Fields f;
  f.op = op;
  f.slot = static_cast<uint8_t>(slot);
  return f;
}
// The logging value goes out as a raw byte rather than as 0 or 1, which lets a seed pass an
// argument such as 5.
Fields Instantiate(int slot, bool coSimulation, int logging = 0) {
  Fields f = Of(kInstantiate, slot);
  f.flag = coSimulation ? 1 : 0;
  f.small = static_cast<uint8_t>(logging);
  return f;
}
Fields Setup(int slot, Number start, Number stop = Num(0.0), bool stopDefined = false) {
  Fields f = Of(kSetupExperiment, slot);
  // Bit 1 marks the stop time as defined. Bit 0, the tolerance, stays clear, yet OpFields still
  // writes all three numbers, so the flag alone says which of them count.
  f.flag = stopDefined ? 2 : 0;
  f.a = start;
  f.b = stop;
  f.c = Num(0.0);
  return f;
}
Fields Step(int slot, Number h, bool fromLast = true, Number t = Num(0.0)) {
  Fields f = Of(kDoStep, slot);
  // With kLastPoint the encoder leaves f.a out, so t has an effect only when fromLast is false.
  f.timePick = fromLast ? kLastPoint : kTimeNumber;
  f.a = t;
  f.b = h;
  f.flag = 1;
  return f;
}
Fields SetReal(int slot, unsigned vr, Number v) {
  Fields f = Of(kSetReal, slot);
  f.count = 1;
  // kAny makes the encoder write the reference itself as four bytes; with kInstanceReal or
  // kStringVr, vr[0] would be dropped. A raw value then gives 17 bytes in all: opcode, slot,
  // count, pick, 4 for the reference and 9 for the number.
  f.vrPick[0] = kAny;
  f.vr[0] = vr;
  f.value[0] = v;
  return f;
}
Fields GetReal(int slot, unsigned vr) {
  Fields f = Of(kGetReal, slot);
  f.count = 1;
  f.vrPick[0] = kAny;
  f.vr[0] = vr;
  return f;
}
Fields SetString(int slot, TextPick first, int second = -1) {
  Fields f = Of(kSetString, slot);
  // For this operation the count is one less than the number of texts: OpFields computes 1 + count
  // % 2, so 0 writes text[0] alone and 1 writes both.
  f.count = second < 0 ? 0 : 1;
  f.text[0] = first;
  f.text[1] = static_cast<uint8_t>(second < 0 ? 0 : second);
  return f;
}
Fields GetString(int slot) {
  Fields f = Of(kGetString, slot);
  f.count = 1;
  // kStringVr lies above kAny, so no reference bytes follow the pick.
  f.vrPick[0] = kStringVr;
  return f;
}
// For kSerializeRoundTrip the flag and count stay 0, which means no mutated bytes, no short size
// and no putting back.
Fields State(Op op, int slot, int state) {
  Fields f = Of(op, slot);
  f.state = static_cast<uint8_t>(state);
  return f;
}

// Instantiated for co-simulation, set up (stop time 10), initialized.
Script Initialized(int slot = 0) {
  Script s;
  s.op(Instantiate(slot, true))
      .op(Setup(slot, Num(0.0), Num(10.0), true))
      .op(Of(kEnterInitializationMode, slot))
      .op(Of(kExitInitializationMode, slot));
  return s;
}

// The name becomes the file name, so it has to be unique within Seeds(); a duplicate would
// overwrite the earlier file.
struct Seed {
  std::string name;
  Script script;
};

std::vector<Seed> Seeds() {
  // A unit may lack any of these variables. The blocks below test for ~0u, so the set of seeds and
  // the operations in them differ between units.
  const unsigned input = FirstInput();
  const unsigned output = First(fmu::Causality::Output, fmu::Initial::Calculated);
  const unsigned calculated = First(fmu::Causality::Local, fmu::Initial::Calculated);
  const unsigned state = 1;
  std::vector<Seed> seeds;
  auto add = [&](const char* name, Script s) { seeds.push_back({name, s}); };

  {  // An ordinary run with snapshots, a serialized copy and the player's records.
    Script s = Initialized();
    // The snapshot is taken after the first step and put back after the second, so the third step
    // starts again from the earlier point. Slot 1 later receives the same snapshot variable,
    // filled from slot 0, straight after its instantiation.
    s.op(Of(kVideoData)).op(Step(0, Num(0.01))).op(State(kGetFMUstate, 0, 0));
    s.op(Step(0, Num(0.01))).op(Of(kVideoData)).op(State(kSetFMUstate, 0, 0));
    s.op(Step(0, Num(0.01))).op(State(kSerializeRoundTrip, 0, 0));
    s.op(Instantiate(1, true)).op(State(kSetFMUstate, 1, 0)).op(Step(1, Num(0.01)));
    s.op(Of(kTerminate)).op(Of(kFreeInstance)).op(Of(kFreeInstance, 1));
    add("ordinary_run", s);
  }
  // A NaN communication point (and the units' ways of reaching a NaN state).
  add("hang_nan_time", Initialized().op(Step(0, Num(0.01), false, Pick(kNaN))));
  // The instance is of the other type and gets no set-up or initialization before its first step.
  // The second step takes its time from the last point, so it depends on what the NaN step left
  // there.
  add("hang_model_exchange_at_once",
      Script().op(Instantiate(0, false)).op(Step(0, Num(0.01), false, Pick(kNaN))).op(Step(0, Num(0.01))));
  if (ByName("capacityCommand_2nd") != ~0u) {
    Script s = Initialized();
    s.op(SetReal(0, ByName("capacityCommand_2nd"), Pick(kNaN)))
        .op(Step(0, Num(0.01), false, Pick(kNaN)));
    add("hang_nan_capacity_command", s);
  }
  if (ByName("inputInertia") != ~0u) {
    Script s;
    s.op(Instantiate(0, true)).op(Setup(0, Num(0.0))).op(Of(kEnterInitializationMode));
    // The value is set between entering and leaving initialization mode, so it is already in place
    // when initialization completes.
    s.op(SetReal(0, ByName("inputInertia"), Pick(kZero))).op(Of(kExitInitializationMode));
    s.op(Step(0, Num(0.01), false, Pick(kNaN)));
    add("hang_zero_inertia", s);
  }
  if (ByName("pumpAngle") != ~0u) {
    Script s;
    s.op(Instantiate(0, true)).op(Setup(0, Num(0.0))).op(Of(kEnterInitializationMode));
    s.op(SetReal(0, ByName("pumpAngle"), Pick(kNaN))).op(Of(kExitInitializationMode));
    s.op(Step(0, Num(0.01), false, Pick(kNaN)));
    add("hang_nan_pump_angle", s);
  }
  // The first set-up has a NaN start and no stop time; the second has a valid start and a NaN stop
  // marked as defined. Each bad time is thus tried on its own.
  add("setup_nan_times", Script()
                             .op(Instantiate(0, true))
                             .op(Setup(0, Pick(kNaN)))
                             .op(Setup(0, Num(0.0), Pick(kNaN), true))
                             .op(Of(kEnterInitializationMode))
                             .op(Of(kExitInitializationMode))
                             .op(Step(0, Num(0.01))));
  // The text handed out by fmi2GetString passed back after a longer one.
  add("string_read_after_release", Script()
                                       .op(Instantiate(0, true))
                                       .op(SetString(0, kFileA))
                                       .op(GetString(0))
                                       .op(SetString(0, kFileLong, kHandedOut))
                                       .op(GetString(0)));
  add("fifo_recording", Script().op(Instantiate(0, true)).op(SetString(0, kFifo)).op(Setup(0, Num(0.0))));
  {
    Script s;
    s.op(Instantiate(0, true)).op(Setup(0, Num(0.0))).op(Of(kEnterInitializationMode));
    // The file name arrives after the set-up, while the instance is in initialization mode; the
    // seeds below that use kFileA before stepping give it ahead of the set-up.
    s.op(SetString(0, kFileA)).op(Of(kExitInitializationMode)).op(Step(0, Num(0.01)));
    s.op(Of(kTerminate));
    add("name_in_initialization_mode", s);
  }
  if (input != ~0u) {
    Script s;
    s.op(Instantiate(0, true)).op(SetString(0, kFileA)).op(Setup(0, Num(0.0)));
    s.op(Of(kEnterInitializationMode)).op(Of(kExitInitializationMode)).op(Step(0, Num(0.01)));
    // The NaN is replaced by 1.0 before the next step, so that step runs with a finite input
    // again.
    s.op(SetReal(0, input, Pick(kNaN))).op(GetReal(0, input + 0)).op(SetReal(0, input, Num(1.0)));
    // The set-up is repeated in the middle of a run, without entering initialization mode again.
    s.op(Step(0, Num(0.01))).op(Setup(0, Num(0.0))).op(Step(0, Num(0.01))).op(Of(kTerminate));
    add("discard_and_setup_again", s);

    Script f;
    f.op(Instantiate(0, true)).op(SetString(0, kFileA)).op(Setup(0, Num(0.0)));
    // A script has no conditions: the exit, the video data and the step that follow are issued
    // whatever the earlier calls return.
    f.op(Of(kEnterInitializationMode)).op(SetReal(0, state, Pick(kNaN))).op(GetReal(0, input));
    f.op(Of(kExitInitializationMode)).op(Of(kVideoData)).op(Step(0, Num(0.01)));
    add("exit_after_failed_initialization", f);

    Script g = Initialized();
    // Three steps in a row: one ordinary, one with a NaN input, and one after the input is finite
    // again. The snapshot and the reset come after them, and the last step follows the reset with
    // no new set-up.
    g.op(Step(0, Num(0.01))).op(SetReal(0, input, Pick(kNaN))).op(Step(0, Num(0.01)));
    g.op(SetReal(0, input, Num(1.0))).op(Step(0, Num(0.01))).op(GetReal(0, state));
    g.op(State(kGetFMUstate, 0, 1)).op(Of(kReset)).op(Step(0, Num(0.01)));
    add("step_after_failed_step", g);
  }
  {
    Script s = Initialized();
    // Initialized() has already completed one initialization, so this is a second set-up and a
    // second pass through the mode on the same instance.
    s.op(Setup(0, Num(0.5))).op(Of(kEnterInitializationMode)).op(Of(kExitInitializationMode));
    s.op(SetReal(0, 0, Num(7.0))).op(SetString(0, kFileA)).op(SetReal(0, state, Num(0.5)));
    if (output != ~0u) s.op(SetReal(0, output, Num(1.0)));
    if (calculated != ~0u) s.op(SetReal(0, calculated, Num(1.0)));
    // A negative step size from the last point, then a step at t = 20, past the stop time of 10
    // given in Initialized(); the second set-up defines no stop time.
    s.op(Step(0, Pick(kMinusSmall))).op(Step(0, Num(0.01), false, Num(20.0)));
    s.op(Of(kTerminate)).op(Step(0, Num(0.01)));
    // Slot 1 is stepped without any set-up and then leaves a mode it never entered.
    s.op(Instantiate(1, true)).op(Step(1, Num(0.01))).op(Of(kExitInitializationMode, 1));
    add("call_sequence", s);
  }
  {
    Script s;
    // The logging arguments 5 here and 2 below are neither 0 nor 1. The snapshot is taken before
    // the logging call, whose flag and category count are both 0.
    s.op(Instantiate(0, true, 5)).op(State(kGetFMUstate, 0, 0)).op(Of(kSetDebugLogging));
    s.op(Instantiate(1, false, 2)).op(State(kSerializeRoundTrip, 1, 0));
    add("image_flag_bytes", s);
  }
  {
    Script s;
    Fields fail = Of(kFailAllocation);
    fail.small = 2;
    // The operation counts allocations from its own place in the sequence, so it has to precede
    // the calls it is meant to hit. The second one, with small at 0, comes just before the long
    // file name and the snapshot on slot 1.
    s.op(fail).op(Instantiate(0, true)).op(Instantiate(1, true)).op(Of(kFailAllocation));
    s.op(SetString(1, kFileLong)).op(State(kGetFMUstate, 1, 2));
    add("allocation_failures", s);
  }
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  for (const Seed& seed : Seeds()) {
    // The directory must already exist, since fopen does not create it.
    const std::string path = std::string(argv[1]) + "/" + seed.name + ".calls";
    // Binary mode keeps bytes equal to a newline unchanged on platforms that translate text, and
    // an existing file of that name is replaced.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      // Stops at the first file that cannot be opened; the seeds written before it stay in the
      // directory.
      return 1;
    }
    std::fwrite(seed.script.bytes.data(), 1, seed.script.bytes.size(), f);
    std::fclose(f);
  }
  return 0;
}
