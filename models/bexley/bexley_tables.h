// Constant table store of the Bexley unit: table 1 the capacity factor and
// table 2 the torque ratio of the converter over the speed ratio, table 3 the
// friction direction of the lock-up clutch over its sliding speed.
#ifndef MODELS_BEXLEY_BEXLEY_TABLES_H
#define MODELS_BEXLEY_BEXLEY_TABLES_H

#include <cstdint>

#include "tables/tables.h"

namespace bexley {

constexpr int64_t kTableCount = 3;

extern const tables::TableStore kTables;

}  // namespace bexley

#endif
