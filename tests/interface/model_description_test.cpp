// The published model description and the start values an instance really
// holds come from one table; this keeps the two together for every unit.
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>
#include <regex>
#include <sstream>

#include "unit_fixture.h"

namespace {

// One Real variable as its XML attributes give it. An absent causality or initial is stored as an
// empty string, and hasStart tells an absent start from a published start of 0.
struct Published {
  unsigned vr;
  std::string causality;
  std::string initial;
  bool hasStart;
  double start;
};

// A file that can't be opened yields an empty string, which the test takes to mean the unit is not
// built.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the first quoted value that follows the name. The word boundary keeps a search for start
// from matching inside a longer word such as restart. An absent attribute and an empty one both
// return an empty string.
std::string Attribute(const std::string& tag, const char* name) {
  const std::regex re(std::string("\\b") + name + "=\"([^\"]*)\"");
  std::smatch m;
  return std::regex_search(tag, m, re) ? m[1].str() : std::string();
}

std::vector<Published> RealVariables(const std::string& xml) {
  std::vector<Published> out;
  // Only a ScalarVariable directly followed by a self-closing Real matches, so variables of other
  // types are passed over.
  const std::regex sv("<ScalarVariable([^>]*)>\\s*<Real([^>]*)/>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), sv); it != std::sregex_iterator();
       ++it) {
    const std::string head = (*it)[1].str();
    const std::string real = (*it)[2].str();
    Published p;
    // stoul throws on an empty string, so a variable without a valueReference fails the test here.
    p.vr = static_cast<unsigned>(std::stoul(Attribute(head, "valueReference")));
    p.causality = Attribute(head, "causality");
    p.initial = Attribute(head, "initial");
    const std::string start = Attribute(real, "start");
    p.hasStart = !start.empty();
    p.start = p.hasStart ? std::strtod(start.c_str(), nullptr) : 0.0;
    out.push_back(p);
  }
  return out;
}

// Every registered unit.
using UnitCase = fmu_units::UnitInfo;

class ModelDescription : public ::testing::TestWithParam<UnitCase> {};

TEST_P(ModelDescription, StartValuesAreWhatAnInstanceHolds) {
  const UnitCase u = GetParam();
  const std::string xml = ReadFile(std::string(FMU_STAGE_DIR) + "/" + u.identifier +
                                   "/modelDescription.xml");
  if (xml.empty()) GTEST_SKIP() << u.identifier << " is not built";
  // The published GUID is the unit's own.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(xml, m, std::regex("guid=\"(\\{[0-9a-f-]{36}\\})\"")));
  EXPECT_EQ(m[1].str(), u.guid);
  testing_fmu::Instance in(u.identifier, u.guid);
  ASSERT_NE(in.c, nullptr);

  const std::vector<Published> vars = RealVariables(xml);
  ASSERT_FALSE(vars.empty());
  std::map<unsigned, int> seen;
  for (const Published& p : vars) {
    ++seen[p.vr];
    // The bound is inclusive because the reference equal to realVectorLength is the instance-held
    // real looked up after the loop.
    EXPECT_LE(p.vr, u.realVectorLength);
    // These values are computed rather than given, so they must publish no start and there is
    // nothing to compare.
    if (p.causality == "independent" || p.initial == "calculated") {
      EXPECT_FALSE(p.hasStart) << "vr " << p.vr;
      continue;
    }
    ASSERT_TRUE(p.hasStart) << "vr " << p.vr << " needs a start value";
    if (p.causality == "input") {
      EXPECT_TRUE(p.initial.empty()) << "vr " << p.vr;
    }
    if (p.causality == "parameter") {
      EXPECT_EQ(p.initial, "exact") << "vr " << p.vr;
    }
    // Read right after instantiation, before any setup, so this is still the start value. The bit
    // comparison requires the published decimal text to convert back to exactly this double.
    const double held = in.get(p.vr);
    EXPECT_TRUE(testing_fmu::SameBits(held, p.start))
        << u.identifier << " vr " << p.vr << ": published " << p.start << ", holds " << held;
  }
  for (const auto& kv : seen) EXPECT_EQ(kv.second, 1) << "vr " << kv.first << " published twice";
  EXPECT_EQ(seen.count(u.realVectorLength), 1u) << "instance-held real not published";
  EXPECT_NE(xml.find("<String start=\"DISABLED\"/>"), std::string::npos);
  EXPECT_NE(xml.find("valueReference=\"" + std::to_string(u.stringReference) + "\""),
            std::string::npos);

  // Every output is listed under Outputs, in index order.
  std::vector<int> outputs;
  // Indexes in the model structure are 1-based positions among all ScalarVariables, whatever their
  // type, so RealVariables can't supply them. Outputs in third and fifth place give {3, 5}.
  int index = 0;
  const std::regex head("<ScalarVariable([^>]*)>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), head);
       it != std::sregex_iterator(); ++it) {
    ++index;
    if (Attribute((*it)[1].str(), "causality") == "output") outputs.push_back(index);
  }
  const std::size_t from = xml.find("<Outputs>");
  const std::size_t to = xml.find("</Outputs>");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  // Cutting out this section keeps Unknown entries from other lists of the model structure out of
  // the comparison.
  const std::string section = xml.substr(from, to - from);
  std::vector<int> listed;
  const std::regex unknown("<Unknown index=\"([0-9]+)\"");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), unknown);
       it != std::sregex_iterator(); ++it)
    listed.push_back(std::stoi((*it)[1].str()));
  EXPECT_EQ(listed, outputs);

  // Every unknown of the model structure lists its dependencies, each with
  // its kind.
  const std::regex entry("<Unknown index=\"[0-9]+\" dependencies=\"([0-9 ]*)\" "
                         "dependenciesKind=\"([a-z ]*)\"/>");
  const std::regex any("<Unknown ");
  const auto count = [](const std::string& s, const std::regex& r) {
    return std::distance(std::sregex_iterator(s.begin(), s.end(), r), std::sregex_iterator());
  };
  // An Unknown that lacks either attribute, or has them in another order, matches only the loose
  // pattern and makes the counts differ.
  EXPECT_EQ(count(xml, entry), count(xml, any));
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), entry);
       it != std::sregex_iterator(); ++it) {
    const std::regex word("[^ ]+");
    const std::string deps = (*it)[1].str(), kinds = (*it)[2].str();
    // Dependencies "1 4" need two kinds, while an empty list needs none: both counts are then 0.
    EXPECT_EQ(count(deps, word), count(kinds, word)) << (*it)[0].str();
  }
}

INSTANTIATE_TEST_SUITE_P(Units, ModelDescription,
                         ::testing::ValuesIn(fmu_units::kUnits),
                         [](const ::testing::TestParamInfo<UnitCase>& i) {
                           return std::string(i.param.identifier);
                         });

}  // namespace
