// Bexley: variable layout, dimensions and identity of the torque converter
// with lock-up clutch. The one table below is the source of the start values
// (SetDefaults) and of modelDescription.xml.
//
// x[0]        time
// x[1..7]     states          x[8..21]  algebraics (x[19..21] outputs)
// x[22..24]   inputs          x[25..28] discrete (table IDs, initial-pass flag)
// x[29]       termination code
// x[30..33]   parameters      x[34..40] derivatives of x[1..7]
// x[41..69]   pre-values of x[1..29]
// x[70..75]   history of the input-derivative estimator
#ifndef MODELS_BEXLEY_BEXLEY_VARIABLES_H
#define MODELS_BEXLEY_BEXLEY_VARIABLES_H

#include <array>

#include "runtime/engine/variables.h"

namespace bexley {

namespace vars {

using fmu::VarInfo;
using namespace fmu::var;

inline constexpr VarInfo kVariables[] = {
    Time(),

    // Continuous states.
    State(1, "turbineCoupling.phi_rel", "Twist of the turbine-side spring", "rad", 0.0),
    // The start values below are the published operating point: a steady
    // stall at 200 rad/s (1910 rpm) with the turbine held and the lock-up
    // clutch open. The pump-side spring carries the hydraulic pump torque
    // -(30/pi)^2 K(0) 200^2 = -138.607 N.m; every other state is at rest.
    State(2, "pumpCoupling.phi_rel",
          "Twist of the pump-side spring (state); a steady start at speed sets it to "
          "converter.pumpTorque / pumpCoupling.c (start: the stall preload at 200 rad/s)",
          "rad", -0.001386073792227181),
    State(3, "lockupClutch.capacity",
          "Torque capacity of the lock-up clutch (command lagged by 0.02 s)", "N.m", 0.0),
    State(4, "pumpInertia.w",
          "Speed of the pump-side internal inertia (0.01 kg.m2, state), tied to pumpSpeed by "
          "spring and damper; start it at pumpSpeed (start: 200 rad/s, the start pumpSpeed)",
          "rad/s", 200.0),
    State(5, "turbineInertia.w",
          "Speed of the turbine-side internal inertia (0.01 kg.m2, state), tied to turbineSpeed "
          "by spring and damper; start it at turbineSpeed when starting at speed",
          "rad/s", 0.0),
    State(6, "pumpAngle", "Pump input angle (integral of the pump speed)", "rad", 0.0),
    State(7, "turbineAngle", "Turbine input angle (integral of the turbine speed)", "rad", 0.0),

    // Algebraic variables.
    Algebraic(8, "turbineCoupling.w_rel",
              "Turbine-side relative speed: turbine speed - turbine-side inertia speed", "rad/s",
              0.0),
    Algebraic(9, "pumpCoupling.w_rel",
              "Pump-side relative speed: pump-side inertia speed - pump speed", "rad/s", 0.0),
    Algebraic(10, "lockupClutch.direction",
              "Friction direction of the lock-up clutch over its sliding speed", nullptr, -1e-18),
    Algebraic(11, "lockupClutch.w_slip",
              "Sliding speed of the lock-up clutch (turbine-side minus pump-side inertia)", "rad/s",
              -0.0),
    Algebraic(12, "converter.speedRatio", "Speed ratio: turbine speed / limited pump speed",
              nullptr, 0.0),
    Algebraic(13, "lockupClutch.tau", "Lock-up clutch torque: capacity times friction direction",
              "N.m", 0.0),
    Algebraic(14, "converter.pumpSpeedLimited", "Pump speed limited from below to 0.001 rad/s",
              "rad/s", 0.001),
    Algebraic(15, "converter.negCapacityFactor",
              "Negated capacity factor -K(speed ratio), in N.m per (rev/min)^2", nullptr, -3.8e-05),
    Algebraic(16, "converter.pumpTorque", "Hydraulic pump torque: -K * pump speed^2", "N.m", 0.0),
    Algebraic(17, "pumpCoupling.a_rel", "Estimated time derivative of pumpCoupling.w_rel",
              "rad/s2", 0.0),
    Algebraic(18, "turbineCoupling.a_rel", "Estimated time derivative of turbineCoupling.w_rel",
              "rad/s2", 0.0),

    // Outputs.
    Output(19, "powerLoss",
           "Magnitude of the net power exchanged at the two ports (at steady state the power "
           "dissipated by converter and clutch)",
           "W", -0.0),
    Output(20, "pumpTorque",
           "Torque the converter applies to the pump shaft, positive in the direction of positive "
           "pumpSpeed (negative while it loads the engine): pump-side spring and damper",
           "N.m", 0.0),
    Output(21, "turbineTorque",
           "Torque the converter applies to the turbine shaft, positive in the direction of "
           "positive turbineSpeed (positive while it drives the turbine): turbine-side spring and "
           "damper plus the hydraulic turbine torque",
           "N.m", 0.0),

    // Inputs.
    Input(22, "lockupCommand",
          "Lock-up clutch command (torque capacity demand), lagged with 0.02 s into "
          "lockupClutch.capacity",
          "N.m", 0.0),
    Input(23, "pumpSpeed", "Imposed pump (impeller) speed, the engine side", "rad/s", 200.0),
    Input(24, "turbineSpeed", "Imposed turbine speed, the transmission side", "rad/s", 0.0),

    // Discrete variables and termination code.
    Discrete(25, "combiTable1D1.tableID", "Table ID of the capacity-factor curve", nullptr, 8.0),
    Discrete(26, "combiTable1D2.tableID", "Table ID of the torque-ratio curve", nullptr, 9.0),
    Discrete(27, "clutch2.combiTable1Ds1.tableID",
             "Table ID of the lock-up clutch friction-direction curve", nullptr, 15.0),
    Discrete(28, "initialPass", "1 until the initial pass has assigned the table IDs, then 0",
             nullptr, 1.0),
    Discrete(29, "terminationCode", "Number of the failed table-ID test (0 none)", nullptr, 0.0),

    // Parameters.
    Parameter(30, "turbineCoupling.c", "Turbine-side spring stiffness", "N.m/rad", 1000.0),
    Parameter(31, "turbineCoupling.d", "Turbine-side damping", "N.m.s/rad", 1000.0),
    Parameter(32, "pumpCoupling.c", "Pump-side spring stiffness", "N.m/rad", 100000.0),
    Parameter(33, "pumpCoupling.d", "Pump-side damping", "N.m.s/rad", 1000.0),

    // Derivatives of the states.
    Derivative(34, "der(turbineCoupling.phi_rel)", "Time derivative of turbineCoupling.phi_rel",
               "rad/s", 1),
    Derivative(35, "der(pumpCoupling.phi_rel)", "Time derivative of pumpCoupling.phi_rel",
               "rad/s", 2),
    Derivative(36, "der(lockupClutch.capacity)", "Time derivative of lockupClutch.capacity",
               "N.m/s", 3),
    Derivative(37, "der(pumpInertia.w)", "Time derivative of pumpInertia.w", "rad/s2", 4),
    Derivative(38, "der(turbineInertia.w)", "Time derivative of turbineInertia.w", "rad/s2", 5),
    Derivative(39, "der(pumpAngle)", "Time derivative of pumpAngle", "rad/s", 6),
    Derivative(40, "der(turbineAngle)", "Time derivative of turbineAngle", "rad/s", 7),

    // Pre-values of x[1..29] (values before the current event iteration).
    Work(41, "pre(turbineCoupling.phi_rel)", "Pre-value of turbineCoupling.phi_rel", "rad"),
    Work(42, "pre(pumpCoupling.phi_rel)", "Pre-value of pumpCoupling.phi_rel", "rad"),
    Work(43, "pre(lockupClutch.capacity)", "Pre-value of lockupClutch.capacity", "N.m"),
    Work(44, "pre(pumpInertia.w)", "Pre-value of pumpInertia.w", "rad/s"),
    Work(45, "pre(turbineInertia.w)", "Pre-value of turbineInertia.w", "rad/s"),
    Work(46, "pre(pumpAngle)", "Pre-value of pumpAngle", "rad"),
    Work(47, "pre(turbineAngle)", "Pre-value of turbineAngle", "rad"),
    Work(48, "pre(turbineCoupling.w_rel)", "Pre-value of turbineCoupling.w_rel", "rad/s"),
    Work(49, "pre(pumpCoupling.w_rel)", "Pre-value of pumpCoupling.w_rel", "rad/s"),
    Work(50, "pre(lockupClutch.direction)", "Pre-value of lockupClutch.direction", nullptr),
    Work(51, "pre(lockupClutch.w_slip)", "Pre-value of lockupClutch.w_slip", "rad/s"),
    Work(52, "pre(converter.speedRatio)", "Pre-value of converter.speedRatio", nullptr),
    Work(53, "pre(lockupClutch.tau)", "Pre-value of lockupClutch.tau", "N.m"),
    Work(54, "pre(converter.pumpSpeedLimited)", "Pre-value of converter.pumpSpeedLimited",
         "rad/s"),
    Work(55, "pre(converter.negCapacityFactor)", "Pre-value of converter.negCapacityFactor",
         nullptr),
    Work(56, "pre(converter.pumpTorque)", "Pre-value of converter.pumpTorque", "N.m"),
    Work(57, "pre(pumpCoupling.a_rel)", "Pre-value of pumpCoupling.a_rel", "rad/s2"),
    Work(58, "pre(turbineCoupling.a_rel)", "Pre-value of turbineCoupling.a_rel", "rad/s2"),
    Work(59, "pre(powerLoss)", "Pre-value of powerLoss", "W"),
    Work(60, "pre(pumpTorque)", "Pre-value of pumpTorque", "N.m"),
    Work(61, "pre(turbineTorque)", "Pre-value of turbineTorque", "N.m"),
    Work(62, "pre(lockupCommand)", "Pre-value of lockupCommand", "N.m"),
    Work(63, "pre(pumpSpeed)", "Pre-value of pumpSpeed", "rad/s"),
    Work(64, "pre(turbineSpeed)", "Pre-value of turbineSpeed", "rad/s"),
    Work(65, "pre(combiTable1D1.tableID)", "Pre-value of combiTable1D1.tableID", nullptr),
    Work(66, "pre(combiTable1D2.tableID)", "Pre-value of combiTable1D2.tableID", nullptr),
    Work(67, "pre(clutch2.combiTable1Ds1.tableID)", "Pre-value of clutch2.combiTable1Ds1.tableID",
         nullptr),
    Work(68, "pre(initialPass)", "Pre-value of initialPass", nullptr),
    Work(69, "pre(terminationCode)", "Pre-value of terminationCode", nullptr),

    // History of the input-derivative estimator (last and previous sample).
    Work(70, "derivativeEstimator.t1", "Time of the last sample", "s"),
    Work(71, "derivativeEstimator.pumpCoupling.w_rel1", "pumpCoupling.w_rel at t1", "rad/s"),
    Work(72, "derivativeEstimator.turbineCoupling.w_rel1", "turbineCoupling.w_rel at t1",
         "rad/s"),
    Work(73, "derivativeEstimator.t2", "Time of the sample before the last", "s"),
    Work(74, "derivativeEstimator.pumpCoupling.w_rel2", "pumpCoupling.w_rel at t2", "rad/s"),
    Work(75, "derivativeEstimator.turbineCoupling.w_rel2", "turbineCoupling.w_rel at t2",
         "rad/s"),

    InstanceReal(76),
    RecordingFileName(77),
};

}  // namespace vars

using vars::kVariables;

// Equation structure of ComputeDerivatives and ComputeOutputs, one record
// per computed entry: [vr, n, the n entries its equation reads].
inline constexpr unsigned kEquations[] = {
    9,  2, 4, 23,                // pump-side relative speed
    14, 1, 23,                   // limited pump speed
    12, 2, 24, 14,               // speed ratio
    15, 2, 12, 25,               // -K(speed ratio), table 1
    8,  2, 24, 5,                // turbine-side relative speed
    16, 2, 15, 23,               // hydraulic pump torque
    11, 2, 5, 4,                 // clutch sliding speed: computed as w_t - x8 - x9 - w_p,
                                 // which is x5 - x4 exactly (the speeds cancel)
    10, 2, 11, 27,               // friction direction, table 3
    13, 2, 3, 10,                // clutch torque
    34, 1, 8,                    // der(turbineCoupling.phi_rel)
    35, 1, 9,                    // der(pumpCoupling.phi_rel)
    36, 2, 3, 22,                // der(lockupClutch.capacity)
    37, 6, 16, 2, 32, 9, 33, 13,  // der(pumpInertia.w)
    38, 5, 1, 30, 8, 31, 13,      // der(turbineInertia.w)
    39, 1, 23,                   // der(pumpAngle)
    40, 1, 24,                   // der(turbineAngle)
    20, 4, 2, 32, 9, 33,         // pumpTorque
    21, 7, 1, 30, 8, 31, 12, 26, 16,  // turbineTorque (torque ratio, table 2)
    19, 4, 24, 21, 23, 20,       // powerLoss
};
// At initialization the initial pass assigns the table IDs while
// initialPass is 1, so each then depends on itself and on initialPass.
inline constexpr unsigned kInitialEquations[] = {
    25, 2, 25, 28,
    26, 2, 26, 28,
    27, 2, 27, 28,
};
// Partial derivatives that are constants or fixed parameters.
inline constexpr unsigned kDependencyKinds[] = {
#define BEXLEY_KIND(unknown, known, kind) \
  unknown, known, static_cast<unsigned>(fmu::DependencyKind::kind),
    BEXLEY_KIND(20, 2, Fixed) BEXLEY_KIND(20, 4, Fixed) BEXLEY_KIND(20, 23, Fixed)
    BEXLEY_KIND(34, 5, Constant) BEXLEY_KIND(34, 24, Constant)
    BEXLEY_KIND(35, 4, Constant) BEXLEY_KIND(35, 23, Constant)
    BEXLEY_KIND(36, 3, Constant) BEXLEY_KIND(36, 22, Constant)
    BEXLEY_KIND(39, 23, Constant) BEXLEY_KIND(40, 24, Constant)
#undef BEXLEY_KIND
};

struct Layout {
  static constexpr const char* kModelIdentifier = "Bexley";
  static constexpr const char* kGuid = "{e7b0f144-4176-4053-a6f6-75c9ae5cded5}";
  static constexpr const char* kDescription =
      "Hydrodynamic torque converter with lock-up clutch, driven by pump and turbine speeds";

  // Start, stop, communication step and integrator tolerance proposed to a
  // master; the tolerance also applies when the master defines none (1e-7:
  // with it the sampled torques of the stiff clutch and damper modes meet
  // the models' edge cases with margin, see "Why 1e-7" in the README).
  static constexpr fmu::DefaultExperiment kDefaultExperiment{0.0, 3.0, 1e-3, 1e-7};

  static constexpr int nX = 76;
  static constexpr int nS = 7;
  static constexpr int nY = 33;
  static constexpr int nP = 4;
  static constexpr int nI = 0;
  static constexpr int nSignals = 2;
  static constexpr int kTermEntry = 28;
  static constexpr int kAlgFirst = 8;
  static constexpr int kAlgLast = 21;
  static constexpr int kDiscreteFirst = 25;
  // x[9] (pump-side relative speed) -> x[17], x[8] (turbine-side) -> x[18].
  static constexpr std::array<int, 2> kSignalIndex{9, 8};
  static constexpr std::array<int, 2> kEstimateIndex{17, 18};
  static constexpr std::array<bool, 4> kTunable{false, false, false, false};
  // Magnitude at which each state's error is judged (x[1..nS]); the stiff
  // solver's absolute error scale is the tolerance times it. The twists are
  // small (the pump spring holds 35 N.m at 3.5e-4 rad) and the speeds feed
  // 1000 N.m.s/rad dampers.
  static constexpr std::array<double, 7> kStateNominal{0.01, 0.001, 10.0, 0.1, 0.1, 1.0, 1.0};

  static fmu::VarList Variables() {
    return {kVariables, static_cast<int>(sizeof(kVariables) / sizeof(kVariables[0]))};
  }
  static fmu::EquationList Equations() {
    return {kEquations, static_cast<int>(sizeof(kEquations) / sizeof(kEquations[0]))};
  }
  static fmu::EquationList InitialEquations() {
    return {kInitialEquations,
            static_cast<int>(sizeof(kInitialEquations) / sizeof(kInitialEquations[0]))};
  }
  static fmu::DependencyKindList DependencyKinds() {
    return {kDependencyKinds,
            static_cast<int>(sizeof(kDependencyKinds) / sizeof(kDependencyKinds[0]))};
  }
};

}  // namespace bexley

#endif
