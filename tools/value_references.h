// Named value references of a unit, printed from the same table as its
// model description: a C++ header and a Python module, so that tests,
// benchmarks, demos and tools refer to a variable by its name.
#ifndef TOOLS_VALUE_REFERENCES_H
#define TOOLS_VALUE_REFERENCES_H

#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "runtime/engine/variables.h"
#include "tools/documentation.h"

namespace fmu_md {

struct ReferencesInput {
  const char* unitName;         // lower-case unit directory name: the C++ namespace, the module
  const char* modelIdentifier;
  const char* guid;
  int realVectorLength;         // nX: reals 0 .. nX-1 live in x, nX is the instance-held real
  const std::vector<const fmu::VarInfo*>* variables;  // in model-description order
};

// The variable's name as an identifier of both languages: each run of
// characters other than letters and digits becomes one '_', none at the
// end ("der(lag)" -> der_lag, "pre[1]" -> pre_1, "clutch_1st.capacity" ->
// clutch_1st_capacity).
inline std::string Identifier(const char* name) {
  std::string out;
  bool gap = false;
  for (const char* p = name; *p != '\0'; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (std::isalnum(ch) || ch == '_') {
      if (gap && !out.empty()) out += '_';
      gap = false;
      out += static_cast<char>(ch);
    } else {
      gap = true;
    }
  }
  if (out.empty() || std::isdigit(static_cast<unsigned char>(out[0]))) out = "v_" + out;
  return out;
}

// False (with a message) when two names give the same identifier.
inline bool IdentifiersDistinct(const ReferencesInput& in) {
  std::set<std::string> seen;
  for (const fmu::VarInfo* v : *in.variables) {
    if (!seen.insert(Identifier(v->name)).second) {
      std::fprintf(stderr, "two variables are named %s as identifiers\n",
                   Identifier(v->name).c_str());
      return false;
    }
  }
  return true;
}

inline std::string CxxString(const char* s) {
  std::string out = "\"";
  for (; *s != '\0'; ++s) {
    if (*s == '"' || *s == '\\') out += '\\';
    out += *s;
  }
  return out + "\"";
}

inline std::string ReferencesHeader(const ReferencesInput& in) {
  const std::string ns = std::string(in.unitName) + "::refs";
  std::string h;
  h += "// Value references of " + std::string(in.modelIdentifier) +
       ", printed from its variable table with its model description. Do not edit.\n";
  h += "#pragma once\n\nnamespace " + ns + " {\n\n";
  h += "inline constexpr const char* kModelIdentifier = " + CxxString(in.modelIdentifier) + ";\n";
  h += "inline constexpr const char* kGuid = " + CxxString(in.guid) + ";\n";
  h += "// Reals 0 .. kRealVectorLength - 1 are the entries of x.\n";
  h += "inline constexpr unsigned kRealVectorLength = " + std::to_string(in.realVectorLength) +
       ";\n";
  fmu::VarType last = fmu::VarType::Real;
  bool first = true;
  for (const fmu::VarInfo* v : *in.variables) {
    if (first || v->type != last) h += std::string("\n// ") + TypeName(v->type) + "\n";
    first = false;
    last = v->type;
    const std::string id = Identifier(v->name);
    h += "inline constexpr unsigned " + id + " = " + std::to_string(v->vr) + ";";
    if (id != v->name) h += std::string("  // ") + v->name;
    h += "\n";
  }
  h += "\n}  // namespace " + ns + "\n";
  return h;
}

inline std::string ReferencesPython(const ReferencesInput& in) {
  std::string py;
  py += "\"\"\"Value references of " + std::string(in.modelIdentifier) +
        ", printed from its variable table with its model description. Do not edit.\"\"\"\n\n";
  py += "MODEL_IDENTIFIER = " + CxxString(in.modelIdentifier) + "\n";
  py += "GUID = " + CxxString(in.guid) + "\n";
  py += "# Reals 0 .. REAL_VECTOR_LENGTH - 1 are the entries of x.\n";
  py += "REAL_VECTOR_LENGTH = " + std::to_string(in.realVectorLength) + "\n\n";
  for (const fmu::VarInfo* v : *in.variables)
    py += Identifier(v->name) + " = " + std::to_string(v->vr) + "\n";
  py += "\n# The same by the variables' own names.\nBY_NAME = {\n";
  for (const fmu::VarInfo* v : *in.variables)
    py += "    " + CxxString(v->name) + ": " + std::to_string(v->vr) + ",\n";
  py += "}\n";
  return py;
}

}  // namespace fmu_md

#endif
