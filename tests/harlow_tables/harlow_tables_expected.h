// Reference data of the Harlow loss maps, written out independently of the
// generator: grid abscissas, the two reference slices and the slice maxima.
#ifndef TESTS_HARLOW_TABLES_HARLOW_TABLES_EXPECTED_H
#define TESTS_HARLOW_TABLES_HARLOW_TABLES_EXPECTED_H

#include <algorithm>
#include <string>
#include <vector>

#include "models/harlow/harlow_tables.h"

namespace harlow_expected {

inline const double kSpeeds[12] = {-1, 0, 500, 1000, 1500, 2000, 2500, 3000, 5000, 6000, 7000, 7001};
inline const double kTorqueColumns[7] = {-1, 0, 20, 50, 100, 250, 251};
inline const double kSecondColumns[7] = {-1, 0, 500, 1000, 2000, 3000, 3001};
inline const double kThirdAxis[5] = {8.6e-6, 1.1e-5, 1.7e-5, 3.1e-5, 6.5e-5};

// Slice 1 of combiTable3D10 (table 7), rows -1 ... 7001 rev/min.
inline const double kMap10Slice1[12][7] = {
    {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0.55, 1.38, 2.76, 6.9, 6.9},
    {0, 0, 0.49, 1.22, 2.44, 6.1, 6.1},
    {0, 0, 0.46, 1.14, 2.28, 5.7, 5.7},
    {0, 0, 0.42, 1.04, 2.08, 5.2, 5.2},
    {0, 0, 0.39, 0.98, 1.96, 4.9, 4.9},
    {0, 0, 0.38, 0.94, 1.88, 4.7, 4.7},
    {0, 0, 0.34, 0.84, 1.68, 4.2, 4.2},
    {0, 0, 0.33, 0.82, 1.64, 4.1, 4.1},
    {0, 0, 0.32, 0.8, 1.6, 4, 4},
    {0, 0, 0.32, 0.8, 1.6, 4, 4},
};

// Slice 1 of combiTable3D12 (table 17), rows -1 ... 7001 rev/min.
inline const double kMap12Slice1[12][7] = {
    {0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0},
    {1.33, 1.33, 1.43, 1.53, 1.63, 1.73, 1.73},
    {1.36, 1.36, 1.46, 1.56, 1.66, 1.76, 1.76},
    {1.39, 1.39, 1.49, 1.59, 1.69, 1.79, 1.79},
    {1.42, 1.42, 1.52, 1.62, 1.72, 1.82, 1.82},
    {1.45, 1.45, 1.55, 1.65, 1.75, 1.85, 1.85},
    {1.47, 1.47, 1.57, 1.67, 1.77, 1.87, 1.87},
    {1.59, 1.59, 1.69, 1.79, 1.89, 1.99, 1.99},
    {1.65, 1.65, 1.75, 1.85, 1.95, 2.05, 2.05},
    {1.71, 1.71, 1.81, 1.91, 2.01, 2.11, 2.11},
    {1.71, 1.71, 1.81, 1.91, 2.01, 2.11, 2.11},
};

// Largest value of slices 1 to 5 of combiTable3D2 ... 10 and 12 ... 20.
inline const double kTorqueMapMaxima[9][5] = {
    {14.28, 13.5, 12.72, 11.95, 11.17},  // 2
    {12.86, 12.21, 11.55, 10.92, 10.27}, // 3
    {11.58, 11.05, 10.49, 9.99, 9.46},   // 4
    {10.45, 10.02, 9.54, 9.17, 8.75},    // 5
    {9.45, 9.12, 8.72, 8.45, 8.12},      // 6
    {8.6, 8.35, 8.01, 7.83, 7.58},       // 7
    {7.89, 7.7, 7.42, 7.32, 7.13},       // 8
    {7.33, 7.19, 6.95, 6.91, 6.77},      // 9
    {6.9, 6.8, 6.6, 6.6, 6.5},           // 10
};
inline const double kSecondMapMaxima[9][5] = {
    {2.11, 2.14, 2.29, 2.75, 3.66},   // 12
    {2.37, 2.42, 2.62, 3.11, 4.21},   // 13
    {2.67, 2.74, 2.97, 3.51, 4.84},   // 14
    {3.03, 3.13, 3.42, 4.01, 5.61},   // 15
    {3.5, 3.63, 3.98, 4.64, 6.59},    // 16
    {3.88, 4.03, 4.44, 5.16, 7.39},   // 17
    {4.22, 4.4, 4.86, 5.62, 8.1},     // 18
    {4.74, 4.96, 5.49, 6.32, 9.2},    // 19
    {5.32, 5.58, 6.2, 7.11, 10.43},   // 20
};

inline double SliceMaximum(int map, int slice) {
  return map <= 10 ? kTorqueMapMaxima[map - 2][slice - 1] : kSecondMapMaxima[map - 12][slice - 1];
}

// Table ID of slice s of combiTable3D<map>: 2 + 5p + s - 1, p the position of
// the map name in lexicographic order.
inline int SliceId(int map, int slice) {
  std::vector<std::string> names;
  for (int k = 1; k <= 20; ++k) names.push_back("combiTable3D" + std::to_string(k));
  std::sort(names.begin(), names.end());
  const auto it = std::find(names.begin(), names.end(), "combiTable3D" + std::to_string(map));
  const int p = static_cast<int>(it - names.begin());
  return 2 + 5 * p + slice - 1;
}

// Grid value of a 13 x 8 slice at data row r (0 = -1 rev/min) and data
// column k (0 = first column abscissa).
inline double V(int id, int r, int k) { return harlow::kTables.values[id][8 * (r + 1) + (k + 1)]; }

}  // namespace harlow_expected

#endif
