// The demo scenarios of scenarios/*.json for the C++ benchmarks: start and
// stop time, communication step, start values and piecewise-linear inputs
// (a time listed twice is a step; the later value holds from that time on),
// with the variable names resolved to value references through a unit's
// variable table. Reads only the members it needs.
#ifndef BENCH_SCENARIO_FILE_H
#define BENCH_SCENARIO_FILE_H

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "reference/reference_runs.h"
#include "runtime/engine/variables.h"

namespace scenario_file {

// A JSON value: enough of the format for the scenario files.
struct Value {
  // Tells which field below holds the data. Bool uses number, as 1 or 0, and Null uses none.
  enum Kind { Null, Number, String, Array, Object, Bool } kind = Null;
  double number = 0.0;
  std::string text;
  std::vector<Value> items;
  // A vector keeps the members in file order, which is the order Load resolves them in.
  std::vector<std::pair<std::string, Value>> members;

  // Returns the first match if a key is repeated, and null for any value without members. The
  // pointer refers into members and is valid only while that vector is unchanged.
  const Value* Find(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
  // For required members; optional ones go through Find.
  const Value& At(const std::string& key) const {
    const Value* v = Find(key);
    if (v == nullptr) throw std::runtime_error("scenario lacks \"" + key + "\"");
    return *v;
  }
};

// Recursive descent over one shared position, p_. Each parse function starts at p_ and leaves it
// just behind the text it consumed. Errors throw, so no partial result is returned.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}
  Value Parse() {
    Value v = ParseValue();
    Skip();
    if (p_ != s_.size()) Fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("scenario file: ") + what + " at offset " +
                             std::to_string(p_));
  }
  void Skip() {
    while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
  }
  // Skips white space even when c does not follow, but consumes a character only on a match.
  bool Eat(char c) {
    Skip();
    if (p_ < s_.size() && s_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  std::string ParseString() {
    if (!Eat('"')) Fail("expected a string");
    std::string out;
    while (p_ < s_.size() && s_[p_] != '"') {
      // Taking the escaped character here keeps an escaped quote from ending the string.
      if (s_[p_] == '\\' && p_ + 1 < s_.size()) {
        ++p_;
        const char c = s_[p_];
        // Only the backslash and the u are added here; the hex digits after them are then copied
        // as ordinary characters.
        if (c == 'u') {  // kept as text: names never use escapes
          out += "\\u";
        } else {
          // Apart from n and t, an escaped character stands for itself, which covers the quote,
          // backslash and slash.
          out += c == 'n' ? '\n' : (c == 't' ? '\t' : c);
        }
      } else {
        out += s_[p_];
      }
      ++p_;
    }
    // The loop also stops at the end of the text, so this tells a closing quote from a missing
    // one.
    if (p_ >= s_.size()) Fail("unterminated string");
    ++p_;
    return out;
  }
  Value ParseValue() {
    Skip();
    if (p_ >= s_.size()) Fail("unexpected end");
    Value v;
    const char c = s_[p_];
    if (c == '{') {
      ++p_;
      v.kind = Value::Object;
      // The empty object is handled first because the loop below demands at least one member.
      // After a comma it demands another, so a trailing comma fails in ParseString.
      if (Eat('}')) return v;
      do {
        std::string key = ParseString();
        if (!Eat(':')) Fail("expected ':'");
        v.members.emplace_back(std::move(key), ParseValue());
      } while (Eat(','));
      if (!Eat('}')) Fail("expected '}'");
    } else if (c == '[') {
      ++p_;
      v.kind = Value::Array;
      if (Eat(']')) return v;
      do v.items.push_back(ParseValue());
      while (Eat(','));
      if (!Eat(']')) Fail("expected ']'");
    } else if (c == '"') {
      v.kind = Value::String;
      v.text = ParseString();
    } else if (s_.compare(p_, 4, "true") == 0 || s_.compare(p_, 5, "false") == 0) {
      // compare clamps its length to the text that is left, so a word cut off at the end simply
      // does not match.
      v.kind = Value::Bool;
      v.number = s_[p_] == 't' ? 1.0 : 0.0;
      p_ += s_[p_] == 't' ? 4 : 5;
    } else if (s_.compare(p_, 4, "null") == 0) {
      // kind is already Null by default.
      p_ += 4;
    } else {
      const char* begin = s_.c_str() + p_;
      char* end = nullptr;
      v.kind = Value::Number;
      // strtod finds the end of the number itself: on "0.5," it stops at the comma and p_ moves on
      // by 3. If it consumes nothing, the text is no value at all.
      v.number = std::strtod(begin, &end);
      if (end == begin) Fail("unexpected character");
      p_ += static_cast<std::size_t>(end - begin);
    }
    return v;
  }

  // Held by reference, so the string must outlive the parser.
  const std::string& s_;
  std::size_t p_ = 0;
};

// A piecewise-linear input: the signal of the reference runs.
struct Input : reference::Signal {
  // Forwards to the base's evaluation under the name the benchmarks call.
  double At(double t) const { return at(t); }
};

struct Scenario {
  std::string name;
  std::string unit;
  double startTime = 0.0;
  double stopTime = 0.0;
  double step = 0.0;
  // Value reference and start value, in file order.
  std::vector<std::pair<unsigned, double>> starts;
  std::vector<Input> inputs;
};

// Variables of other types are passed over even if the name matches. An unknown name throws, so a
// misspelled one stops the load instead of being ignored.
inline unsigned ValueReference(const fmu::VarList& vars, const std::string& name) {
  for (int i = 0; i < vars.count; ++i)
    if (vars.data[i].type == fmu::VarType::Real && name == vars.data[i].name) return vars.data[i].vr;
  throw std::runtime_error("no real variable named " + name);
}

// scenarios/<name>.json, names resolved with the unit's variable table.
inline Scenario Load(const std::string& directory, const std::string& name,
                     const fmu::VarList& vars) {
  std::ifstream in(directory + "/" + name + ".json");
  if (!in) throw std::runtime_error("cannot read " + directory + "/" + name + ".json");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  // The temporary parser refers to s, while root holds its own copies of the text.
  const Value root = Parser(s).Parse();
  Scenario sc;
  sc.name = name;
  sc.unit = root.At("fmu").text;
  sc.startTime = root.At("start_time").number;
  sc.stopTime = root.At("stop_time").number;
  sc.step = root.At("step").number;
  // Start values are optional, whereas the members read through At must be present.
  if (const Value* starts = root.Find("start_values"))
    for (const auto& m : starts->members)
      sc.starts.emplace_back(ValueReference(vars, m.first), m.second.number);
  for (const auto& m : root.At("inputs").members) {
    // The inner braces fill the Signal base: the value reference, then an empty point list.
    Input input{{ValueReference(vars, m.first), {}}};
    // Each point is a [time, value] pair. at() throws if either is missing, and further items are
    // ignored.
    for (const Value& p : m.second.items) input.points.emplace_back(p.items.at(0).number, p.items.at(1).number);
    if (input.points.empty()) throw std::runtime_error("input " + m.first + " has no points");
    sc.inputs.push_back(std::move(input));
  }
  return sc;
}

}  // namespace scenario_file

#endif
