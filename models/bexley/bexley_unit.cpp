// Bexley equations. Every expression keeps the operand order of the model's
// equations; results are compared bit for bit, so do not regroup them.
#include "models/bexley/bexley_unit.h"

#include "engine/latch.h"
#include "models/bexley/bexley_tables.h"
#include "tables/shared_axes.h"
#include "tables/tables.h"

namespace bexley {
namespace {

// Positions in the variable block: entry x[i] is y[i - 1].
constexpr int kTwistT = 0;        // x[1]  turbine-side spring twist
constexpr int kTwistP = 1;        // x[2]  pump-side spring twist
constexpr int kCapacity = 2;      // x[3]  lock-up clutch capacity
constexpr int kInertiaP = 3;      // x[4]  pump-side inertia speed
constexpr int kInertiaT = 4;      // x[5]  turbine-side inertia speed
constexpr int kRelT = 7;          // x[8]  turbine-side relative speed
constexpr int kRelP = 8;          // x[9]  pump-side relative speed
constexpr int kDirection = 9;     // x[10] clutch friction direction
constexpr int kSlip = 10;         // x[11] clutch sliding speed
constexpr int kRatio = 11;        // x[12] speed ratio
constexpr int kClutchTau = 12;    // x[13] clutch torque
constexpr int kPumpLimited = 13;  // x[14] pump speed limited from below
constexpr int kNegK = 14;         // x[15] negated capacity factor
constexpr int kPumpTau = 15;      // x[16] hydraulic pump torque
constexpr int kPower = 18;        // x[19] output: net port power magnitude
constexpr int kOutPump = 19;      // x[20] output: pump-side torque
constexpr int kOutTurbine = 20;   // x[21] output: turbine-side torque
constexpr int kCommand = 21;      // x[22] input: lock-up command
constexpr int kSpeedP = 22;       // x[23] input: pump speed
constexpr int kSpeedT = 23;       // x[24] input: turbine speed
constexpr int kIdCapacity = 24;   // x[25] table ID of the capacity factor
constexpr int kIdRatio = 25;      // x[26] table ID of the torque ratio
constexpr int kIdClutch = 26;     // x[27] table ID of the friction direction
constexpr int kInitialPass = 27;  // x[28] initial-pass flag
constexpr int kTermCode = 28;     // x[29] termination code
constexpr int kStiffT = 29;       // x[30] k_t
constexpr int kDampT = 30;        // x[31] d_t
constexpr int kStiffP = 31;       // x[32] k_p
constexpr int kDampP = 32;        // x[33] d_p

// (30/pi)^2: capacity factor per (rev/min)^2 to per (rad/s)^2.
constexpr double kRpmSquared = 91.189065278104;

double Lookup(double idVariable, double u) {
  return tables::EvalTable1D(kTables, tables::TableId(idVariable), 2, u, 0);
}

// Damper torque (N.m) above which a start is called inconsistent.
constexpr double kStartDamperTorque = 1.0;

// A start at speed whose internal inertias were left at other speeds: each
// damper starts with damping times the speed difference, which shows as a
// spike in the first samples. Latched as a warning (level -1) unless the
// latch already holds something.
void WarnAboutInconsistentStart(double t, const double* y) {
  const double pump = (y[kInertiaP] - y[kSpeedP]) * y[kDampP];
  const double turbine = (y[kSpeedT] - y[kInertiaT]) * y[kDampT];
  const bool off = pump > kStartDamperTorque || pump < -kStartDamperTorque ||
                   turbine > kStartDamperTorque || turbine < -kStartDamperTorque;
  if (!off || engine::SimErrorLevel != 0) return;
  engine::PrintMessage(
      engine::SimErrorMessage, engine::kSimMessageCapacity,
      "Warning at t=%f: inconsistent start: pumpInertia.w = %g rad/s against pumpSpeed = %g "
      "rad/s, turbineInertia.w = %g rad/s against turbineSpeed = %g rad/s; the couplings start "
      "with damper torques of %g and %g N.m. Set pumpInertia.w and turbineInertia.w to the "
      "imposed speeds before initialization for a consistent start.",
      t, y[kInertiaP], y[kSpeedP], y[kInertiaT], y[kSpeedT], pump, turbine);
  engine::SimErrorLevel = -1;
}

// The three curves with their interval factors formed once when the unit is
// loaded (see tables/shared_axes.h); a curve is used only while its ID
// variable holds its own ID and the argument is not NaN.
constexpr int kCapacityTable = 1;
constexpr int kRatioTable = 2;
constexpr int kClutchTable = 3;

struct Curves {
  tables::LinearCurve<23> capacity;
  tables::LinearCurve<22> ratio;
  tables::LinearCurve<5> clutch;
};

Curves BuildCurves() {
  Curves c;
  tables::BuildCurve(c.capacity, kTables, kCapacityTable);
  tables::BuildCurve(c.ratio, kTables, kRatioTable);
  tables::BuildCurve(c.clutch, kTables, kClutchTable);
  return c;
}

const Curves kCurves = BuildCurves();

template <bool kUseCurves, int N>
double CurveValue(const tables::LinearCurve<N>& curve, int id, double idVariable, double u) {
  if (kUseCurves && curve.usable && idVariable == id && u == u) return tables::Evaluate(curve, u);
  return Lookup(idVariable, u);
}

template <bool kUseCurves>
void EvaluateDerivatives(double* y, double* d) {
  const double wp = y[kSpeedP];
  const double wt = y[kSpeedT];
  y[kRelP] = y[kInertiaP] - wp;
  y[kPumpLimited] = wp > 0.001 ? wp : 0.001;
  d[1] = y[kRelP];
  y[kRatio] = wt / y[kPumpLimited];
  y[kNegK] = -CurveValue<kUseCurves>(kCurves.capacity, kCapacityTable, y[kIdCapacity], y[kRatio]);
  y[kRelT] = wt - y[kInertiaT];
  y[kPumpTau] = kRpmSquared * y[kNegK] * wp * wp;
  y[kSlip] = wt - y[kRelT] - y[kRelP] - wp;
  y[kDirection] = CurveValue<kUseCurves>(kCurves.clutch, kClutchTable, y[kIdClutch], y[kSlip]);
  y[kClutchTau] = y[kCapacity] * y[kDirection];
  d[3] = 100.0 * (y[kPumpTau] - y[kTwistP] * y[kStiffP] - y[kRelP] * y[kDampP] - y[kClutchTau]);
  d[4] = 100.0 * (y[kTwistT] * y[kStiffT] + y[kRelT] * y[kDampT] + y[kClutchTau]);
  d[5] = wp;
  d[6] = wt;
  d[0] = y[kRelT];
  d[2] = -50.0 * (y[kCapacity] - y[kCommand]);
}

template <bool kUseCurves>
void EvaluateOutputs(double* y) {
  const double mu = CurveValue<kUseCurves>(kCurves.ratio, kRatioTable, y[kIdRatio], y[kRatio]);
  y[kOutPump] = y[kTwistP] * y[kStiffP] + y[kRelP] * y[kDampP];
  y[kOutTurbine] = -(y[kTwistT] * y[kStiffT] + y[kRelT] * y[kDampT] + mu * y[kPumpTau]);
  const double e = -(y[kSpeedT] * y[kOutTurbine] + y[kSpeedP] * y[kOutPump]);
  y[kPower] = e < 0.0 ? -e : e;
}

}  // namespace

void Unit::ComputeDerivatives(int /*n*/, double /*t*/, double* y, double* d) {
  EvaluateDerivatives<true>(y, d);
}

void Unit::ComputeDerivativesGeneral(int /*n*/, double /*t*/, double* y, double* d) {
  EvaluateDerivatives<false>(y, d);
}

void Unit::ComputeOutputs(double /*t*/, double* y, double* /*d*/) { EvaluateOutputs<true>(y); }

void Unit::ComputeOutputsGeneral(double /*t*/, double* y, double* /*d*/) {
  EvaluateOutputs<false>(y);
}

int Unit::HandleEvent(int k, double t, double* y, const double* /*pre*/) {
  if (k != 1) return 0;
  if (y[kInitialPass] == 1.0) y[kIdCapacity] = 1.0;
  if (y[kInitialPass] == 1.0) y[kIdRatio] = 2.0;
  if (y[kInitialPass] == 1.0) y[kIdClutch] = 3.0;
  if (!tables::IsIntegerValued(y[kIdCapacity])) {
    y[kTermCode] = 2.0;
    return 1;
  }
  if (!tables::IsIntegerValued(y[kIdRatio])) {
    y[kTermCode] = 3.0;
    return 1;
  }
  if (!tables::IsIntegerValued(y[kIdClutch])) {
    y[kTermCode] = 1.0;
    return 1;
  }
  if (y[kInitialPass] == 1.0) {
    WarnAboutInconsistentStart(t, y);
    y[kInitialPass] = 0.0;
  }
  return 0;
}

void Unit::ReportTermination(double t, const double* /*y*/, int code) {
  switch (code) {
    case 1:
      engine::ReportSimFailure(
          t, 1,
          "variable `Main.Kordane.at_ds_fmu1.bexley1.clutch2.combiTable1Ds1.tableID`(t) must be "
          "integer valued");
      break;
    case 2:
      engine::ReportSimFailure(
          t, 1,
          "variable `Main.Kordane.at_ds_fmu1.bexley1.combiTable1D1.tableID`(t) must be integer "
          "valued");
      break;
    case 3:
      engine::ReportSimFailure(
          t, 1,
          "variable `Main.Kordane.at_ds_fmu1.bexley1.combiTable1D2.tableID`(t) must be integer "
          "valued");
      break;
    default:
      break;
  }
}

}  // namespace bexley
