// Behaviour notes of Harlow for its documentation/index.html (printed by
// the model-description generator together with the variable table).
#ifndef MODELS_HARLOW_HARLOW_NOTES_H
#define MODELS_HARLOW_HARLOW_NOTES_H

namespace harlow {

// Supplies the prose half of the model documentation as an array of string literals, one element
// per paragraph, in reading order. The text goes from structure (shafts, clutches, gear state,
// loss maps) to use (start values, starting at speed, sampling effects, tolerances), and later
// paragraphs rely on terms set up earlier. Nothing here computes: the figures restate constants
// and equations of harlow_unit.cpp, and no compile-time check ties the two together. A change to a
// threshold, lag, axis or sign there therefore needs the matching sentence changed here.
inline constexpr const char* kBehaviourNotes[] = {
    "The input shaft (inputInertia, 0.01 kg.m2) is driven by inputTorque; ten friction clutches "
    "couple it through the fixed path ratios ratio_1st ... ratio_9th, ratio_rev to the output "
    "shaft, whose speed outputSpeed the master imposes. A path ratio r means: with its clutch "
    "locked, the input shaft turns r times as fast as the output shaft. The unit reports "
    "outputTorque, powerLoss and inputSpeed.",
    "Each clutch's capacity follows its capacityCommand with a lag of 0.02 s; the clutch "
    "transmits its capacity times a friction characteristic over its sliding speed that is "
    "linear within +-0.2 rad/s. A clutch whose capacity exceeds the torque it must carry holds "
    "the input shaft within that zone of r * outputSpeed. The engaged gear is therefore set by "
    "the capacity commands and shows as inputSpeed / outputSpeed.",
    "ratioCommand selects the gear state through thresholds between the path ratios (above "
    "5.303: 1st, 3.193 to 5.303: 2nd, ..., 0.551 to 0.667: 9th, -0.05 to 0.551: neutral, below "
    "-0.05: reverse). The gear state only chooses which pair of the twenty loss maps drags the "
    "input shaft; it moves no clutch.",
    "The loss maps run over the input speed in rev/min, the input torque (maps 1 to 10) or "
    "lossMapInput2 / 1000 (maps 11 to 20, axis 0 to 3000 kPa) and lossMapInput3 (axis 8.6e-6 to "
    "6.5e-5 m2/s, held at the end slices outside it). Their sum, lagged with 0.01 s, is "
    "lossTorque, a drag of a few N.m on the input shaft (negative).",
    "The published start values (every capacity command 1 N.m, ratioCommand 1, lossMapInput3 1, "
    "inputTorque 0, outputSpeed 3.066 rad/s) describe the unit at rest in the 6th gear state; "
    "the default experiment runs them and shows a constant outputTorque of about -15.6 N.m: the "
    "ten slipping clutches, 1 N.m each, hold the input shaft between their paths. A launch in 1st gear sets capacityCommand_1st to 400 "
    "N.m (enough for the input torque times the ratio), the other nine commands to 0, "
    "ratioCommand to 5.354 (1st-gear loss maps), lossMapInput3 to a value on its axis such as "
    "3e-5, lossMapInput2 to e.g. 1e6 Pa, an inputTorque and an outputSpeed; in steady state "
    "outputTorque = ratio_1st * (inputTorque + lossTorque) less the output-side inertia term.",
    "Starting at speed: inputSpeed and the clutch capacities start at 0 unless they are set. "
    "For a start in gear set, before initialization, inputSpeed = ratio * outputSpeed and the "
    "capacity state of the engaged clutch (e.g. clutch_1st.capacity) to its command. The "
    "output-side inertias enter outputTorque through an estimate of the sliding acceleration "
    "that the unit makes from the first communication step on; at the initial time it is 0, so "
    "the first sample carries -J * a_in / ratio_rev (J the eleven output-side inertias, a_in the "
    "input shaft's acceleration): 2.29 times the net input-shaft torque with the default "
    "inertias. Ramp inputTorque up from 0, as the repository's scenario harlow_upshifts does, "
    "or disregard the initial sample.",
    "Inputs are held over each communication step. A rising outputSpeed therefore steps at "
    "each communication point and the locked input shaft follows within microseconds, so at "
    "the samples the engaged clutch carries inputTorque + lossTorque with no accelerating "
    "share, while the estimate of the sliding acceleration sees the mean acceleration: at a "
    "constant rate a_out in gear r the sampled outputTorque is r * (inputTorque + lossTorque) - "
    "J * a_out * (1 + r / |ratio_rev|), J the eleven output-side inertias.",
    "The clutch characteristic is steep (about 2000 N.m per rad/s at 400 N.m capacity), so "
    "outputTorque carries integration noise around its correct mean at loose tolerances; "
    "speeds and the gear logic are unaffected.",
};

}  // namespace harlow

#endif
