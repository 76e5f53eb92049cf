// Harlow equations: ten friction clutches between an input shaft with its
// inertia and an output shaft of imposed speed, four first-order filters that
// feed twenty three-dimensional loss maps, and a gear state chosen from
// ratioCommand through twelve event-driven relation flags.
#ifndef MODELS_HARLOW_HARLOW_UNIT_H
#define MODELS_HARLOW_HARLOW_UNIT_H

#include <array>
#include <cstdint>

#include "models/harlow/harlow_variables.h"

namespace harlow {

struct Unit : Layout {
  // y is a variable block (y[k] is x[k + 1]), d the eighteen state derivatives.
  static void ComputeDerivatives(int n, double t, double* y, double* d);
  // The same equations through the general table routines only: the
  // reference that the shared-axis lookups are tested and measured against.
  static void ComputeDerivativesGeneral(int n, double t, double* y, double* d);
  static void ComputeOutputs(double t, double* y, double* d);
  static void ComputeIndicators(double t, const double* y, const double* pre, double* ind);
  static int UpdateRelations(double t, double* y);
  // k = 1..12 toggles relation flag k; k = 13 is the always-handler (table
  // IDs on the initial pass, integer test of all 110 table-ID variables).
  static int HandleEvent(int k, double t, double* y, const double* pre);
  static void ReportTermination(double t, const double* y, int code);

  // Every indicator drives relation flag x[312 + i].
  static constexpr std::array<int64_t, 12> kRisingOnly{};
  static constexpr std::array<int64_t, 12> kRelationIndex{312, 313, 314, 315, 316, 317,
                                                          318, 319, 320, 321, 322, 323};
  static constexpr std::array<int64_t, 12> kPlainSign{};
};

}  // namespace harlow

#endif
