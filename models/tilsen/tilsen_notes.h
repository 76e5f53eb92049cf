// Behaviour notes of Tilsen for its documentation/index.html (printed by
// the model-description generator together with the variable table).
#ifndef MODELS_TILSEN_TILSEN_NOTES_H
#define MODELS_TILSEN_TILSEN_NOTES_H

namespace tilsen {

inline constexpr const char* kBehaviourNotes[] = {
    "The state lag follows the input u1 through a first-order lag with a time constant of "
    "0.01 s: d(lag)/dt = (u1 - lag) / 0.01. The output is y = lag * u2; u2 is not lagged, so y "
    "jumps with it.",
    "Inputs are held constant over each communication step (canInterpolateInputs is false). "
    "After a step of u1 held over a step h, lag moves by (u1 - lag) * (1 - exp(-h / 0.01)).",
    "lag starts at 0 while u1 starts at 1, so the default experiment shows the step response. "
    "Set lag to the value of u1 before initialization to start in steady state.",
};

}  // namespace tilsen

#endif
