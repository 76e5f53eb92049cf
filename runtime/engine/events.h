// Event indicators: side bookkeeping, crossing location inside an accepted
// step, step interpolation, and the event iteration.
//
// Only units with event indicators (U::nI > 0) instantiate the templates.
// x is always the whole real vector of the instance, e the whole event
// vector (rows of U::nI entries, see EventRow).
#ifndef RUNTIME_ENGINE_EVENTS_H
#define RUNTIME_ENGINE_EVENTS_H

#include <cstdint>

#include "engine/latch.h"
#include "engine/model_contract.h"

namespace engine {

// Initial side row from the indicator values ind[0..nI-1]. nX is the length
// of x: a relation index at or beyond it is never read.
void InitEventSides(int nI, const double* ind, const double* x, int nX, int64_t* e);

// 1 if at least one indicator reports a change, 0 if none, -1 for an
// indicator of no kind (rows after it are left as they were); a relation
// index at or beyond nX, the length of x, makes an indicator of no kind.
int UpdateEventSigns(int nI, const double* ind, const double* x, int nX, int64_t* e);

// Full variable block for time t over the step [t0, t1] into out (nY).
template <class U>
void InterpolateStep(double t, double t0, double t1, const double* y0, const double* y1,
                     const double* dy0, const double* dy1, double* out);

// The algebraic entries of InterpolateStep (linear) and the held ones
// (from y0) into out; the states are left to the caller's interpolant.
template <class U>
void InterpolateNonStates(double t, double t0, double t1, const double* y0, const double* y1,
                          double* out);

// Located crossing time of indicator i within [t0, t1] on the variable
// blocks that dense(t, block) writes, NaN on failure (latched). work: nY
// entries, ind: nI entries, deriv: nS entries.
template <class U, class Dense>
double LocateEventOn(const Dense& dense, double t0, double t1, double g0, double g1, int i,
                     double* work, double* ind, double* deriv);

// LocateEventOn over the step's InterpolateStep.
template <class U>
double LocateEvent(double t0, double t1, const double* y0, const double* y1, const double* dy0,
                   const double* dy1, double g0, double g1, int i, double* work, double* ind,
                   double* deriv);

// Event iteration at t = x[0]. mode 2: first iteration of the
// initialization, 0 otherwise. Returns 0, a positive termination code, or
// -1 ... -5.
template <class U>
int RunEvents(double* x, int64_t* e, int mode, int termEntry, int maxPasses);

}  // namespace engine

#include "engine/events_impl.h"

#endif
