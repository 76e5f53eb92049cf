// Bexley equations: torque converter (capacity-factor and torque-ratio
// curves over the speed ratio) with a lock-up clutch between two small
// internal inertias, each tied to its input speed by a spring and a damper.
#ifndef MODELS_BEXLEY_BEXLEY_UNIT_H
#define MODELS_BEXLEY_BEXLEY_UNIT_H

#include "models/bexley/bexley_variables.h"

namespace bexley {

struct Unit : Layout {
  // y is a variable block (y[k] is x[k + 1]), d the seven state derivatives.
  static void ComputeDerivatives(int n, double t, double* y, double* d);
  static void ComputeOutputs(double t, double* y, double* d);
  // The same equations through the general table routines only: the
  // reference that the curve lookups are tested and measured against.
  static void ComputeDerivativesGeneral(int n, double t, double* y, double* d);
  static void ComputeOutputsGeneral(double t, double* y, double* d);
  // k = 1 is the always-handler (the initial pass); any other k does nothing.
  static int HandleEvent(int k, double t, double* y, const double* pre);
  static void ReportTermination(double t, const double* y, int code);
};

}  // namespace bexley

#endif
