// Table data of the Bexley unit. All three are 1-D (column 1 abscissa,
// column 2 value), linear, with linear extrapolation; every end interval is
// flat, so the curves stay at their end values beyond the abscissa range.
#include "models/bexley/bexley_tables.h"

namespace bexley {
namespace {

// Table 1: capacity factor K in N.m per (rev/min)^2 over the speed ratio.
const double kTable1[46] = {
    -0.1, 3.8e-05,
    0.0, 3.8e-05,
    0.1, 3.9e-05,
    0.2, 4e-05,
    0.3, 4.1e-05,
    0.4, 4.2e-05,
    0.5, 4.3e-05,
    0.6, 4.4e-05,
    0.7, 4e-05,
    0.8, 3.5e-05,
    0.9, 3e-05,
    1.0, 0.0,
    1.1, -5e-06,
    1.2, -1e-05,
    1.3, -1.2e-05,
    1.4, -1.4e-05,
    1.5, -1.6e-05,
    1.6, -1.8e-05,
    1.7, -2e-05,
    1.8, -2.2e-05,
    1.9, -2.4e-05,
    2.0, -2.6e-05,
    2.1, -2.6e-05,
};

// Table 2: torque ratio over the speed ratio.
const double kTable2[44] = {
    -0.1, 1.81,
    0.0, 1.81,
    0.1, 1.72,
    0.2, 1.63,
    0.3, 1.54,
    0.4, 1.45,
    0.5, 1.36,
    0.6, 1.27,
    0.7, 1.18,
    0.8, 1.09,
    0.9, 1.0,
    1.0, 1.0,
    1.1, 1.0,
    1.2, 1.0,
    1.3, 1.0,
    1.4, 1.0,
    1.5, 1.0,
    1.6, 1.0,
    1.7, 1.0,
    1.8, 1.0,
    1.9, 1.0,
    2.0, 1.0,
};

// Table 3: lock-up clutch friction direction over the sliding speed (rad/s).
const double kTable3[10] = {
    -1.0, 1.0,
    -0.2, 1.0,
    0.0, 0.0,
    0.2, -1.0,
    1.0, -1.0,
};

// Indexed by table ID; entry 0 is unused.
const int64_t kRows[4] = {0, 23, 22, 5};
const int64_t kColumns[4] = {0, 2, 2, 2};
const int64_t kSmoothness[4] = {0, 0, 0, 0};
const int64_t kExtrapolation[4] = {0, 2, 2, 2};
const double* const kValues[4] = {nullptr, kTable1, kTable2, kTable3};

}  // namespace

const tables::TableStore kTables = {kTableCount, kRows,   kColumns, kSmoothness, kExtrapolation,
                                    kValues};

}  // namespace bexley
