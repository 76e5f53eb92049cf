// What the interface layer reads from a unit's description: its variables
// by value reference, start texts, write rules and region sizes.
#ifndef RUNTIME_FMI_UNIT_FACTS_H
#define RUNTIME_FMI_UNIT_FACTS_H

#include "engine/model_contract.h"
#include "engine/variables.h"
#include "fmi/call_rules.h"
#include "fmi/instance.h"
#include "fmi/logging.h"

namespace fmu {

// ---- unit facts from the variable table ------------------------------------

template <class U>
const VarInfo* FindVariable(VarType type, unsigned vr) {
  const VarList vars = U::Variables();
  for (int k = 0; k < vars.count; ++k)
    if (vars.data[k].type == type && vars.data[k].vr == vr) return &vars.data[k];
  return nullptr;
}

template <class U>
const VarInfo* StringVariable() {
  static const VarInfo* v = FindVariable<U>(VarType::String, U::nX + 1);
  return v;
}

template <class U>
const char* StringStart() {
  const VarInfo* v = StringVariable<U>();
  return (v != nullptr && v->startText != nullptr) ? v->startText : "DISABLED";
}

template <class U>
double InstanceRealStart() {
  static const VarInfo* v = FindVariable<U>(VarType::Real, U::nX);
  return v != nullptr ? v->start : 0.0;
}

// The published variable behind each real value reference 0 ... nX (null
// where none is published), looked up once.
template <class U>
const VarInfo* RealVariable(unsigned vr) {
  struct Table {
    const VarInfo* of[U::nX + 1];
  };
  static const Table table = [] {
    Table t{};
    for (unsigned k = 0; k <= static_cast<unsigned>(U::nX); ++k)
      t.of[k] = FindVariable<U>(VarType::Real, k);
    return t;
  }();
  return vr <= static_cast<unsigned>(U::nX) ? table.of[vr] : nullptr;
}

// The per-variable write rule (call_rules.h): logs the refusal.
inline bool CheckWrite(ModelInstance* c, const char* fn, const VarInfo* v, unsigned vr) {
  const WriteClass k = WriteClassOf(v);
  if (!WriteRefused(k, c)) return true;
  Log(c, fmi2Error, "error", "[%s]: cannot set %s (value reference %u) in state %s: it is %s.", fn,
      v != nullptr ? v->name : "?", vr, PhaseName(PhaseOf(c)), WriteRuleOf(k).what);
  return false;
}

template <class U>
struct Dims {
  static constexpr int nV = engine::Regions<U>::nV;
  static constexpr int nE = engine::Regions<U>::nE;
  static constexpr int kParamFirst = engine::Regions<U>::kParamFirst;
};

}  // namespace fmu

#endif
