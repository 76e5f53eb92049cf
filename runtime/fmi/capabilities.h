// Capabilities of the co-simulation interface, shared by the exports and by
// the model-description generator so the two cannot disagree.
#ifndef RUNTIME_FMI_CAPABILITIES_H
#define RUNTIME_FMI_CAPABILITIES_H

namespace fmu {

struct Capabilities {
  static constexpr bool kCanHandleVariableCommunicationStepSize = true;
  static constexpr bool kCanInterpolateInputs = false;
  static constexpr int kMaxOutputDerivativeOrder = 0;
  static constexpr bool kCanGetAndSetFMUstate = true;
  static constexpr bool kCanSerializeFMUstate = true;
  static constexpr bool kCanBeInstantiatedOnlyOncePerProcess = false;
  static constexpr bool kNeedsExecutionTool = false;
  static constexpr bool kCanNotUseMemoryManagementFunctions = false;
};

}  // namespace fmu

#endif
