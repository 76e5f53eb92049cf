// Tilsen equations: ds/dt = -100 (s - u1), y = s * u2.
#ifndef MODELS_TILSEN_TILSEN_UNIT_H
#define MODELS_TILSEN_TILSEN_UNIT_H

#include "models/tilsen/tilsen_variables.h"

namespace tilsen {

struct Unit : Layout {
  // y[0] = s, y[1] = output, y[2] = u1, y[3] = u2; d[0] = ds/dt.
  static void ComputeDerivatives(int /*n*/, double /*t*/, double* y, double* d) {
    d[0] = -100.0 * (y[0] - y[2]);
  }
  static void ComputeOutputs(double /*t*/, double* y, double* /*d*/) { y[1] = y[0] * y[3]; }
};

}  // namespace tilsen

#endif
