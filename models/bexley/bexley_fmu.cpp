/*
 * Includes the shared export code with FMU_UNIT naming Bexley's equations.
 */
#include "models/bexley/bexley_unit.h"
#define FMU_UNIT bexley::Unit
#include "fmi/fmu_exports.inc"
