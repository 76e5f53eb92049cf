// documentation/index.html of an FMU: the unit's description, default
// experiment, log categories and behaviour notes, and its variables from
// the same table the model description is printed from.
#ifndef TOOLS_DOCUMENTATION_H
#define TOOLS_DOCUMENTATION_H

#include <string>
#include <vector>

#include "runtime/engine/variables.h"
#include "runtime/fmi/log_categories.h"

namespace fmu_md {

// Assembles one HTML page in a string and returns it; writing it out is left to the caller.
// DocumentationHtml takes its data and its formatting functions from this struct, so the page
// spells numbers, causalities and variabilities as the caller does. The text, notes and variables
// are held by pointer and must outlive the call. Variables are walked twice, once for each table.
struct DocumentationInput {
  const char* modelName;
  const char* description;
  const char* guid;
  fmu::DefaultExperiment experiment;
  // Points to noteCount strings, each printed as its own paragraph; with a count of 0 the
  // Behaviour heading stands alone.
  const char* const* notes;
  int noteCount;
  const std::vector<const fmu::VarInfo*>* variables;  // in model-description order
  // Helpers of the generator.
  std::string (*escape)(const char*);
  // The results of number, causality and variability go into the page unescaped, so they must
  // contain no HTML markup characters.
  std::string (*number)(double);
  const char* (*causality)(fmu::Causality);
  const char* (*variability)(fmu::Variability);
};

inline const char* TypeName(fmu::VarType t) {
  switch (t) {
    case fmu::VarType::Real: return "Real";
    case fmu::VarType::Integer: return "Integer";
    case fmu::VarType::String: return "String";
    case fmu::VarType::Enumeration: return "Enumeration";
  }
  // Reached only by a value outside the listed enumerators.
  return "";
}

inline std::string DocumentationHtml(const DocumentationInput& in) {
  auto esc = [&](const char* s) { return in.escape(s); };
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  h += esc(in.modelName);
  h += "</title>\n<style>body{font-family:sans-serif;max-width:70em;margin:1em auto}"
       "table{border-collapse:collapse}td,th{border:1px solid #bbb;padding:2px 6px;"
       "text-align:left;vertical-align:top}th{background:#eee}</style>\n</head>\n<body>\n";
  h += "<h1>" + esc(in.modelName) + "</h1>\n<p>" + esc(in.description) + "</p>\n";
  h += "<p>FMI 2.0 co-simulation unit, GUID <code>" + esc(in.guid) + "</code>.</p>\n";
  h += "<h2>Default experiment</h2>\n<p>Start " + in.number(in.experiment.startTime) +
       " s, stop " + in.number(in.experiment.stopTime) + " s, communication step " +
       in.number(in.experiment.stepSize) + " s, relative tolerance " +
       in.number(in.experiment.tolerance) + ".</p>\n";
  h += "<h2>Behaviour</h2>\n";
  for (int k = 0; k < in.noteCount; ++k) h += "<p>" + esc(in.notes[k]) + "</p>\n";
  h += "<h2>Log categories</h2>\n<table>\n<tr><th>category</th><th>meaning</th></tr>\n";
  for (const fmu::LogCategory& c : fmu::kLogCategories)
    h += std::string("<tr><td><code>") + c.name + "</code></td><td>" + esc(c.description) +
         "</td></tr>\n";
  h += "</table>\n<p>fmi2SetDebugLogging with a list of categories sends trace lines only for "
       "the named ones; warnings and errors always go out.</p>\n";
  h += "<p>Value references are counted per type: a Real's is its index in the unit's real "
       "vector.</p>\n";

  // Inputs, outputs and parameters first, then the rest.
  const char* kGroups[2] = {"Inputs, outputs and parameters", "Other variables"};
  // Each pass scans the full list, so both tables keep the model-description order.
  for (int g = 0; g < 2; ++g) {
    h += std::string("<h2>") + kGroups[g] + "</h2>\n<table>\n<tr><th>name</th><th>type</th>"
         "<th>value reference</th><th>causality</th><th>variability</th><th>start</th>"
         "<th>unit</th><th>description</th></tr>\n";
    for (const fmu::VarInfo* v : *in.variables) {
      const bool published = v->causality == fmu::Causality::Input ||
                             v->causality == fmu::Causality::Output ||
                             v->causality == fmu::Causality::Parameter;
      // Pass 0 keeps the published variables and pass 1 the others, so a variable lands in exactly
      // one table. Locals, calculated parameters and independents come out in the second.
      if (published != (g == 0)) continue;
      std::string start;
      // Without a published start the cell stays empty. Strings take theirs from startText; the
      // other types share the numeric start field.
      if (fmu::PublishesStart(*v))
        start = v->type == fmu::VarType::String ? esc(v->startText) : in.number(v->start);
      // The vr alone does not identify a row, since a Real and an Integer may share one; the type
      // column beside it settles which is meant. A null unit or description gives an empty cell.
      h += "<tr><td><code>" + esc(v->name) + "</code></td><td>" + TypeName(v->type) +
           "</td><td>" + std::to_string(v->vr) +
           "</td><td>" + in.causality(v->causality) + "</td><td>" +
           in.variability(v->variability) + "</td><td>" + start + "</td><td>" +
           (v->unit != nullptr ? esc(v->unit) : std::string()) + "</td><td>" +
           (v->description != nullptr ? esc(v->description) : std::string()) + "</td></tr>\n";
    }
    h += "</table>\n";
  }
  h += "</body>\n</html>\n";
  return h;
}

}  // namespace fmu_md

#endif
