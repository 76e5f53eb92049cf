// Harlow equations. Every expression keeps the operand order of the model's
// equations (sums left to right, products as written), so do not regroup
// them: results are compared bit for bit.
#include "models/harlow/harlow_unit.h"

#include <cstring>

#include "engine/latch.h"
#include "engine/pair.h"
#include "models/harlow/harlow_tables.h"
#include "tables/shared_axes.h"
#include "tables/tables.h"

namespace harlow {
namespace {

// A variable block addressed by x index: x[i] is y[i - 1].
class Block {
 public:
  explicit Block(double* y) : y_(y) {}
  double& operator[](int i) const { return y_[i - 1]; }

 private:
  double* y_;
};

class ConstBlock {
 public:
  explicit ConstBlock(const double* y) : y_(y) {}
  double operator[](int i) const { return y_[i - 1]; }

 private:
  const double* y_;
};

// The derivative block addressed by x index: x[346 + s - 1] is d[s - 1].
class Derivatives {
 public:
  explicit Derivatives(double* d) : d_(d) {}
  double& operator[](int i) const { return d_[i - 346]; }

 private:
  double* d_;
};

// The third axis shared by all twenty loss maps.
constexpr double kThirdAxis[paths::kSlicesPerMap] = {8.6e-6, 1.1e-5, 1.7e-5, 3.1e-5, 6.5e-5};

// A gear state with loss maps, in the order of its triple (flag, summed
// value, loss term) in x[152..181]. `rank` identifies the state in the gear
// decision: 1..9 forward gears, -1 reverse.
struct GearState {
  int rank;
  int flag;       // x index of the flag; summed value and loss term follow
  int single;     // x index of the value of the map stored alone
  int singleMap;  // that map (combiTable3D<n>)
  int otherMap;   // the map added to it
  int singlePosition;
  int otherPosition;
};

constexpr GearState State(int rank, int flag, int single, int singleMap, int otherMap) {
  return {rank,
          flag,
          single,
          singleMap,
          otherMap,
          paths::MapPosition(singleMap),
          paths::MapPosition(otherMap)};
}

constexpr GearState kGearStates[10] = {
    State(-1, 152, 19, 11, 1),  // reverse
    State(9, 155, 21, 20, 10),  // 9th
    State(1, 158, 20, 2, 12),   // 1st
    State(2, 161, 22, 3, 13),   // 2nd
    State(3, 164, 23, 4, 14),   // 3rd
    State(4, 167, 24, 5, 15),   // 4th
    State(5, 170, 25, 6, 16),   // 5th
    State(6, 173, 26, 7, 17),   // 6th
    State(7, 176, 27, 8, 18),   // 7th
    State(8, 179, 28, 9, 19),   // 8th
};

constexpr int kNeutral = 0;
constexpr int kReverse = -1;

// Relations examined from the highest threshold down: the first that holds
// decides the gear state (rank); none holding means reverse.
struct Decision {
  int relation;  // j: relation flag x[312 + j]
  int rank;
};
constexpr Decision kDecisions[10] = {{10, 1}, {9, 2}, {7, 3}, {6, 4}, {8, 5},
                                     {2, 6},  {3, 7}, {5, 8}, {4, 9}, {1, kNeutral}};

int SelectedGear(const Block& x) {
  for (const Decision& d : kDecisions)
    if (x[312 + d.relation] == 1.0) return d.rank;
  return kReverse;
}

// Map combiTable3D<m> at position p: its five slices into x[51 + 5p ...],
// then the third-axis step (first slice below the axis, last slice at or
// above its top, linear interpolation in between).
double MapValue(const Block& x, int m, int p) {
  const double second = m <= 10 ? x[14] : x[16];
  double slice[paths::kSlicesPerMap];
  for (int s = 0; s < paths::kSlicesPerMap; ++s) {
    const int k = paths::kSlicesPerMap * p + s;
    x[51 + k] = tables::EvalTable2D(kTables, tables::TableId(x[210 + k]), x[15], second, 0, 0);
    slice[s] = x[51 + k];
  }
  if (x[323] == 1.0) return slice[0];
  if (x[312] == 1.0) return slice[paths::kSlicesPerMap - 1];
  return tables::InterpolateVector(kThirdAxis, slice, paths::kSlicesPerMap, x[17], 1);
}

double Characteristic(double idVariable, double u) {
  return tables::EvalTable1D(kTables, tables::TableId(idVariable), 2, u, 0);
}

// The lookups of one evaluation on shared axes (see tables/shared_axes.h):
// the clutch characteristic, and the 100 slices as two families of 50 that
// share the speed axis, one over x[14] (maps 1 to 10), one over x[16] (maps
// 11 to 20). Built once when the unit is loaded.
constexpr int kFamilySize = paths::kMapCount / 2 * paths::kSlicesPerMap;
constexpr int kSliceCount = paths::kMapCount * paths::kSlicesPerMap;
constexpr int kClutchTable = 1;
constexpr int kFirstSliceTable = 2;

// A stretch of consecutive slices k that are consecutive members of one
// family: their values go straight into x[51 + k ...].
struct SliceRun {
  int firstMember;
  int firstSlice;
  int count;
};

struct SharedLookups {
  bool usable;
  tables::LinearCurve<5> characteristic;
  // Family 0 over x[14] (maps 1 to 10), family 1 over x[16] (maps 11 to
  // 20), members in the order of their slices.
  tables::LinearMapFamily<kFamilySize, 12, 7> family[2];
  SliceRun runs[2][kSliceCount];
  int runCount[2];
  double ownIds[kSliceCount];  // the ID each slice's table-ID variable holds
};

SharedLookups BuildSharedLookups() {
  SharedLookups s;
  int64_t ids[2][kFamilySize];
  int members[2] = {0, 0};
  s.runCount[0] = s.runCount[1] = 0;
  for (int k = 0; k < kSliceCount; ++k) {
    const int f = paths::MapAt(k / paths::kSlicesPerMap) <= 10 ? 0 : 1;
    SliceRun* last = s.runCount[f] > 0 ? &s.runs[f][s.runCount[f] - 1] : nullptr;
    if (last != nullptr && last->firstSlice + last->count == k) {
      ++last->count;
    } else {
      s.runs[f][s.runCount[f]++] = {members[f], k, 1};
    }
    ids[f][members[f]++] = kFirstSliceTable + k;
    s.ownIds[k] = static_cast<double>(kFirstSliceTable + k);
  }
  tables::BuildCurve(s.characteristic, kTables, kClutchTable);
  tables::BuildFamily(s.family[0], kTables, ids[0]);
  tables::BuildFamily(s.family[1], kTables, ids[1]);
  bool increasing = true;
  for (int q = 0; q + 1 < paths::kSlicesPerMap; ++q)
    increasing = increasing && kThirdAxis[q] < kThirdAxis[q + 1];
  // The third axis never raises InterpolateVector's abscissa message, so the
  // shared path need not reproduce it.
  s.usable = members[0] == kFamilySize && members[1] == kFamilySize && s.characteristic.usable &&
             s.family[0].usable && s.family[1].usable &&
             tables::SameAxis(s.family[0].rows, s.family[1].rows) && increasing;
  return s;
}

const SharedLookups kShared = BuildSharedLookups();

// Whether every slice's table-ID variable holds that slice's own table and
// no map argument is NaN: the condition of the shared map lookups. (Equal
// bit patterns: the IDs are positive integers, so this is equality.)
bool SharedMapsApply(const Block& x) {
  if (!kShared.usable) return false;
  if (x[14] != x[14] || x[15] != x[15] || x[16] != x[16]) return false;
  return std::memcmp(&x[210], kShared.ownIds, sizeof kShared.ownIds) == 0;
}

double SharedCharacteristic(double idVariable, double u) {
  if (kShared.usable && idVariable == kClutchTable && u == u)
    return tables::Evaluate(kShared.characteristic, u);
  return Characteristic(idVariable, u);
}

// All 100 slices into x[51 ...] and the twenty map values, indexed by map
// position, through the shared lookups.
void SharedMapValues(const Block& x, double* mapValue) {
  const tables::AxisPoint speed = tables::Locate(kShared.family[0].rows, x[15]);
  const double second[2] = {x[14], x[16]};
  for (int f = 0; f < 2; ++f) {
    const tables::AxisPoint column = tables::Locate(kShared.family[f].columns, second[f]);
    for (int r = 0; r < kShared.runCount[f]; ++r) {
      const SliceRun& run = kShared.runs[f][r];
      tables::Evaluate(kShared.family[f], speed, column, run.firstMember, run.count,
                       &x[51 + run.firstSlice]);
    }
  }

  if (x[323] == 1.0) {
    for (int p = 0; p < paths::kMapCount; ++p) mapValue[p] = x[51 + paths::kSlicesPerMap * p];
    return;
  }
  if (x[312] == 1.0) {
    for (int p = 0; p < paths::kMapCount; ++p)
      mapValue[p] = x[51 + paths::kSlicesPerMap * p + paths::kSlicesPerMap - 1];
    return;
  }
  // InterpolateVector's formula on the one interval all maps share.
  const double third = x[17];
  const int i = tables::VectorInterval(kThirdAxis, paths::kSlicesPerMap, third, 1);
  const double x1 = kThirdAxis[i - 1];
  const double x2 = kThirdAxis[i];
  const double offset = third - x1;
  const double width = x2 - x1;
  // Two maps at a time (the divisions dominate); each map's operations are
  // the formula's.
  const engine::Pair o = engine::Both(offset);
  const engine::Pair w = engine::Both(width);
  static_assert(paths::kMapCount % 2 == 0, "maps go in pairs");
  for (int p = 0; p < paths::kMapCount; p += 2) {
    const double* s0 = &x[51 + paths::kSlicesPerMap * p + i - 1];
    const double* s1 = s0 + paths::kSlicesPerMap;
    const engine::Pair y1 = {s0[0], s1[0]};
    const engine::Pair y2 = {s0[1], s1[1]};
    engine::StorePair(&mapValue[p], y1 + (y2 - y1) * o / w);
  }
}

// Gear-state flags, single and summed map values and loss terms, gear state
// by gear state; mapValue(m, p) gives map m at position p.
template <class MapValueOf>
void GearStates(const Block& x, int selected, const MapValueOf& mapValue) {
  for (const GearState& g : kGearStates) {
    x[g.single] = mapValue(g.singleMap, g.singlePosition);
    x[g.flag] = selected == g.rank ? 1.0 : 0.0;
    x[g.flag + 1] = x[g.single] + mapValue(g.otherMap, g.otherPosition);
    x[g.flag + 2] = x[g.flag] * x[g.flag + 1];
  }
  x[151] = selected == kNeutral ? 1.0 : 0.0;
}

// The derivative evaluation; kUseShared selects the shared lookups (where
// they apply) or the general table routines throughout.
template <bool kUseShared>
void EvaluateDerivatives(double* y, double* d) {
  const Block x(y);
  const Derivatives dx(d);

  // Clutch stage: sliding speeds through that of clutch_rev, characteristics
  // and torques.
  const auto characteristic = kUseShared ? SharedCharacteristic : Characteristic;
  x[39] = x[199] * x[345] - x[12];
  const double rho = 1.0 / x[345];
  for (int k = 1; k <= 9; ++k) {
    const double r = x[335 + k];
    const double u = (x[39] * r + (r - x[345]) * x[12]) * rho;
    x[28 + k] = characteristic(x[199 + k], u);
    if (k >= 2 && k <= 7) x[38 + k] = x[k] * x[28 + k];
  }
  x[49] = x[18] + x[198];
  x[46] = x[8] * x[36];
  x[38] = characteristic(x[209], x[39]);
  x[47] = x[9] * x[37];
  x[48] = x[10] * x[38];
  x[50] = -(x[1] * x[29] + x[40] + x[41] + x[42] + x[43] + x[44] + x[45] + x[46] + x[47] + x[48]);

  // Capacity lags (0.02 s), shafts and loss-map filters (0.01 s).
  for (int k = 1; k <= 9; ++k) dx[345 + k] = 50.0 * (x[185 + k] - x[k]);
  dx[355] = 50.0 * (x[185] - x[10]);
  dx[356] = x[12];
  dx[357] = (x[49] + x[50]) / x[333];
  dx[358] = (x[12] + x[39]) / x[345];
  dx[359] = 100.0 * (x[198] - x[14]);
  dx[360] = 954.929658551372 * x[12] - 100.0 * x[15];
  dx[361] = 0.1 * x[196] - 100.0 * x[16];
  dx[362] = 100.0 * (x[195] - x[17]);

  // Loss maps, gear-state flags and loss terms; all 100 slices are evaluated
  // whatever the gear state.
  const int selected = SelectedGear(x);
  if (kUseShared && SharedMapsApply(x)) {
    double mapValue[paths::kMapCount];
    SharedMapValues(x, mapValue);
    GearStates(x, selected, [&mapValue](int, int p) { return mapValue[p]; });
  } else {
    GearStates(x, selected, [&x](int m, int p) { return MapValue(x, m, p); });
  }

  dx[363] = -100.0 * (x[18] + x[154] + x[157] + x[160] + x[163] + x[166] + x[169] + x[172] +
                      x[175] + x[178] + x[181]);
}

}  // namespace

void Unit::ComputeDerivatives(int /*n*/, double /*t*/, double* y, double* d) {
  EvaluateDerivatives<true>(y, d);
}

void Unit::ComputeDerivativesGeneral(int /*n*/, double /*t*/, double* y, double* d) {
  EvaluateDerivatives<false>(y, d);
}

void Unit::ComputeOutputs(double /*t*/, double* y, double* /*d*/) {
  const Block x(y);
  const double inputAcceleration = (x[49] + x[50]) / x[333];
  const double outputInertia = x[324] + x[325] + x[326] + x[327] + x[328] + x[329] + x[330] +
                               x[331] + x[332] + x[334] + x[335];
  x[184] = x[336] * (x[1] * x[29]) + x[337] * x[40] + x[338] * x[41] + x[339] * x[42] +
           x[340] * x[43] + x[341] * x[44] + x[342] * x[45] + x[343] * x[46] + x[344] * x[47] +
           x[345] * x[48] - outputInertia * (inputAcceleration + x[182]) / x[345];
  const double outputSpeed = (x[12] + x[39]) / x[345];
  const double power = x[12] * x[198] - outputSpeed * x[184];
  x[183] = power >= 0.0 ? power : -power;
}

void Unit::ComputeIndicators(double /*t*/, const double* y, const double* /*pre*/, double* ind) {
  const ConstBlock x(y);
  ind[0] = x[17] - 6.5e-5;
  ind[1] = x[197] + 0.05;
  ind[2] = x[197] - 0.95;
  ind[3] = x[197] - 0.815;
  ind[4] = x[197] - 0.551;
  ind[5] = x[197] - 0.667;
  ind[6] = 0.6305170239596469 * x[197] - 1.0;
  ind[7] = 0.45413260672116257 * x[197] - 1.0;
  ind[8] = 0.8613264427217916 * x[197] - 1.0;
  ind[9] = 0.31318509238960224 * x[197] - 1.0;
  ind[10] = 0.18857250612860646 * x[197] - 1.0;
  ind[11] = 8.6e-6 - x[17];
}

int Unit::UpdateRelations(double /*t*/, double* y) {
  const Block x(y);
  const double v = x[17];
  const double r = x[197];
  const bool holds[12] = {v >= 6.5e-5, r > -0.05, r > 0.95,  r > 0.815, r > 0.551, r > 0.667,
                          r > 1.586,   r > 2.202, r > 1.161, r > 3.193, r > 5.303, v < 8.6e-6};
  int changed = 0;
  for (int i = 0; i < 12; ++i) {
    const double c = holds[i] ? 1.0 : 0.0;
    if (!(x[312 + i] == c)) {
      x[312 + i] = c;
      changed = 1;
    }
  }
  return changed;
}

int Unit::HandleEvent(int k, double /*t*/, double* y, const double* /*pre*/) {
  const Block x(y);
  if (k >= 1 && k <= nI) {
    x[311 + k] = 1.0 - x[311 + k];
    return 0;
  }
  if (k != nI + 1) return 0;

  // Always-handler.
  if (x[310] == 1.0) {
    for (int i = 200; i <= 209; ++i) x[i] = 1.0;
    for (int i = 0; i < 100; ++i) x[210 + i] = 2.0 + i;
  }
  for (int j = 1; j <= paths::kTableVariableCount; ++j) {
    if (!tables::IsIntegerValued(x[199 + j])) {
      x[311] = j;
      return 1;
    }
  }
  if (x[310] == 1.0) x[310] = 0.0;
  return 0;
}

void Unit::ReportTermination(double t, const double* /*y*/, int code) {
  if (code < 1 || code > paths::kTableVariableCount) return;
  char text[256];
  paths::TextBuffer message(text, static_cast<int>(sizeof text));
  message.Add("variable `Main.Kordane.at_ds_fmu1.harlow1.");
  paths::AppendTablePath(message, code);
  message.Add(".tableID`(t) must be integer valued");
  engine::ReportSimFailure(t, 1, text);
}

}  // namespace harlow
