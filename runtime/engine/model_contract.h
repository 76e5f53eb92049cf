// The seam between the runtime and a unit's generated equations.
//
// A unit is described by one struct U (models/<unit>/<unit>_unit.h) that the
// engine and the interface layer are instantiated over; every entry point is
// a static member function called directly, never through pointers.
//
// U derives from the unit's Layout (models/<unit>/<unit>_variables.h, which
// host tools include on their own) and provides:
//
// Identity (static constexpr const char*): kModelIdentifier, kGuid,
//   kDescription.
// Dimensions (static constexpr int):
//   nX  length of the real vector x        nS  continuous states x[1..nS]
//   nY  variable block x[1..nY]            nP  parameters (last nP of the block)
//   nI  event indicators                   nSignals  differentiated signals (m)
//   kTermEntry  block entry of the termination code, or -1 without assertions
//   kAlgFirst, kAlgLast  the algebraic block in x (model-exchange copies)
//   kDiscreteFirst  x index of the first discrete variable; entries from here
//               to nY are held (not interpolated) by InterpolateStep. nY + 1
//               when the unit has none.
// Arrays (static constexpr std::array):
//   kSignalIndex / kEstimateIndex  <int, nSignals>: x index of each
//               differentiated signal and of its estimate
//   kTunable    <bool, nP>: tunable flag of each parameter
// Variable table: static fmu::VarList Variables(); one entry per published
//   variable (reals by x index, the instance-held real at vr nX, the string
//   variable at vr nX + 1). SetDefaults writes the start values of the real
//   entries 1..nY from it; everything else in the variable block starts at 0.
//
// Entry points (y is a variable block: y[k] is x[k + 1]; d a derivative
// block of nS entries; both may be engine copies, never assume they are x):
//   static void ComputeDerivatives(int n, double t, double* y, double* d);
//   static void ComputeOutputs(double t, double* y, double* d);
// ComputeDerivatives writes the nS derivatives and, in y, nothing outside
// the algebraic block; it reads an algebraic variable only after writing it,
// so its results depend on t and the rest of y, never on the algebraic
// values it is handed. The integrator relies on both (it reuses evaluations
// and skips refreshing work blocks); tests/contract checks them for every
// unit.
// Units with nI > 0 add
//   static void ComputeIndicators(double t, const double* y, const double* pre, double* ind);
//   static int  UpdateRelations(double t, double* y);
//   static constexpr std::array<int64_t, nI> kRisingOnly, kRelationIndex, kPlainSign;
// Units with kTermEntry >= 0 add
//   static int  HandleEvent(int k, double t, double* y, const double* pre);
//   static void ReportTermination(double t, const double* y, int code);
#ifndef RUNTIME_ENGINE_MODEL_CONTRACT_H
#define RUNTIME_ENGINE_MODEL_CONTRACT_H

#include <cstdint>

#include "engine/variables.h"

namespace engine {

// Regions of x that follow from a unit's dimensions.
template <class U>
struct Regions {
  static constexpr int nV = U::nY - U::nP;         // variables proper
  static constexpr int kDeriv = U::nY + 1;         // derivative block
  static constexpr int kPre = kDeriv + U::nS;      // pre block (nV entries)
  static constexpr int kInd = kPre + nV;           // indicator block (nI entries)
  static constexpr int kHist = kInd + U::nI;       // input-derivative history
  static constexpr int kHistLength = U::nSignals > 0 ? 2 * (1 + U::nSignals) : 0;
  static constexpr int kParamFirst = U::nY - U::nP + 1;  // first parameter in x
  static constexpr int nE = 5 * U::nI;             // event vector length
  static_assert(kHist + kHistLength == U::nX || (U::nSignals == 0 && kHist <= U::nX),
                "unit dimensions do not add up to nX");
};

// Event vector rows: e[row * nI + i].
enum EventRow { kSide = 0, kMemory = 1, kRisingOnlyRow = 2, kRelationIndexRow = 3, kPlainSignRow = 4 };

inline bool IsFinite(double v) { return v - v == 0.0; }

// A termination code held in a real, truncated toward zero. Values beyond
// the int range (only a master can put them there) saturate instead of
// overflowing the conversion.
inline int TruncateCode(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

}  // namespace engine

#endif
