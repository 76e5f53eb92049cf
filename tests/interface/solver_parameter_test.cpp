// The solver parameter of every unit: published as an enumeration, read and
// written with the integer functions, fixed after initialization, and held
// by the instance outside its state image.
#include <fstream>
#include <regex>
#include <sstream>

#include "unit_fixture.h"

namespace {

// One row per unit under test. The identifier must also be registered in fmu_units, because SetUp
// looks up the GUID by it.
struct UnitCase {
  const char* identifier;
  unsigned solverVr;  // first integer reference after the event vector
  // Expected number of published nominal values, which must sit at references 1 to this number.
  unsigned states;
};

// GoogleTest finds this by argument-dependent lookup and prints the identifier instead of the raw
// bytes of the struct.
void PrintTo(const UnitCase& u, std::ostream* os) { *os << u.identifier; }

class SolverParameter : public ::testing::TestWithParam<UnitCase> {
 protected:
  void SetUp() override {
    std::ifstream in(std::string(FMU_STAGE_DIR) + "/" + GetParam().identifier +
                     "/modelDescription.xml");
    std::stringstream s;
    s << in.rdbuf();
    xml = s.str();
    // A skip in SetUp keeps the test body from running, so the tests can rely on xml and guid
    // being filled.
    if (xml.empty()) GTEST_SKIP() << GetParam().identifier << " is not built";
    guid = fmu_units::Find(GetParam().identifier)->guid;
  }
  int read(testing_fmu::Instance& in, fmi2Status expected = fmi2OK) {
    const fmi2ValueReference vr = GetParam().solverVr;
    // The preset is no solver value, so a call that leaves v unwritten can't pass for 1 or 2.
    fmi2Integer v = -7;
    EXPECT_EQ(in.api.GetInteger(in.c, &vr, 1, &v), expected);
    return v;
  }
  fmi2Status write(testing_fmu::Instance& in, int v) {
    const fmi2ValueReference vr = GetParam().solverVr;
    const fmi2Integer value = v;
    return in.api.SetInteger(in.c, &vr, 1, &value);
  }
  std::string xml;
  std::string guid;
};

TEST_P(SolverParameter, IsPublishedAsAnEnumerationWithBothItems) {
  const std::string vr = std::to_string(GetParam().solverVr);
  // Fixes the names, values and order of the items, and requires SolverKind to be the first type
  // defined and to have no further items.
  EXPECT_TRUE(std::regex_search(
      xml, std::regex("<TypeDefinitions>\\s*<SimpleType name=\"SolverKind\"[^>]*>\\s*"
                      "<Enumeration>\\s*<Item name=\"cashKarp\" value=\"1\"[^>]*/>\\s*"
                      "<Item name=\"stiff\" value=\"2\"[^>]*/>\\s*</Enumeration>")));
  EXPECT_TRUE(std::regex_search(
      xml, std::regex("<ScalarVariable name=\"solver\" valueReference=\"" + vr +
                      "\"[^>]* causality=\"parameter\" variability=\"fixed\" initial=\"exact\">"
                      "\\s*<Enumeration declaredType=\"SolverKind\" start=\"1\"/>")));
  // The type definitions stand between the unit definitions and the variables.
  EXPECT_LT(xml.find("<TypeDefinitions>"), xml.find("<ModelVariables>"));
  // Unit definitions may be absent. find then returns npos, the largest size_t, and the order
  // check below would fail without this guard.
  const std::size_t units = xml.find("</UnitDefinitions>");
  if (units != std::string::npos) {
    EXPECT_LT(units, xml.find("<TypeDefinitions>"));
  }
}

// The stiff solver judges each state's error against its nominal value; the
// states x[1..nS], and only they, publish it.
TEST_P(SolverParameter, StatesPublishTheirNominalValues) {
  // Only a Real with a nominal attribute matches, so the references collected are exactly those
  // that publish one.
  const std::regex real("<ScalarVariable name=\"[^\"]*\" valueReference=\"([0-9]+)\"[^>]*>\\s*"
                        "<Real[^>]* nominal=\"([^\"]+)\"");
  std::vector<unsigned> seen;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), real); it != std::sregex_iterator();
       ++it) {
    seen.push_back(static_cast<unsigned>(std::stoul((*it)[1].str())));
    EXPECT_GT(std::strtod((*it)[2].str().c_str(), nullptr), 0.0) << "vr " << seen.back();
  }
  ASSERT_EQ(seen.size(), GetParam().states);
  // With the count already checked, this fixes the references and their document order: seven
  // states must give 1, 2, 3, 4, 5, 6, 7.
  for (unsigned k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], k + 1);
}

// Follows one instance through its life: the parameter can be changed before and during
// initialization mode, is fixed after it, and returns to 1 on reset.
TEST_P(SolverParameter, StartsAtCashKarpAndTakesOnlyItsItemsBeforeInitializationEnds) {
  testing_fmu::Instance in(GetParam().identifier, guid.c_str());
  ASSERT_NE(in.c, nullptr);
  EXPECT_EQ(read(in), 1);
  EXPECT_EQ(write(in, 2), fmi2OK);
  EXPECT_EQ(read(in), 2);
  // The values on either side of the valid pair, and a negative one. The 2 written before must
  // survive all three refusals.
  for (int bad : {0, 3, -1}) {
    EXPECT_EQ(write(in, bad), fmi2Error) << bad;
    EXPECT_TRUE(in.master.hasLine("[fmi2SetInteger]: solver = " + std::to_string(bad) +
                                  " is none of 1 (cashKarp) and 2 (stiff).", "error"));
  }
  EXPECT_EQ(read(in), 2) << "a refused value changes nothing";
  in.setup();
  ASSERT_EQ(in.api.EnterInitializationMode(in.c), fmi2OK);
  EXPECT_EQ(write(in, 1), fmi2OK) << "initialization mode still takes fixed parameters";
  EXPECT_EQ(write(in, 2), fmi2OK);
  ASSERT_EQ(in.api.ExitInitializationMode(in.c), fmi2OK);
  EXPECT_EQ(write(in, 2), fmi2OK) << "writing the value it holds is no change";
  EXPECT_EQ(write(in, 1), fmi2Error);
  EXPECT_TRUE(in.master.hasLine(
      "fmi2SetInteger: attempt to change fixed parameter after initialization.", "error"));
  EXPECT_EQ(read(in), 2);
  EXPECT_EQ(in.api.Reset(in.c), fmi2OK);
  EXPECT_EQ(read(in), 1) << "a reset brings back the start value";
}

TEST_P(SolverParameter, ReferencesBeyondItAreRefused) {
  testing_fmu::Instance in(GetParam().identifier, guid.c_str());
  // The solver is the last integer reference, so the next one up is the first that must be
  // refused.
  const fmi2ValueReference vr = GetParam().solverVr + 1;
  fmi2Integer v = 0;
  EXPECT_EQ(in.api.GetInteger(in.c, &vr, 1, &v), fmi2Error);
  EXPECT_TRUE(in.master.hasLine("[fmi2GetInteger]: Illegal value reference " +
                                std::to_string(vr) + ".", "error"));
}

TEST_P(SolverParameter, IsNotPartOfTheStateImage) {
  testing_fmu::Instance in(GetParam().identifier, guid.c_str());
  // The write has to come before initialize, after which the parameter is fixed.
  ASSERT_EQ(write(in, 2), fmi2OK);
  ASSERT_EQ(in.initialize(), fmi2OK);
  fmi2FMUstate image = nullptr;
  ASSERT_EQ(in.api.GetFMUstate(in.c, &image), fmi2OK);
  // Reset puts the solver back to 1 while the image dates from when it was 2. Reading 2 after the
  // restore would show that the image carried it.
  ASSERT_EQ(in.api.Reset(in.c), fmi2OK);
  ASSERT_EQ(read(in), 1);
  ASSERT_EQ(in.api.SetFMUstate(in.c, image), fmi2OK);
  EXPECT_EQ(read(in), 1) << "the image must not carry the configuration";
  // The fixture expects no live memory blocks when the instance is destroyed, so the image is
  // given back first.
  EXPECT_EQ(in.api.FreeFMUstate(in.c, &image), fmi2OK);
}

INSTANTIATE_TEST_SUITE_P(Units, SolverParameter,
                         ::testing::Values(UnitCase{tilsen::refs::kModelIdentifier,
                                                    tilsen::refs::solver, 1},
                                           UnitCase{bexley::refs::kModelIdentifier,
                                                    bexley::refs::solver, 7},
                                           UnitCase{harlow::refs::kModelIdentifier,
                                                    harlow::refs::solver, 18}),
                         [](const ::testing::TestParamInfo<UnitCase>& i) {
                           return std::string(i.param.identifier);
                         });

}  // namespace
