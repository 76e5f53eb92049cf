// Host-side generator of a unit's modelDescription.xml, printed from the
// unit's variable table (the same table SetDefaults reads) and its layout.
// Built per unit with FMU_VARIABLES_HEADER and FMU_LAYOUT defined.
//
//   fmu_md_<unit> <output.xml> [<documentation index.html>]
//                 [--refs <unit>_refs.h <unit>_refs.py]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/engine/solver_choice.h"
#include "runtime/engine/variables.h"
#include "runtime/fmi/capabilities.h"
#include "runtime/fmi/log_categories.h"
#include "tools/documentation.h"
#include "tools/unit_definitions.h"
#include "tools/value_references.h"
#include FMU_VARIABLES_HEADER
#include FMU_NOTES_HEADER

namespace {

using fmu::Causality;
using fmu::Initial;
using fmu::VarInfo;
using fmu::VarType;
using fmu::Variability;
using Layout = FMU_LAYOUT;

// Builds the complete XML in one string and writes it only once the equation and dependency data
// have passed their checks. main collects the variables into one sorted list, and the 1-based
// position in that list is the index used by derivative attributes and the ModelStructure section.
// DependencyGraph reduces equation reads to known variables, with one instance for stepping and
// one for initialization. The optional documentation and reference files are then made from the
// same list.
std::string Escape(const char* s) {
  std::string out;
  // A null s gives an empty string. Input is read once, character by character, so the ampersand
  // of an inserted entity is not escaped again: a<b becomes a&lt;b.
  for (; s != nullptr && *s != '\0'; ++s) {
    switch (*s) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += *s;
    }
  }
  return out;
}

// Shortest text that reads back as the same double.
std::string Number(double v) {
  char buf[64];
  // 0.1 already reads back at 15 digits and prints as 0.1; 1.0/3.0 needs 16. 17 digits are enough
  // for any finite IEEE double, so the last pass needs no fallback.
  for (int digits = 15; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

// These spellings are the attribute values FMI 2.0 defines, so they must not be reworded. The
// documentation page receives this function too.
const char* CausalityName(Causality c) {
  switch (c) {
    case Causality::Independent: return "independent";
    case Causality::Parameter: return "parameter";
    case Causality::CalculatedParameter: return "calculatedParameter";
    case Causality::Input: return "input";
    case Causality::Output: return "output";
    case Causality::Local: return "local";
  }
  return "local";
}

const char* VariabilityName(Variability v) {
  switch (v) {
    case Variability::Constant: return "constant";
    case Variability::Fixed: return "fixed";
    case Variability::Tunable: return "tunable";
    case Variability::Discrete: return "discrete";
    case Variability::Continuous: return "continuous";
  }
  return "continuous";
}

// Null means that no initial attribute is to be written; the caller has to test for it.
const char* InitialName(Initial i) {
  switch (i) {
    case Initial::Exact: return "exact";
    case Initial::Approx: return "approx";
    case Initial::Calculated: return "calculated";
    case Initial::Unset: return nullptr;
  }
  return nullptr;
}

// Primary sort key of the variable list. Changing these ranks renumbers the variables, and with
// them every index in the XML.
int TypeOrder(VarType t) {
  switch (t) {
    case VarType::Real: return 0;
    case VarType::Integer: return 1;
    case VarType::Enumeration: return 2;
    case VarType::String: return 3;
  }
  return 3;
}

const char* KindName(fmu::DependencyKind k) {
  switch (k) {
    case fmu::DependencyKind::Dependent: return "dependent";
    case fmu::DependencyKind::Constant: return "constant";
    case fmu::DependencyKind::Fixed: return "fixed";
    case fmu::DependencyKind::Tunable: return "tunable";
    case fmu::DependencyKind::Discrete: return "discrete";
  }
  return "dependent";
}

using Equations = std::map<unsigned, std::vector<unsigned>>;

// Records [vr, n, reads...] of an equation list, checked for their length.
Equations ReadEquations(const fmu::EquationList& list) {
  // Example: the list 5, 2, 1, 3, 7, 0 gives 5 -> {1, 3} and 7 -> {}, with k moving 0, 4, 6.
  Equations eq;
  int k = 0;
  // A record header takes two entries. A single leftover entry ends the loop with k short of the
  // size, which the check after it reports.
  while (k + 1 < list.size) {
    const unsigned vr = list.data[k];
    const int n = static_cast<int>(list.data[k + 1]);
    // Tested before the copy below, so an overlong count cannot read past the end of the list. A
    // second record for the same vr is rejected because it would replace the first one.
    if (k + 2 + n > list.size || eq.count(vr) != 0) {
      std::fprintf(stderr, "malformed equation record for vr %u\n", vr);
      std::exit(1);
    }
    eq[vr].assign(list.data + k + 2, list.data + k + 2 + n);
    k += 2 + n;
  }
  if (k != list.size) {
    std::fprintf(stderr, "equation list ends inside a record\n");
    std::exit(1);
  }
  return eq;
}

// Direct dependencies of unknowns on knowns, as the transitive closure of
// the equation structure down to the knowns. In step mode the knowns are
// the inputs and the states; at initialization also every variable with an
// exact start value, and the initial equations replace or precede the
// step-mode ones for the discrete entries that initialization recomputes.
class DependencyGraph {
 public:
  // Both equation lists are read in either mode: at initialization, a variable without an initial
  // equation and without a usable start value falls back to its step equation.
  DependencyGraph(const std::vector<const VarInfo*>& vars, bool initial)
      : initial_(initial),
        step_(ReadEquations(Layout::Equations())),
        init_(ReadEquations(Layout::InitialEquations())) {
    for (const VarInfo* v : vars) {
      // Value references are counted per type, so an Integer with the same vr would overwrite a
      // Real's entry here.
      if (v->type != VarType::Real) continue;
      info_[v->vr] = v;
      // States are recognized by being the target of some derivativeOf; a negative value marks a
      // variable that is not a derivative.
      if (v->derivativeOf >= 0) states_.insert(static_cast<unsigned>(v->derivativeOf));
    }
  }

  // Depth-first search with memory. If 5 reads 3, 3 reads 1 and 1 is a state, Of(5) is {1}. The
  // returned reference stays valid during later calls, because std::map does not move its elements
  // on insertion.
  const std::set<unsigned>& Of(unsigned vr) {
    auto done = memo_.find(vr);
    if (done != memo_.end()) return done->second;
    // active_ holds the variables on the current recursion path, so meeting one again means a
    // cycle. Two branches that share a variable are fine: after the first visit it is answered
    // from memo_.
    if (!active_.insert(vr).second) {
      std::fprintf(stderr, "equation structure has a cycle through vr %u\n", vr);
      std::exit(1);
    }
    std::set<unsigned> deps;
    const auto init = init_.find(vr);
    // Looked up before Known, so at initialization an initial equation takes precedence over the
    // variable's own start value.
    if (initial_ && init != init_.end()) {
      for (unsigned r : init->second) {
        // An initial equation that reads its own variable starts from that variable's given value,
        // so it counts as a known. Recursing here would be reported as a cycle.
        if (r == vr) {
          deps.insert(vr);
        } else {
          const std::set<unsigned>& sub = Of(r);
          deps.insert(sub.begin(), sub.end());
        }
      }
    } else if (Known(vr)) {
      deps.insert(vr);
    } else {
      const auto step = step_.find(vr);
      // A variable that is neither known nor computed by an equation contributes nothing, leaving
      // deps empty.
      if (step != step_.end())
        for (unsigned r : step->second) {
          const std::set<unsigned>& sub = Of(r);
          deps.insert(sub.begin(), sub.end());
        }
    }
    active_.erase(vr);
    // Stores the set and returns a reference to the stored copy, not to the local deps.
    return memo_[vr] = deps;
  }

 private:
  // Decides where the search stops. When stepping, only inputs and states qualify, so a parameter
  // without an equation adds no dependency. At initialization, parameters, locals and outputs with
  // an exact or approximate start qualify as well.
  bool Known(unsigned vr) const {
    const auto it = info_.find(vr);
    if (it == info_.end()) return false;
    const VarInfo& v = *it->second;
    if (v.causality == Causality::Input || states_.count(vr) != 0) return true;
    return initial_ && (v.initial == Initial::Exact || v.initial == Initial::Approx) &&
           (v.causality == Causality::Parameter || v.causality == Causality::Local ||
            v.causality == Causality::Output);
  }

  bool initial_;
  Equations step_;
  Equations init_;
  // Points at the caller's variable records, which must outlive the graph.
  std::map<unsigned, const VarInfo*> info_;
  std::set<unsigned> states_;
  // Results hold for one mode only, which is why initial_ is fixed at construction and main builds
  // two graphs.
  std::map<unsigned, std::set<unsigned>> memo_;
  std::set<unsigned> active_;
};

bool WriteFile(const char* path, const std::string& text) {
  // Binary mode keeps "\n" line ends on Windows too, so the output is the same on every host.
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    std::perror(path);
    return false;
  }
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered data may fail to reach the disk only at the close, so its result counts as well.
  // fclose stands first so that the file is closed even after a short write.
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return false;
  }
  return true;
}

std::string EscapeText(const char* s) { return Escape(s); }

}  // namespace

int main(int argc, char** argv) {
  // Named value references: the three arguments "--refs <header> <module>".
  const char* refsHeader = nullptr;
  const char* refsModule = nullptr;
  // Recognized only as the last three arguments. The minimum of 5 leaves room for the program name
  // and the XML path; dropping the three then leaves the count that the check below expects.
  if (argc >= 5 && std::strcmp(argv[argc - 3], "--refs") == 0) {
    refsHeader = argv[argc - 2];
    refsModule = argv[argc - 1];
    argc -= 3;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr,
                 "usage: %s <modelDescription.xml> [<documentation index.html>] "
                 "[--refs <header> <module>]\n",
                 argv[0]);
    return 2;
  }
  const fmu::VarList list = Layout::Variables();
  std::vector<const VarInfo*> vars;
  // Only pointers are collected, so sorting leaves the unit's own table in its order.
  for (int k = 0; k < list.count; ++k) vars.push_back(&list.data[k]);
  // The runtime's own parameters, the same in every unit.
  static const VarInfo solver = fmu::SolverVariable(Layout::nI);
  // Added before the sort, so that it gets its index by type and vr like the unit's variables.
  vars.push_back(&solver);
  // Reals come first in ascending vr, then Integers, Enumerations and Strings. The order must be
  // final before any index is taken from it.
  std::stable_sort(vars.begin(), vars.end(), [](const VarInfo* a, const VarInfo* b) {
    if (TypeOrder(a->type) != TypeOrder(b->type)) return TypeOrder(a->type) < TypeOrder(b->type);
    return a->vr < b->vr;
  });
  // 1-based position of each variable in ModelVariables.
  auto indexOfReal = [&](int vr) {
    // The type test is needed because an Integer may have the same vr. Positions start at 1, which
    // leaves 0 free to mean "not found".
    for (std::size_t k = 0; k < vars.size(); ++k)
      if (vars[k]->type == VarType::Real && static_cast<int>(vars[k]->vr) == vr)
        return static_cast<int>(k + 1);
    return 0;
  };

  // Distinct units in order of first use, gathered up front because their definitions are printed
  // before the variables.
  std::vector<std::string> units;
  for (const VarInfo* v : vars)
    if (v->unit != nullptr && std::find(units.begin(), units.end(), v->unit) == units.end())
      units.push_back(v->unit);

  std::string xml;
  xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml += "<fmiModelDescription\n  fmiVersion=\"2.0\"\n  modelName=\"";
  xml += Escape(Layout::kModelIdentifier);
  xml += "\"\n  guid=\"";
  xml += Escape(Layout::kGuid);
  xml += "\"\n  description=\"";
  xml += Escape(Layout::kDescription);
  xml += "\"\n  generationTool=\"fmu_md (transmission units)\"\n  variableNamingConvention=\"flat\"\n";
  xml += "  numberOfEventIndicators=\"" + std::to_string(Layout::nI) + "\">\n";

  using cap = fmu::Capabilities;
  auto flag = [](bool b) { return b ? "true" : "false"; };
  xml += "  <CoSimulation\n    modelIdentifier=\"";
  xml += Escape(Layout::kModelIdentifier);
  xml += "\"\n    needsExecutionTool=\"";
  xml += flag(cap::kNeedsExecutionTool);
  xml += "\"\n    canHandleVariableCommunicationStepSize=\"";
  xml += flag(cap::kCanHandleVariableCommunicationStepSize);
  xml += "\"\n    canInterpolateInputs=\"";
  xml += flag(cap::kCanInterpolateInputs);
  xml += "\"\n    maxOutputDerivativeOrder=\"" + std::to_string(cap::kMaxOutputDerivativeOrder);
  // canRunAsynchronuously is the FMI 2.0 schema's own spelling; a corrected one would fail
  // validation.
  xml += "\"\n    canRunAsynchronuously=\"false\"\n    canBeInstantiatedOnlyOncePerProcess=\"";
  xml += flag(cap::kCanBeInstantiatedOnlyOncePerProcess);
  xml += "\"\n    canNotUseMemoryManagementFunctions=\"false\"\n    canGetAndSetFMUstate=\"";
  xml += flag(cap::kCanGetAndSetFMUstate);
  xml += "\"\n    canSerializeFMUstate=\"";
  xml += flag(cap::kCanSerializeFMUstate);
  xml += "\"\n    providesDirectionalDerivative=\"false\"/>\n";

  if (!units.empty()) {
    xml += "  <UnitDefinitions>\n";
    for (const std::string& u : units) {
      const fmu_md::UnitDefinition* d = fmu_md::FindUnit(u.c_str());
      // A unit without a definition is still declared by name, because the variables refer to it.
      if (d == nullptr) {
        xml += "    <Unit name=\"" + Escape(u.c_str()) + "\"/>\n";
        continue;
      }
      xml += "    <Unit name=\"" + Escape(u.c_str()) + "\">\n      <BaseUnit";
      // Zero exponents are left out, as 0 is the schema default: kg 1, m 1, s -2 prints kg="1"
      // m="1" s="-2". The factor is likewise omitted when it is 1.
      const std::pair<const char*, int> exponents[] = {{"kg", d->kg}, {"m", d->m},     {"s", d->s},
                                                       {"A", d->A},   {"K", d->K},     {"mol", d->mol},
                                                       {"cd", d->cd}, {"rad", d->rad}};
      for (const auto& e : exponents)
        if (e.second != 0) xml += std::string(" ") + e.first + "=\"" + std::to_string(e.second) + "\"";
      if (d->factor != 1.0) xml += " factor=\"" + Number(d->factor) + "\"";
      xml += "/>\n";
      if (d->display.name != nullptr)
        xml += std::string("      <DisplayUnit name=\"") + d->display.name + "\" factor=\"" +
               Number(d->display.factor) + "\"/>\n";
      xml += "    </Unit>\n";
    }
    xml += "  </UnitDefinitions>\n";
  }

  xml += "  <TypeDefinitions>\n";
  xml += std::string("    <SimpleType name=\"") + engine::kSolverTypeName + "\" description=\"" +
         Escape(engine::kSolverTypeDescription) + "\">\n      <Enumeration>\n";
  for (const engine::EnumerationItem& item : engine::kSolverItems)
    xml += std::string("        <Item name=\"") + item.name + "\" value=\"" +
           std::to_string(item.value) + "\" description=\"" + Escape(item.description) + "\"/>\n";
  xml += "      </Enumeration>\n    </SimpleType>\n  </TypeDefinitions>\n";

  xml += "  <LogCategories>\n";
  for (const fmu::LogCategory& lc : fmu::kLogCategories)
    xml += std::string("    <Category name=\"") + lc.name + "\" description=\"" +
           Escape(lc.description) + "\"/>\n";
  xml += "  </LogCategories>\n";

  // After UnitDefinitions, TypeDefinitions and LogCategories, before
  // ModelVariables (the element order of the schema).
  const fmu::DefaultExperiment& ex = Layout::kDefaultExperiment;
  xml += "  <DefaultExperiment startTime=\"" + Number(ex.startTime) + "\" stopTime=\"" +
         Number(ex.stopTime) + "\" stepSize=\"" + Number(ex.stepSize) + "\" tolerance=\"" +
         Number(ex.tolerance) + "\"/>\n";

  xml += "  <ModelVariables>\n";
  for (std::size_t k = 0; k < vars.size(); ++k) {
    const VarInfo& v = *vars[k];
    xml += "    <!-- index " + std::to_string(k + 1) + " -->\n";
    xml += "    <ScalarVariable name=\"" + Escape(v.name) + "\" valueReference=\"" +
           std::to_string(v.vr) + "\"";
    if (v.description != nullptr) xml += " description=\"" + Escape(v.description) + "\"";
    xml += std::string(" causality=\"") + CausalityName(v.causality) + "\"";
    xml += std::string(" variability=\"") + VariabilityName(v.variability) + "\"";
    const char* initial = InitialName(v.initial);
    // FMI 2.0 does not allow initial on inputs and independent variables, so a value set in the
    // table is dropped for them.
    if (initial != nullptr && v.causality != Causality::Input &&
        v.causality != Causality::Independent)
      xml += std::string(" initial=\"") + initial + "\"";
    xml += ">\n      ";
    switch (v.type) {
      case VarType::Real:
        xml += "<Real";
        if (v.unit != nullptr) xml += " unit=\"" + Escape(v.unit) + "\"";
        if (const fmu_md::UnitDefinition* d = fmu_md::FindUnit(v.unit))
          if (d->display.name != nullptr)
            xml += std::string(" displayUnit=\"") + d->display.name + "\"";
        // States occupy vr 1 to nS while the nominal array starts at 0, so vr 1 reads entry 0. The
        // lower bound keeps vr 0 from wrapping around in the unsigned subtraction.
        if (v.vr >= 1 && static_cast<int>(v.vr) <= Layout::nS)
          xml += " nominal=\"" + Number(Layout::kStateNominal[v.vr - 1]) + "\"";
        if (fmu::PublishesStart(v)) xml += " start=\"" + Number(v.start) + "\"";
        // The attribute takes the state's index, not its vr: with Reals 0 and 1 leading the list,
        // the derivative of vr 1 gets "2".
        if (v.derivativeOf >= 0) xml += " derivative=\"" + std::to_string(indexOfReal(v.derivativeOf)) + "\"";
        xml += "/>\n";
        break;
      case VarType::Integer:
        xml += "<Integer";
        // start is held as a double; Number prints whole values such as 3.0 without a decimal
        // point, as an Integer attribute needs.
        if (fmu::PublishesStart(v)) xml += " start=\"" + Number(v.start) + "\"";
        xml += "/>\n";
        break;
      case VarType::Enumeration:
        // The solver kind is the one enumeration type.
        xml += std::string("<Enumeration declaredType=\"") + engine::kSolverTypeName + "\"";
        if (fmu::PublishesStart(v)) xml += " start=\"" + Number(v.start) + "\"";
        xml += "/>\n";
        break;
      case VarType::String:
        xml += "<String";
        if (fmu::PublishesStart(v) && v.startText != nullptr)
          xml += " start=\"" + Escape(v.startText) + "\"";
        xml += "/>\n";
        break;
    }
    xml += "    </ScalarVariable>\n";
  }
  xml += "  </ModelVariables>\n";

  std::vector<int> outputs, derivatives, initialUnknowns;
  // One slot more than there are variables, so it can be addressed by the 1-based index.
  std::vector<bool> isState(vars.size() + 1, false);
  // Filled in a pass of its own because a state can come before its derivative in the list, and
  // the next loop needs the flag when it reaches the state.
  for (const VarInfo* v : vars)
    if (v->derivativeOf >= 0) isState[indexOfReal(v->derivativeOf)] = true;
  for (std::size_t k = 0; k < vars.size(); ++k) {
    const VarInfo& v = *vars[k];
    const int idx = static_cast<int>(k + 1);
    const bool calc = v.initial == Initial::Approx || v.initial == Initial::Calculated;
    if (v.causality == Causality::Output) outputs.push_back(idx);
    if (v.derivativeOf >= 0) derivatives.push_back(idx);
    // A state or output with an exact start is given, not unknown, and stays out. The single
    // condition lists a variable once even if it fits several cases.
    if ((v.causality == Causality::Output && calc) || v.causality == Causality::CalculatedParameter ||
        ((isState[idx] || v.derivativeOf >= 0) && calc))
      initialUnknowns.push_back(idx);
  }
  // Kinds other than "dependent" hold for the step-mode structure only; at
  // initialization every dependency is published as "dependent".
  std::map<std::pair<unsigned, unsigned>, fmu::DependencyKind> kinds;
  const fmu::DependencyKindList kindList = Layout::DependencyKinds();
  // Entries are triples of unknown vr, known vr and kind. If a pair occurs twice, the later kind
  // replaces the earlier one.
  for (int k = 0; k + 2 < kindList.size; k += 3)
    kinds[{kindList.data[k], kindList.data[k + 1]}] =
        static_cast<fmu::DependencyKind>(kindList.data[k + 2]);
  DependencyGraph stepGraph(vars, false);
  DependencyGraph initGraph(vars, true);
  auto section = [&](const char* tag, const std::vector<int>& list, bool initial) {
    // An empty list writes no element at all, not an empty one.
    if (list.empty()) return;
    xml += std::string("    <") + tag + ">\n";
    for (int i : list) {
      const unsigned vr = vars[static_cast<std::size_t>(i - 1)]->vr;
      std::vector<std::pair<int, unsigned>> deps;  // (index, vr)
      for (unsigned known : (initial ? initGraph : stepGraph).Of(vr))
        deps.emplace_back(indexOfReal(static_cast<int>(known)), known);
      // Lists the dependencies by ascending index. Indices and kinds are then built in the same
      // loop, so the entries at the same place in both attributes belong together.
      std::sort(deps.begin(), deps.end());
      std::string indices, kindNames;
      for (const auto& d : deps) {
        // Index 0 would refer to no variable, so the run stops before the XML file is opened.
        if (d.first == 0) {
          std::fprintf(stderr, "vr %u depends on vr %u, which is not published\n", vr, d.second);
          std::exit(1);
        }
        const auto kind = kinds.find({vr, d.second});
        if (!indices.empty()) {
          indices += ' ';
          kindNames += ' ';
        }
        indices += std::to_string(d.first);
        kindNames += KindName(initial || kind == kinds.end() ? fmu::DependencyKind::Dependent
                                                            : kind->second);
      }
      // With no dependencies both attributes are written empty, which in FMI means "depends on
      // nothing"; leaving them out would mean that the dependencies are unknown.
      xml += "      <Unknown index=\"" + std::to_string(i) + "\" dependencies=\"" + indices +
             "\" dependenciesKind=\"" + kindNames + "\"/>\n";
    }
    xml += std::string("    </") + tag + ">\n";
  };
  // Every declared kind must name a dependency that the structure has.
  for (const auto& k : kinds)
    if (stepGraph.Of(k.first.first).count(k.first.second) == 0) {
      // section looks up kinds only for dependencies it finds, so without this check a misplaced
      // entry would go unnoticed.
      std::fprintf(stderr, "kind declared for vr %u on vr %u, which it does not depend on\n",
                   k.first.first, k.first.second);
      return 1;
    }
  xml += "  <ModelStructure>\n";
  // The schema fixes the order of these three sections.
  section("Outputs", outputs, false);
  section("Derivatives", derivatives, false);
  section("InitialUnknowns", initialUnknowns, true);
  xml += "  </ModelStructure>\n";
  xml += "</fmiModelDescription>\n";

  if (!WriteFile(argv[1], xml)) return 1;
  if (argc == 3) {
    // Filled by position, so the values must follow the field order of DocumentationInput.
    // FMU_NOTES has to be an array: the sizeof division would give a wrong count for a pointer.
    fmu_md::DocumentationInput doc{Layout::kModelIdentifier,
                                   Layout::kDescription,
                                   Layout::kGuid,
                                   Layout::kDefaultExperiment,
                                   FMU_NOTES,
                                   static_cast<int>(sizeof(FMU_NOTES) / sizeof(FMU_NOTES[0])),
                                   &vars,
                                   EscapeText,
                                   Number,
                                   CausalityName,
                                   VariabilityName};
    if (!WriteFile(argv[2], fmu_md::DocumentationHtml(doc))) return 1;
  }
  if (refsHeader != nullptr) {
    const fmu_md::ReferencesInput refs{FMU_UNIT_NAME, Layout::kModelIdentifier, Layout::kGuid,
                                       Layout::nX, &vars};
    // Tested before either reference file is opened; by now the XML, and the documentation if
    // requested, are already written.
    if (!fmu_md::IdentifiersDistinct(refs)) return 1;
    if (!WriteFile(refsHeader, fmu_md::ReferencesHeader(refs))) return 1;
    if (!WriteFile(refsModule, fmu_md::ReferencesPython(refs))) return 1;
  }
  return 0;
}
