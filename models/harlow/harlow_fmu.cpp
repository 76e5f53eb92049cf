/*
 * Binds the FMI export code to harlow::Unit through FMU_UNIT, defined before the include.
 */
#include "models/harlow/harlow_unit.h"
#define FMU_UNIT harlow::Unit
#include "fmi/fmu_exports.inc"
