// SI decomposition and display units of the units the variable tables use,
// for <UnitDefinitions>. A unit missing here is declared by name only.
#ifndef TOOLS_UNIT_DEFINITIONS_H
#define TOOLS_UNIT_DEFINITIONS_H

#include <cstring>

namespace fmu_md {

struct DisplayUnit {
  const char* name;
  double factor;  // display value = factor * value
};

struct UnitDefinition {
  const char* name;
  // Exponents of kg, m, s, A, K, mol, cd, rad, and the factor of
  // value(base unit) = factor * value(unit).
  int kg, m, s, A, K, mol, cd, rad;
  double factor;
  DisplayUnit display;  // {nullptr, 0} for none
};

// 60 / (2 pi): rad/s to rev/min.
constexpr double kRpmPerRadPerSecond = 9.549296585513721;

inline constexpr UnitDefinition kUnitDefinitions[] = {
    {"s", 0, 0, 1, 0, 0, 0, 0, 0, 1.0, {nullptr, 0.0}},
    {"1/s", 0, 0, -1, 0, 0, 0, 0, 0, 1.0, {nullptr, 0.0}},
    {"rad", 0, 0, 0, 0, 0, 0, 0, 1, 1.0, {nullptr, 0.0}},
    {"rad/s", 0, 0, -1, 0, 0, 0, 0, 1, 1.0, {"rpm", kRpmPerRadPerSecond}},
    {"rad/s2", 0, 0, -2, 0, 0, 0, 0, 1, 1.0, {nullptr, 0.0}},
    {"rev/min", 0, 0, -1, 0, 0, 0, 0, 1, 1.0 / kRpmPerRadPerSecond, {nullptr, 0.0}},
    {"N.m", 1, 2, -2, 0, 0, 0, 0, 0, 1.0, {nullptr, 0.0}},
    {"N.m/s", 1, 2, -3, 0, 0, 0, 0, 0, 1.0, {nullptr, 0.0}},
    {"N.m/rad", 1, 2, -2, 0, 0, 0, 0, -1, 1.0, {nullptr, 0.0}},
    {"N.m.s/rad", 1, 2, -1, 0, 0, 0, 0, -1, 1.0, {nullptr, 0.0}},
    {"W", 1, 2, -3, 0, 0, 0, 0, 0, 1.0, {nullptr, 0.0}},
    {"kg.m2", 1, 2, 0, 0, 0, 0, 0, 0, 1.0, {nullptr, 0.0}},
    {"Pa", 1, -1, -2, 0, 0, 0, 0, 0, 1.0, {"bar", 1e-5}},
    {"kPa", 1, -1, -2, 0, 0, 0, 0, 0, 1000.0, {nullptr, 0.0}},
    {"m2/s", 0, 2, -1, 0, 0, 0, 0, 0, 1.0, {"mm2/s", 1e6}},
};

inline const UnitDefinition* FindUnit(const char* name) {
  for (const UnitDefinition& u : kUnitDefinitions)
    if (name != nullptr && std::strcmp(u.name, name) == 0) return &u;
  return nullptr;
}

}  // namespace fmu_md

#endif
