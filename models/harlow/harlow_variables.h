// Harlow: variable layout, dimensions and identity of the nine-speed gear
// set with reverse. The one table built below is the source of the start
// values (SetDefaults) and of modelDescription.xml.
//
// x[0]          time
// x[1..18]      states             x[19..184]   algebraics (x[183], x[184] outputs)
// x[185..199]   inputs             x[200..310]  discrete (110 table IDs, initialPass)
// x[311]        termination code   x[312..323]  relation flags
// x[324..345]   parameters         x[346..363]  derivatives of x[1..18]
// x[364..686]   pre-values of x[1..323]
// x[687..698]   event indicators   x[699..702]  history of the input-derivative estimator
//
// The 110 table-ID variables and the 100 loss-map slice values are named
// from their table paths; the maps follow the lexicographic order of their
// names (1, 10, 11, ..., 19, 2, 20, 3, ..., 9), which MapAt() computes.
//
// This header depends only on engine/variables.h so that host tools can
// include it on its own.
#ifndef MODELS_HARLOW_HARLOW_VARIABLES_H
#define MODELS_HARLOW_HARLOW_VARIABLES_H

#include <array>
#include <initializer_list>

#include "runtime/engine/variables.h"

namespace harlow {

namespace paths {

constexpr int kMapCount = 20;
constexpr int kSlicesPerMap = 5;
constexpr int kClutchCount = 10;
constexpr int kTableVariableCount = kClutchCount + kMapCount * kSlicesPerMap;  // 110

// Whether the decimal text of a sorts before that of b (a, b > 0).
constexpr bool DecimalTextLess(int a, int b) {
  int da[12] = {};
  int db[12] = {};
  int na = 0;
  int nb = 0;
  for (int v = a; v > 0; v /= 10) da[na++] = v % 10;
  for (int v = b; v > 0; v /= 10) db[nb++] = v % 10;
  // Compare most significant digits first; a proper prefix sorts first.
  for (int i = 0; i < na && i < nb; ++i) {
    const int ca = da[na - 1 - i];
    const int cb = db[nb - 1 - i];
    if (ca != cb) return ca < cb;
  }
  return na < nb;
}

// Position (0-based) of map m (1..20) in the lexicographic order of the map
// names combiTable3D1 ... combiTable3D20.
constexpr int MapPosition(int m) {
  int p = 0;
  for (int other = 1; other <= kMapCount; ++other)
    if (DecimalTextLess(other, m)) ++p;
  return p;
}

// Map number at position p (0..19) of that order.
constexpr int MapAt(int p) {
  for (int m = 1; m <= kMapCount; ++m)
    if (MapPosition(m) == p) return m;
  return 0;
}

static_assert(MapAt(0) == 1 && MapAt(1) == 10 && MapAt(10) == 19 && MapAt(11) == 2 &&
                  MapAt(12) == 20 && MapAt(13) == 3 && MapAt(19) == 9,
              "map order must be 1, 10, 11, ..., 19, 2, 20, 3, ..., 9");

// Ordinal suffix of clutch c (0..9): 1st ... 9th, rev.
constexpr const char* ClutchSuffix(int c) {
  constexpr const char* kSuffix[kClutchCount] = {"1st", "2nd", "3rd", "4th", "5th",
                                                 "6th", "7th", "8th", "9th", "rev"};
  return (c >= 0 && c < kClutchCount) ? kSuffix[c] : "";
}

// Bounded text assembly into a caller-owned buffer (no allocation).
struct TextBuffer {
  char* data;
  int capacity;
  int length;

  TextBuffer(char* buffer, int cap) : data(buffer), capacity(cap), length(0) {
    if (capacity > 0) data[0] = '\0';
  }
  TextBuffer& Add(const char* text) {
    for (; text != nullptr && *text != '\0' && length + 1 < capacity; ++text)
      data[length++] = *text;
    if (capacity > 0) data[length] = '\0';
    return *this;
  }
  TextBuffer& Add(int value) {
    char digits[12];
    int n = 0;
    unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
    if (value < 0) digits[n++] = '-';
    char one[2] = {0, 0};
    while (n > 0) {
      one[0] = digits[--n];
      Add(one);
    }
    return *this;
  }
};

// Path (below the unit's component) of the table whose ID variable is
// x[199 + j], j = 1..110: clutch_1st.combiTable1Ds1 ... clutch_rev.combiTable1Ds1,
// then transmissionLoss.combiTable3D<m>.combiTable2D1[<s>] with j = 11 + 5p + s - 1
// and p the position of map m. Appends nothing for any other j.
inline void AppendTablePath(TextBuffer& out, int j) {
  if (j >= 1 && j <= kClutchCount) {
    out.Add("clutch_").Add(ClutchSuffix(j - 1)).Add(".combiTable1Ds1");
  } else if (j > kClutchCount && j <= kTableVariableCount) {
    const int q = j - kClutchCount - 1;
    out.Add("transmissionLoss.combiTable3D")
        .Add(MapAt(q / kSlicesPerMap))
        .Add(".combiTable2D1[")
        .Add(q % kSlicesPerMap + 1)
        .Add("]");
  }
}

}  // namespace paths

namespace vars {

using fmu::VarInfo;
namespace var = fmu::var;

constexpr int kEntryCount = 705;  // x[0..702], instanceReal, recordingFileName
constexpr int kNameCapacity = 80;

// Gear states in the order of their (flag, summed value, loss term) triples
// x[152..181].
constexpr const char* kTripleGear[10] = {"rev", "9th", "1st", "2nd", "3rd",
                                         "4th", "5th", "6th", "7th", "8th"};

// The map stored alone (x[19..28]) for each gear state, by x index.
struct SingleMap {
  const char* gear;
  int map;
};
constexpr SingleMap kSingleMap[10] = {{"rev", 11}, {"1st", 2}, {"9th", 20}, {"2nd", 3}, {"3rd", 4},
                                      {"4th", 5},  {"5th", 6}, {"6th", 7},  {"7th", 8}, {"8th", 9}};

constexpr const char* kRelationText[12] = {
    "Relation flag: lossMapInput3 (filtered) >= 6.5e-5 (top of the third map axis)",
    "Relation flag: ratioCommand > -0.05",
    "Relation flag: ratioCommand > 0.95",
    "Relation flag: ratioCommand > 0.815",
    "Relation flag: ratioCommand > 0.551",
    "Relation flag: ratioCommand > 0.667",
    "Relation flag: ratioCommand > 1.586",
    "Relation flag: ratioCommand > 2.202",
    "Relation flag: ratioCommand > 1.161",
    "Relation flag: ratioCommand > 3.193",
    "Relation flag: ratioCommand > 5.303",
    "Relation flag: lossMapInput3 (filtered) < 8.6e-6 (below the third map axis)",
};
// Start values of the relation flags (6th gear selected, x[17] = 0).
constexpr double kRelationStart[12] = {0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1};

constexpr double kRatioStart[10] = {5.354, 3.243, 2.252, 1.636, 1.211,
                                    1.0,   0.865, 0.717, 0.601, -4.798};

// Per clutch (1st ... 9th, rev): the path ratio, the capacity command and
// the capacity.
constexpr const char* kRatioText[paths::kClutchCount] = {
    "Ratio of the 1st-gear path (clutch_1st): input speed / output speed when locked",
    "Ratio of the 2nd-gear path (clutch_2nd): input speed / output speed when locked",
    "Ratio of the 3rd-gear path (clutch_3rd): input speed / output speed when locked",
    "Ratio of the 4th-gear path (clutch_4th): input speed / output speed when locked",
    "Ratio of the 5th-gear path (clutch_5th): input speed / output speed when locked",
    "Ratio of the 6th-gear path (clutch_6th): input speed / output speed when locked",
    "Ratio of the 7th-gear path (clutch_7th): input speed / output speed when locked",
    "Ratio of the 8th-gear path (clutch_8th): input speed / output speed when locked",
    "Ratio of the 9th-gear path (clutch_9th): input speed / output speed when locked",
    ("Ratio of the reverse path (clutch_rev): input speed / output speed when locked; "
     "negative, and a divisor in several equations, so it must not be 0"),
};
constexpr const char* kCommandText[paths::kClutchCount] = {
    "Torque capacity command of clutch_1st, the clutch of the 1st-gear path (ratio_1st, 5.354); "
    "0 opens it",
    "Torque capacity command of clutch_2nd, the clutch of the 2nd-gear path (ratio_2nd, 3.243); "
    "0 opens it",
    "Torque capacity command of clutch_3rd, the clutch of the 3rd-gear path (ratio_3rd, 2.252); "
    "0 opens it",
    "Torque capacity command of clutch_4th, the clutch of the 4th-gear path (ratio_4th, 1.636); "
    "0 opens it",
    "Torque capacity command of clutch_5th, the clutch of the 5th-gear path (ratio_5th, 1.211); "
    "0 opens it",
    "Torque capacity command of clutch_6th, the clutch of the 6th-gear path (ratio_6th, 1); "
    "0 opens it",
    "Torque capacity command of clutch_7th, the clutch of the 7th-gear path (ratio_7th, 0.865); "
    "0 opens it",
    "Torque capacity command of clutch_8th, the clutch of the 8th-gear path (ratio_8th, 0.717); "
    "0 opens it",
    "Torque capacity command of clutch_9th, the clutch of the 9th-gear path (ratio_9th, 0.601); "
    "0 opens it",
    "Torque capacity command of clutch_rev, the clutch of the reverse path (ratio_rev, -4.798); "
    "0 opens it",
};
constexpr const char* kCapacityText[paths::kClutchCount] = {
    "Torque capacity of clutch_1st: capacityCommand_1st lagged with 0.02 s (state)",
    "Torque capacity of clutch_2nd: capacityCommand_2nd lagged with 0.02 s (state)",
    "Torque capacity of clutch_3rd: capacityCommand_3rd lagged with 0.02 s (state)",
    "Torque capacity of clutch_4th: capacityCommand_4th lagged with 0.02 s (state)",
    "Torque capacity of clutch_5th: capacityCommand_5th lagged with 0.02 s (state)",
    "Torque capacity of clutch_6th: capacityCommand_6th lagged with 0.02 s (state)",
    "Torque capacity of clutch_7th: capacityCommand_7th lagged with 0.02 s (state)",
    "Torque capacity of clutch_8th: capacityCommand_8th lagged with 0.02 s (state)",
    "Torque capacity of clutch_9th: capacityCommand_9th lagged with 0.02 s (state)",
    "Torque capacity of clutch_rev: capacityCommand_rev lagged with 0.02 s (state)",
};

class VariableTable {
 public:
  VariableTable() {
    for (int vr = 0; vr <= 702; ++vr) Describe(vr);
    Put(var::InstanceReal(703));
    Put(var::RecordingFileName(704));
  }
  fmu::VarList List() const { return {entries_, count_}; }

 private:
  paths::TextBuffer Name() { return paths::TextBuffer(names_[count_], kNameCapacity); }

  void Put(const VarInfo& v) { entries_[count_++] = v; }
  // The name assembled in names_[count_] for the entry made next.
  const char* Named() const { return names_[count_]; }
  void Algebraic(unsigned vr, const char* description, const char* unit, double start = 0.0) {
    Put(var::Algebraic(vr, Named(), description, unit, start));
  }
  void Work(unsigned vr, const char* description, const char* unit) {
    Put(var::Work(vr, Named(), description, unit));
  }

  // The entry of x[vr]; called for vr = 0, 1, 2, ... so that entry k is x[k].
  void Describe(int vr) {
    using paths::ClutchSuffix;
    paths::TextBuffer n = Name();
    if (vr == 0) {
      Put(var::Time());
    } else if (vr <= 10) {
      n.Add("clutch_").Add(ClutchSuffix(vr - 1)).Add(".capacity");
      Put(var::State(vr, Named(), kCapacityText[vr - 1], "N.m", 0.0));
    } else if (vr <= 18) {
      struct State {
        const char* name;
        const char* description;
        const char* unit;
      };
      static constexpr State kStates[8] = {
          {"inputAngle", "Input shaft angle", "rad"},
          {"inputSpeed",
           "Input shaft speed (state; start it at ratio * outputSpeed for a launch in gear)",
           "rad/s"},
          {"outputAngle", "Output shaft angle", "rad"},
          {"transmissionLoss.torqueFiltered",
           "inputTorque lagged with 0.01 s (loss-map axis 2 of maps 1 to 10)", "N.m"},
          {"transmissionLoss.speedFiltered",
           "inputSpeed in rev/min lagged with 0.01 s (loss-map axis 1)", "rev/min"},
          {"transmissionLoss.input2Filtered",
           "lossMapInput2 / 1000 lagged with 0.01 s (loss-map axis 2 of maps 11 to 20)", "kPa"},
          {"transmissionLoss.input3Filtered", "lossMapInput3 lagged with 0.01 s (loss-map axis 3)",
           "m2/s"},
          {"lossTorque",
           "Drag torque on the input shaft: negated sum of the active loss terms, "
           "lagged with 0.01 s",
           "N.m"},
      };
      const State& s = kStates[vr - 11];
      // The input shaft speed is published: a coupled master feeds it back
      // to whatever drives the input torque.
      Put(vr == 12 ? var::OutputState(vr, s.name, s.description, s.unit, 0.0)
                   : var::State(vr, s.name, s.description, s.unit, 0.0));
    } else if (vr <= 28) {
      const SingleMap& m = kSingleMap[vr - 19];
      n.Add("transmissionLoss.combiTable3D").Add(m.map).Add(".y");
      Algebraic(vr, "Loss-map value after the third-axis step (one map of its gear state)", "N.m");
    } else if (vr <= 38) {
      n.Add("clutch_").Add(ClutchSuffix(vr - 29)).Add(".characteristic");
      Algebraic(vr, "Friction characteristic over the sliding speed", nullptr,
                vr == 38 ? 13.710668 : 0.0);
    } else if (vr == 39) {
      n.Add("clutch_rev.slidingSpeed");
      Algebraic(vr, "Sliding speed of clutch_rev: ratio_rev * outputSpeed - inputSpeed", "rad/s",
                -14.710668);
    } else if (vr <= 48) {
      n.Add("clutch_").Add(ClutchSuffix(vr - 39)).Add(".torque");
      Algebraic(vr, "Torque transmitted by the clutch: capacity * characteristic", "N.m");
    } else if (vr == 49) {
      n.Add("inputDrivingTorque");
      Algebraic(vr, "Torque driving the input shaft besides the clutches: lossTorque + inputTorque",
                "N.m");
    } else if (vr == 50) {
      n.Add("clutchTorqueOnInput");
      Algebraic(vr, "Negated sum of the ten clutch torques, acting on the input shaft", "N.m",
                -0.0);
    } else if (vr <= 150) {
      const int q = vr - 51;
      n.Add("transmissionLoss.combiTable3D")
          .Add(paths::MapAt(q / paths::kSlicesPerMap))
          .Add(".combiTable2D1[")
          .Add(q % paths::kSlicesPerMap + 1)
          .Add("].y");
      Algebraic(vr, "Loss-map slice value at one point of the third axis", "N.m");
    } else if (vr == 151) {
      n.Add("gear_neutral.selected");
      Algebraic(vr, "1 when neutral is the selected gear state, else 0", nullptr);
    } else if (vr <= 181) {
      const int q = vr - 152;
      n.Add("gear_").Add(kTripleGear[q / 3]);
      switch (q % 3) {
        case 0:
          n.Add(".selected");
          Algebraic(vr, "1 when this gear state is selected, else 0", nullptr,
                    vr == 173 ? 1.0 : 0.0);
          break;
        case 1:
          n.Add(".lossSum");
          Algebraic(vr, "Sum of the two loss-map values of this gear state", "N.m");
          break;
        default:
          n.Add(".lossTerm");
          Algebraic(vr, "Loss term: selected flag * loss sum", "N.m");
          break;
      }
    } else if (vr == 182) {
      n.Add("clutch_rev.slidingAcceleration");
      Algebraic(vr, "Estimated time derivative of clutch_rev.slidingSpeed", "rad/s2", -0.0);
    } else if (vr == 183) {
      Put(var::Output(vr, "powerLoss", "Absolute difference between input and output power", "W",
                      0.0));
    } else if (vr == 184) {
      Put(var::Output(vr, "outputTorque", "Torque delivered to the output shaft", "N.m", 0.0));
    } else if (vr <= 194) {
      n.Add("capacityCommand_").Add(ClutchSuffix(vr == 185 ? 9 : vr - 186));
      Put(var::Input(vr, Named(), kCommandText[vr == 185 ? 9 : vr - 186], "N.m", 1.0));
    } else if (vr == 195) {
      Put(var::Input(
          vr, "lossMapInput3",
          "Oil kinematic viscosity seen by the loss model: lagged with 0.01 s into the third "
          "argument of all twenty loss maps, whose axis runs from 8.6e-6 to 6.5e-5 m2/s (held at "
          "the end slices outside it)",
          "m2/s", 1.0));
    } else if (vr == 196) {
      Put(var::Input(
          vr, "lossMapInput2",
          "Oil pressure seen by the loss model: divided by 1000 and lagged with 0.01 s into the "
          "second argument of loss maps 11 to 20, whose axis runs from 0 to 3000 kPa",
          "Pa", 1.0));
    } else if (vr == 197) {
      Put(var::Input(
          vr, "ratioCommand",
          "Commanded gear ratio: selects the gear state (and so the loss maps) through thresholds "
          "between the path ratios, e.g. above 5.303 1st, 3.193 to 5.303 2nd, -0.05 to 0.551 "
          "neutral, below -0.05 reverse; it does not move a clutch",
          nullptr, 1.0));
    } else if (vr == 198) {
      Put(var::Input(
          vr, "inputTorque",
          "Torque applied to the input shaft, positive in the direction of positive inputSpeed",
          "N.m", 0.0));
    } else if (vr == 199) {
      Put(var::Input(vr, "outputSpeed", "Imposed speed of the output shaft (the vehicle side)",
                     "rad/s", 3.066));
    } else if (vr <= 309) {
      const int j = vr - 199;
      paths::AppendTablePath(n, j);
      n.Add(".tableID");
      Put(var::Discrete(vr, Named(), "Identifier of the table in the unit's table store", nullptr,
                        j <= paths::kClutchCount ? 15.0 : 16.0 + (vr - 210)));
    } else if (vr == 310) {
      Put(var::Discrete(vr, "initialPass",
                        "1 until the initial pass has assigned the table IDs, then 0", nullptr,
                        1.0));
    } else if (vr == 311) {
      Put(var::Discrete(vr, "terminationCode", "Number of the failed table-ID test (0 none)",
                        nullptr, 0.0));
    } else if (vr <= 323) {
      n.Add("relationFlag[").Add(vr - 311).Add("]");
      Put(var::Discrete(vr, Named(), kRelationText[vr - 312], nullptr, kRelationStart[vr - 312]));
    } else if (vr == 333) {
      Put(var::Parameter(vr, "inputInertia", "Inertia of the input shaft", "kg.m2", 0.01));
    } else if (vr <= 335) {
      n.Add("outputInertia[").Add(vr < 333 ? vr - 323 : vr - 324).Add("]");
      Put(var::Parameter(
          vr, Named(),
          "Inertia accelerated with the output shaft (the eleven act through their sum)", "kg.m2",
          0.01));
    } else if (vr <= 345) {
      n.Add("ratio_").Add(ClutchSuffix(vr - 336));
      Put(var::Parameter(vr, Named(), kRatioText[vr - 336], nullptr, kRatioStart[vr - 336]));
    } else if (vr <= 363) {
      const int s = vr - 345;
      n.Add("der(").Add(entries_[s].name).Add(")");
      static constexpr const char* kDerUnit[18] = {
          "N.m/s", "N.m/s", "N.m/s",  "N.m/s", "N.m/s", "N.m/s", "N.m/s", "N.m/s", "N.m/s",
          "N.m/s", "rad/s", "rad/s2", "rad/s", "N.m/s", nullptr, nullptr, nullptr, "N.m/s"};
      Put(var::Derivative(vr, Named(), "Time derivative of the state", kDerUnit[s - 1], s));
    } else if (vr <= 686) {
      const int k = vr - 363;
      n.Add("pre(").Add(entries_[k].name).Add(")");
      Work(vr, "Value before the current event iteration", entries_[k].unit);
    } else if (vr <= 698) {
      n.Add("eventIndicator[").Add(vr - 686).Add("]");
      Work(vr, "Event indicator of the relation flag with the same index", nullptr);
    } else {
      static constexpr const char* kHistory[4] = {
          "derivativeEstimator.t1", "derivativeEstimator.clutch_rev.slidingSpeed1",
          "derivativeEstimator.t2", "derivativeEstimator.clutch_rev.slidingSpeed2"};
      static constexpr const char* kHistoryText[4] = {
          "Time of the last sample", "clutch_rev.slidingSpeed at t1",
          "Time of the sample before the last", "clutch_rev.slidingSpeed at t2"};
      const int h = vr - 699;
      n.Add(kHistory[h]);
      Work(vr, kHistoryText[h], h % 2 == 0 ? "s" : "rad/s");
    }
  }

  char names_[kEntryCount][kNameCapacity] = {};
  VarInfo entries_[kEntryCount] = {};
  int count_ = 0;
};

// Built once, on first use.
inline fmu::VarList List() {
  static const VariableTable table;
  return table.List();
}

// The equation structure of ComputeDerivatives and ComputeOutputs (Layout
// ::Equations) and of the discrete entries that the initialization
// recomputes (Layout::InitialEquations), as flat records [vr, n, reads...].
class EquationTable {
 public:
  explicit EquationTable(bool initial) {
    if (initial) {
      // The initial pass assigns the 110 table IDs while initialPass is 1;
      // UpdateRelations sets the relation flags from their conditions.
      for (unsigned vr = 200; vr <= 309; ++vr) Record(vr, {vr, 310});
      Record(312, {17});
      for (unsigned vr = 313; vr <= 322; ++vr) Record(vr, {197});
      Record(323, {17});
      return;
    }
    // Clutch stage.
    Record(39, {199, 345, 12});
    // The sliding speed of clutch k is computed through x[39] and ratio_rev
    // but is exactly r_k * outputSpeed - inputSpeed: ratio_rev cancels.
    for (unsigned k = 1; k <= 9; ++k) Record(28 + k, {199, 335 + k, 12, 199 + k});
    Record(38, {39, 209});
    for (unsigned k = 2; k <= 9; ++k) Record(38 + k, {k, 28 + k});
    Record(48, {10, 38});
    Begin(50);
    Read(1);
    Read(29);
    for (unsigned vr = 40; vr <= 48; ++vr) Read(vr);
    Record(49, {18, 198});
    // Capacity lags, shafts, loss-map filters.
    for (unsigned k = 1; k <= 9; ++k) Record(345 + k, {185 + k, k});
    Record(355, {185, 10});
    Record(356, {12});
    Record(357, {49, 50, 333});
    Record(358, {199});  // (x[12] + x[39]) / ratio_rev is exactly outputSpeed
    Record(359, {198, 14});
    Record(360, {12, 15});
    Record(361, {196, 16});
    Record(362, {195, 17});
    // Loss-map slices over (x[15], second argument) and the map values
    // after the third-axis step.
    for (unsigned q = 0; q < 100; ++q) {
      const int m = paths::MapAt(static_cast<int>(q / paths::kSlicesPerMap));
      Record(51 + q, {15, m <= 10 ? 14u : 16u, 210 + q});
    }
    for (unsigned vr = 19; vr <= 28; ++vr) {
      Begin(vr);
      MapReads(kSingleMap[vr - 19].map);
    }
    // Gear-state flags from the relation flags, summed values, loss terms.
    Begin(151);
    for (unsigned j = 313; j <= 322; ++j) Read(j);
    for (unsigned q = 0; q < 10; ++q) {
      const unsigned flag = 152 + 3 * q;
      Begin(flag);
      for (unsigned j = 313; j <= 322; ++j) Read(j);
      const unsigned single = SingleOf(kTripleGear[q]);
      const int m = kSingleMap[single - 19].map;
      Begin(flag + 1);
      Read(single);
      MapReads(m <= 10 ? m + 10 : m - 10);
      Record(flag + 2, {flag, flag + 1});
    }
    Begin(363);
    Read(18);
    for (unsigned q = 0; q < 10; ++q) Read(154 + 3 * q);
    // Outputs. x[182] is the estimate made at the end of each step.
    Begin(184);
    for (unsigned vr : {1u, 29u, 49u, 50u, 333u, 182u}) Read(vr);
    for (unsigned vr = 40; vr <= 48; ++vr) Read(vr);
    for (unsigned vr = 324; vr <= 345; ++vr) Read(vr);
    Record(183, {12, 198, 199, 184});  // the output speed, formed as in x[358]
  }
  fmu::EquationList List() const { return {data_, size_}; }

 private:
  static constexpr int kCapacity = 2048;

  void Begin(unsigned vr) {
    data_[size_++] = vr;
    count_ = size_;
    data_[size_++] = 0;
  }
  void Read(unsigned vr) {
    if (size_ < kCapacity) {
      data_[size_++] = vr;
      ++data_[count_];
    }
  }
  void Record(unsigned vr, std::initializer_list<unsigned> reads) {
    Begin(vr);
    for (unsigned r : reads) Read(r);
  }
  // The five slices of map m, the third argument and the two relation flags
  // of the third-axis step.
  void MapReads(int m) {
    const unsigned p = static_cast<unsigned>(paths::MapPosition(m));
    for (unsigned s = 0; s < paths::kSlicesPerMap; ++s) Read(51 + 5 * p + s);
    Read(17);
    Read(312);
    Read(323);
  }
  static unsigned SingleOf(const char* gear) {
    for (unsigned k = 0; k < 10; ++k)
      if (Same(kSingleMap[k].gear, gear)) return 19 + k;
    return 0;
  }
  static bool Same(const char* a, const char* b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
  }

  unsigned data_[kCapacity] = {};
  int size_ = 0;
  int count_ = 0;
};

inline fmu::EquationList Equations(bool initial) {
  static const EquationTable step(false);
  static const EquationTable init(true);
  return initial ? init.List() : step.List();
}

// Partial derivatives that are constants or fixed parameters.
inline constexpr unsigned kDependencyKinds[] = {
#define HARLOW_KIND(unknown, known, kind) \
  unknown, known, static_cast<unsigned>(fmu::DependencyKind::kind),
    HARLOW_KIND(346, 1, Constant) HARLOW_KIND(346, 186, Constant)
    HARLOW_KIND(347, 2, Constant) HARLOW_KIND(347, 187, Constant)
    HARLOW_KIND(348, 3, Constant) HARLOW_KIND(348, 188, Constant)
    HARLOW_KIND(349, 4, Constant) HARLOW_KIND(349, 189, Constant)
    HARLOW_KIND(350, 5, Constant) HARLOW_KIND(350, 190, Constant)
    HARLOW_KIND(351, 6, Constant) HARLOW_KIND(351, 191, Constant)
    HARLOW_KIND(352, 7, Constant) HARLOW_KIND(352, 192, Constant)
    HARLOW_KIND(353, 8, Constant) HARLOW_KIND(353, 193, Constant)
    HARLOW_KIND(354, 9, Constant) HARLOW_KIND(354, 194, Constant)
    HARLOW_KIND(355, 10, Constant) HARLOW_KIND(355, 185, Constant)
    HARLOW_KIND(184, 18, Fixed) HARLOW_KIND(184, 198, Fixed)
    HARLOW_KIND(356, 12, Constant) HARLOW_KIND(357, 18, Fixed) HARLOW_KIND(357, 198, Fixed)
    HARLOW_KIND(358, 199, Constant)
    HARLOW_KIND(359, 14, Constant) HARLOW_KIND(359, 198, Constant)
    HARLOW_KIND(360, 12, Constant) HARLOW_KIND(360, 15, Constant)
    HARLOW_KIND(361, 16, Constant) HARLOW_KIND(361, 196, Constant)
    HARLOW_KIND(362, 17, Constant) HARLOW_KIND(362, 195, Constant)
    HARLOW_KIND(363, 18, Constant)
#undef HARLOW_KIND
};

}  // namespace vars

struct Layout {
  static constexpr const char* kModelIdentifier = "Harlow";
  static constexpr const char* kGuid = "{3654db7c-4661-41cb-9def-974b6b26789e}";
  static constexpr const char* kDescription =
      "Gear set of a nine-speed transmission with reverse: ten friction clutches, "
      "event-driven gear state, three-dimensional loss maps";

  // Start, stop, communication step and integrator tolerance proposed to a
  // master; the tolerance also applies when the master defines none (1e-7:
  // with it the sampled torques of the stiff clutch and damper modes meet
  // the models' edge cases with margin, see "Why 1e-7" in the README).
  static constexpr fmu::DefaultExperiment kDefaultExperiment{0.0, 1.0, 1e-3, 1e-7};

  static constexpr int nX = 703;
  static constexpr int nS = 18;
  static constexpr int nY = 345;
  static constexpr int nP = 22;
  static constexpr int nI = 12;
  static constexpr int nSignals = 1;
  static constexpr int kTermEntry = 310;
  static constexpr int kAlgFirst = 19;
  static constexpr int kAlgLast = 184;
  static constexpr int kDiscreteFirst = 200;
  // x[39] (sliding speed of clutch_rev) -> x[182].
  static constexpr std::array<int, 1> kSignalIndex{39};
  static constexpr std::array<int, 1> kEstimateIndex{182};
  static constexpr std::array<bool, 22> kTunable{};
  // Magnitude at which each state's error is judged (x[1..nS]); the stiff
  // solver's absolute error scale is the tolerance times it. The input speed
  // is judged against the clutch characteristic's +-0.2 rad/s linear zone,
  // not against its own size; the filtered speed is in rev/min.
  static constexpr std::array<double, 18> kStateNominal{
      10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0, 10.0,  // capacities (N.m)
      1.0,   0.1,  1.0,                                          // angles, speed
      10.0, 100.0, 1.0, 1e-5, 1.0};                              // lagged loss-map inputs, loss

  static fmu::VarList Variables() { return vars::List(); }
  static fmu::EquationList Equations() { return vars::Equations(false); }
  static fmu::EquationList InitialEquations() { return vars::Equations(true); }
  static fmu::DependencyKindList DependencyKinds() {
    return {vars::kDependencyKinds,
            static_cast<int>(sizeof(vars::kDependencyKinds) / sizeof(vars::kDependencyKinds[0]))};
  }
};

}  // namespace harlow

#endif
