// FMU state snapshots (fmi2GetFMUstate and friends).
#ifndef RUNTIME_FMI_SNAPSHOT_H
#define RUNTIME_FMI_SNAPSHOT_H

#include "fmi/instance.h"

namespace fmu {

template <class U>
fmi2Status GetFMUstate(ModelInstance* c, fmi2FMUstate* /*state*/) {
  if (!CheckCallSequence(c, "fmi2GetFMUstate")) return fmi2Error;
  Log(c, fmi2Error, "error", "[%s]: FMU state snapshots are not available.", "fmi2GetFMUstate");
  return fmi2Error;
}
template <class U>
fmi2Status SetFMUstate(ModelInstance* c, fmi2FMUstate /*state*/) {
  if (!CheckCallSequence(c, "fmi2SetFMUstate")) return fmi2Error;
  Log(c, fmi2Error, "error", "[%s]: FMU state snapshots are not available.", "fmi2SetFMUstate");
  return fmi2Error;
}
template <class U>
fmi2Status FreeFMUstate(ModelInstance* c, fmi2FMUstate* /*state*/) {
  if (!CheckCallSequence(c, "fmi2FreeFMUstate")) return fmi2Error;
  return fmi2Error;
}
template <class U>
fmi2Status SerializedFMUstateSize(ModelInstance* c, fmi2FMUstate /*state*/, size_t* /*size*/) {
  if (!CheckCallSequence(c, "fmi2SerializedFMUstateSize")) return fmi2Error;
  return fmi2Error;
}
template <class U>
fmi2Status SerializeFMUstate(ModelInstance* c, fmi2FMUstate /*state*/, fmi2Byte* /*bytes*/,
                             size_t /*size*/) {
  if (!CheckCallSequence(c, "fmi2SerializeFMUstate")) return fmi2Error;
  return fmi2Error;
}
template <class U>
fmi2Status DeSerializeFMUstate(ModelInstance* c, const fmi2Byte* /*bytes*/, size_t /*size*/,
                               fmi2FMUstate* /*state*/) {
  if (!CheckCallSequence(c, "fmi2DeSerializeFMUstate")) return fmi2Error;
  return fmi2Error;
}

}  // namespace fmu

#endif
