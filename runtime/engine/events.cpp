#include "engine/events.h"

#include <cstddef>

namespace engine {

namespace {

inline int64_t& Row(int64_t* e, int nI, EventRow row, int i) {
  return e[static_cast<std::ptrdiff_t>(row) * nI + i];
}

}  // namespace

void InitEventSides(int nI, const double* ind, const double* x, int nX, int64_t* e) {
  for (int i = 0; i < nI; ++i) {
    const double g = ind[i];
    int64_t side;
    if (g > 0.0) {
      side = 1;
    } else if (g < 0.0) {
      side = 0;
    } else {
      // Exactly at zero or undefined: the side follows the relation flag, or
      // the kind of indicator when there is no flag.
      const int64_t relation = Row(e, nI, kRelationIndexRow, i);
      if (relation < 1) {
        side = Row(e, nI, kRisingOnlyRow, i) == 0 ? 1 : 0;
      } else {
        // A relation index outside x (only a master's write can put one
        // there) counts as a false relation.
        side = relation < nX && x[relation] == 1.0 ? 1 : 0;
      }
    }
    Row(e, nI, kSide, i) = side;
  }
}

int UpdateEventSigns(int nI, const double* ind, const double* x, int nX, int64_t* e) {
  int changed = 0;
  for (int i = 0; i < nI; ++i) {
    const double g = ind[i];
    int64_t& side = Row(e, nI, kSide, i);
    int64_t& memory = Row(e, nI, kMemory, i);
    const int64_t relation = Row(e, nI, kRelationIndexRow, i);
    if (relation >= nX) return -1;  // names no entry of x: an indicator of no kind
    if (relation > 0) {
      // Hysteresis at zero: an indicator exactly at zero keeps the relation.
      if (x[relation] == 1.0) {
        memory = 1;
        if (g < 0.0) {
          side = 0;
          changed = 1;
        } else {
          side = 1;
        }
      } else {
        memory = 0;
        if (g > 0.0) {
          side = 1;
          changed = 1;
        } else {
          side = 0;
        }
      }
    } else if (Row(e, nI, kRisingOnlyRow, i) != 0) {
      if (memory == 0 && g > 0.0) {
        side = 1;
        changed = 1;
      } else if (memory == 1 && g < 0.0) {
        memory = 0;  // re-armed; not an event
        side = 0;
      }
    } else {
      if (Row(e, nI, kPlainSignRow, i) < 1) return -1;
      memory = 1;
      if (g < 0.0) {
        side = 0;
        changed = 1;
      } else {
        side = 1;
      }
    }
  }
  return changed;
}

}  // namespace engine
