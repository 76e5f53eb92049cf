// Behaviour notes of Bexley for its documentation/index.html (printed by
// the model-description generator together with the variable table).
#ifndef MODELS_BEXLEY_BEXLEY_NOTES_H
#define MODELS_BEXLEY_BEXLEY_NOTES_H

namespace bexley {

// Each array element is one paragraph: adjacent literals join, so only the comma ends a note, and
// dropping one would merge two notes silently. The figures are typed by hand and must follow any
// change to the tables, start values or parameters. At the published stall the pump torque is
// 91.189 * 3.8e-05 * 200^2 = 138.6 N.m in magnitude, the turbine torque 1.81 * 138.6 = 250.9 N.m,
// and the loss 138.6 * 200 = 27.7 kW. The preload is -138.6 / 1e5 = -0.001386 rad. The
// inconsistent start gives 200 * 1000 = 200 kN.m, and times 200 rad/s that is 40 MW.
inline constexpr const char* kBehaviourNotes[] = {
    "The master imposes pumpSpeed and turbineSpeed (rad/s) and the lock-up command; the unit "
    "answers with the torques it applies to the two shafts and the net port power. Each port is "
    "tied through a spring and a damper (pumpCoupling, turbineCoupling) to a small internal "
    "inertia of 0.01 kg.m2 (pumpInertia.w, turbineInertia.w); the converter acts on the pump-side "
    "inertia, the lock-up clutch between the two inertias.",
    "Sign convention: pumpTorque and turbineTorque are the torques the converter applies to the "
    "pump and turbine shafts, positive in the direction of positive speed. Below speed ratio 1 "
    "pumpTorque is negative (the converter loads the engine) and turbineTorque positive (it "
    "drives the turbine); at stall turbineTorque is 1.81 times the magnitude of the hydraulic "
    "pump torque. powerLoss is the magnitude of the net power the two ports exchange, at steady "
    "state the power converter and clutch dissipate.",
    "The hydraulic pump torque is -K(nu) * (30/pi)^2 * pumpSpeed^2 with the capacity factor K "
    "over the speed ratio nu = turbineSpeed / pumpSpeed (K in N.m per (rev/min)^2); the turbine "
    "receives mu(nu) times it, the torque ratio mu falling from 1.81 at stall to 1 at nu = 0.9.",
    "Starting elsewhere than at the published stall: set the internal inertias' start speeds "
    "too. With pumpSpeed 200 rad/s and pumpInertia.w 0 at the start, the pump-side damper (1000 N.m.s/rad) sees 200 "
    "rad/s of relative speed and the first sample shows -200 kN.m and 40 MW; the inertia catches "
    "up within a few milliseconds. For a consistent start set, before initialization, "
    "pumpInertia.w = pumpSpeed and turbineInertia.w = turbineSpeed; for a steady one also "
    "pumpCoupling.phi_rel = converter.pumpTorque / pumpCoupling.c (about -138.6 N.m / 1e5 N.m/rad "
    "at 200 rad/s against a held turbine) and lockupClutch.capacity = lockupCommand. The unit "
    "warns at initialization when an imposed speed and its inertia's start speed differ enough "
    "to load a damper with more than 1 N.m.",
    "The published start values are a steady stall at 200 rad/s (1910 rpm): pumpSpeed and "
    "pumpInertia.w 200 rad/s, the turbine held (turbineSpeed 0), the lock-up clutch open "
    "(lockupCommand 0) and pumpCoupling.phi_rel at the stall preload -0.001386 rad. A plain run "
    "of the default experiment holds pumpTorque at -138.6 N.m = -(30/pi)^2 K(0) 200^2 (the "
    "converter loads the engine), turbineTorque at 250.9 N.m (mu(0) = 1.81 times as much) and "
    "powerLoss at 27.7 kW (all the pump power) from the first sample on. A start from rest sets "
    "pumpSpeed, pumpInertia.w and pumpCoupling.phi_rel to 0; the scenario bexley_runup of the "
    "repository does so and shows a run-up through stall, coupling and lock-up.",
    ("The couplings are stiff against the inertias (pump side 1e5 N.m/rad on 0.01 kg.m2), so "
     "port torques carry integration noise at loose tolerances; states and speeds are "
     "unaffected."),
};

}  // namespace bexley

#endif
