/*
 * Binds Tilsen's equations to the shared FMI exports.
 */
#include "models/tilsen/tilsen_unit.h"
// Must precede the include below.
#define FMU_UNIT tilsen::Unit
#include "fmi/fmu_exports.inc"
