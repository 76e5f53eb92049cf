// The FMI 2.0 interface layer, instantiated over one unit description U.
// Every function here reports through return codes and the master's
// logger; the extern "C" wrappers (fmu_exports.inc) only forward. One file
// per concern:
//
//   logging.h         messages through the master's logger
//   latch_handoff.h   the engine's latch handed to the master
//   checks.h          the checks every export shares
//   unit_facts.h      what the layer reads from the unit's variable table
//   records.h         player records and the recording file
//   lifecycle.h       instantiate, free, reset, setup, terminate, logging
//   initialization.h  UpdateValues and initialization mode
//   accessors.h       getters and setters
//   step.h            fmi2DoStep, status queries, derivative functions
//   snapshot.h        FMU state images
#ifndef RUNTIME_FMI_FMU_LAYER_H
#define RUNTIME_FMI_FMU_LAYER_H

#include "fmi/accessors.h"
#include "fmi/checks.h"
#include "fmi/initialization.h"
#include "fmi/latch_handoff.h"
#include "fmi/lifecycle.h"
#include "fmi/logging.h"
#include "fmi/records.h"
#include "fmi/snapshot.h"
#include "fmi/step.h"
#include "fmi/unit_facts.h"

#endif
