// The integrator tolerance a master sets with fmi2SetupExperiment: the
// declared default when none is defined, refusal of values that are not
// positive finite numbers, clamping into the accepted range, and a restored
// state continuing under the tolerance of the instance it is restored into.
#include <fstream>
#include <regex>
#include <sstream>

#include "unit_fixture.h"

using testing_fmu::Instance;
using testing_fmu::kTilsenGuid;
using testing_fmu::SameBits;

namespace {

constexpr fmi2ValueReference kLag = 1;
constexpr fmi2ValueReference kU1 = 3;
constexpr double kStep = 0.01;

double Lag(double t) { return 1.0 - std::exp(-100.0 * t); }

std::string ModelDescription(const char* identifier) {
  std::ifstream in(std::string(FMU_STAGE_DIR) + "/" + identifier + "/modelDescription.xml");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tolerance attribute of <DefaultExperiment>, NaN when there is none.
double DeclaredTolerance(const std::string& xml) {
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex("<DefaultExperiment[^>]*\\btolerance=\"([^\"]*)\"")))
    return std::nan("");
  return std::strtod(m[1].str().c_str(), nullptr);
}

fmi2Status SetupTolerance(Instance& in, bool defined, double tolerance) {
  return in.api.SetupExperiment(in.c, defined ? fmi2True : fmi2False, tolerance, 0.0, fmi2False,
                                0.0);
}

fmi2Status EnterAndExit(Instance& in) {
  const fmi2Status s = in.api.EnterInitializationMode(in.c);
  return s != fmi2OK ? s : in.api.ExitInitializationMode(in.c);
}

// Lag values of Tilsen after each of n steps of kStep from t0, u1 = 1.
std::vector<double> Steps(Instance& in, int n, double t0 = 0.0) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    if (in.api.DoStep(in.c, t0 + i * kStep, kStep, fmi2True) != fmi2OK) break;
    out.push_back(in.get(kLag));
  }
  return out;
}

// A fresh Tilsen run with the given setup.
std::vector<double> TilsenRun(bool defined, double tolerance, int n = 30) {
  Instance in("Tilsen", kTilsenGuid);
  EXPECT_NE(SetupTolerance(in, defined, tolerance), fmi2Error);
  in.set(kU1, 1.0);
  EXPECT_EQ(EnterAndExit(in), fmi2OK);
  return Steps(in, n);
}

bool SameRun(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!SameBits(a[k], b[k])) return false;
  return true;
}

double LargestError(const std::vector<double>& run, double t0 = 0.0) {
  double e = 0.0;
  for (std::size_t k = 0; k < run.size(); ++k)
    e = std::fmax(e, std::fabs(run[k] - Lag(t0 + (k + 1) * kStep)));
  return e;
}

class DeclaredDefault : public ::testing::TestWithParam<const char*> {};

// Every unit declares a tolerance in the accepted range; an instance whose
// master defines none runs exactly as one given the declared value.
TEST_P(DeclaredDefault, IsWhatAnUndefinedToleranceMeans) {
  const char* id = GetParam();
  const std::string xml = ModelDescription(id);
  if (xml.empty()) GTEST_SKIP() << id << " is not built";
  const double declared = DeclaredTolerance(xml);
  ASSERT_TRUE(declared >= 1e-12 && declared <= 0.1) << declared;
  const std::string guid = fmu_units::Find(id)->guid;
  std::regex nx("<ScalarVariable[^>]*valueReference=\"([0-9]+)\"[^>]*>\\s*<Real");
  unsigned n = 0;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), nx); it != std::sregex_iterator(); ++it)
    n = std::max(n, static_cast<unsigned>(std::stoul((*it)[1].str())) + 1);
  std::vector<fmi2ValueReference> vr(n);
  for (unsigned k = 0; k < n; ++k) vr[k] = k;
  auto run = [&](bool defined, double tol) {
    Instance in(id, guid.c_str());
    EXPECT_EQ(SetupTolerance(in, defined, tol), fmi2OK);
    EXPECT_EQ(EnterAndExit(in), fmi2OK);
    std::vector<double> all;
    std::vector<double> x(n);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(in.api.DoStep(in.c, i * kStep, kStep, fmi2True), fmi2OK);
      EXPECT_EQ(in.api.GetReal(in.c, vr.data(), n, x.data()), fmi2OK);
      all.insert(all.end(), x.begin(), x.end());
    }
    return all;
  };
  EXPECT_TRUE(SameRun(run(false, 0.0), run(true, declared)));
}

std::vector<const char*> RegisteredUnits() {
  std::vector<const char*> ids;
  for (const fmu_units::UnitInfo& u : fmu_units::kUnits) ids.push_back(u.identifier);
  return ids;
}

INSTANTIATE_TEST_SUITE_P(Units, DeclaredDefault, ::testing::ValuesIn(RegisteredUnits()));

TEST(Tolerance, IsTheOneTheMasterSets) {
  const std::vector<double> coarse = TilsenRun(true, 1e-3);
  const std::vector<double> fine = TilsenRun(true, 1e-9);
  ASSERT_EQ(coarse.size(), 30u);
  ASSERT_EQ(fine.size(), 30u);
  EXPECT_FALSE(SameRun(coarse, fine));
  EXPECT_LT(LargestError(fine), 1e-8);
  EXPECT_GT(LargestError(coarse), 10.0 * LargestError(fine));
}

TEST(Tolerance, ValuesThatAreNotPositiveFiniteNumbersAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> atSetOne = TilsenRun(true, 1e-3);
  for (double bad : {std::nan(""), inf, -inf, 0.0, -0.0, -1e-3}) {
    SCOPED_TRACE(bad);
    Instance in("Tilsen", kTilsenGuid);
    ASSERT_EQ(SetupTolerance(in, true, 1e-3), fmi2OK);
    EXPECT_EQ(SetupTolerance(in, true, bad), fmi2Error);
    EXPECT_TRUE(in.master.hasLineContaining("is not a positive finite number", "error"));
    // The refused call changed nothing: the earlier tolerance still holds.
    in.set(kU1, 1.0);
    ASSERT_EQ(EnterAndExit(in), fmi2OK);
    EXPECT_TRUE(SameRun(Steps(in, 30), atSetOne));
  }
}

TEST(Tolerance, ValuesOutsideTheRangeAreClampedWithAWarning) {
  struct Case {
    double given, used;
  };
  for (const Case k : {Case{1e-20, 1e-12}, Case{5e-13, 1e-12}, Case{0.5, 0.1}, Case{1e300, 0.1}}) {
    SCOPED_TRACE(k.given);
    const std::vector<double> atUsed = TilsenRun(true, k.used);
    Instance in("Tilsen", kTilsenGuid);
    EXPECT_EQ(SetupTolerance(in, true, k.given), fmi2Warning);
    EXPECT_TRUE(in.master.hasLineContaining("is outside [1e-12, 0.1]", "warning"));
    in.set(kU1, 1.0);
    ASSERT_EQ(EnterAndExit(in), fmi2OK);
    EXPECT_TRUE(SameRun(Steps(in, 30), atUsed));
  }
  Instance in("Tilsen", kTilsenGuid);
  EXPECT_EQ(SetupTolerance(in, true, 1e-12), fmi2OK);
  EXPECT_EQ(SetupTolerance(in, true, 0.1), fmi2OK);
  EXPECT_EQ(in.master.countCategory("warning"), 0u);
}

// The tolerance is configuration of the instance, not part of its state: a
// state taken under one tolerance continues under the tolerance of the
// instance it is restored into.
TEST(Tolerance, RestoredStateContinuesUnderTheInstancesTolerance) {
  // A coarse instance: its state after 5 steps, serialized, and its own
  // continuation from there.
  std::vector<fmi2Byte> bytes;
  std::vector<double> coarseOn;
  {
    Instance coarse("Tilsen", kTilsenGuid);
    ASSERT_EQ(SetupTolerance(coarse, true, 1e-3), fmi2OK);
    coarse.set(kU1, 1.0);
    ASSERT_EQ(EnterAndExit(coarse), fmi2OK);
    ASSERT_EQ(Steps(coarse, 5).size(), 5u);
    fmi2FMUstate s = nullptr;
    ASSERT_EQ(coarse.api.GetFMUstate(coarse.c, &s), fmi2OK);
    size_t size = 0;
    ASSERT_EQ(coarse.api.SerializedFMUstateSize(coarse.c, s, &size), fmi2OK);
    bytes.resize(size);
    ASSERT_EQ(coarse.api.SerializeFMUstate(coarse.c, s, bytes.data(), size), fmi2OK);
    coarseOn = Steps(coarse, 25, 5 * kStep);
    ASSERT_EQ(coarse.api.SetFMUstate(coarse.c, s), fmi2OK);
    EXPECT_TRUE(SameRun(Steps(coarse, 25, 5 * kStep), coarseOn));
    ASSERT_EQ(coarse.api.FreeFMUstate(coarse.c, &s), fmi2OK);
  }
  Instance fine("Tilsen", kTilsenGuid);
  ASSERT_EQ(SetupTolerance(fine, true, 1e-9), fmi2OK);
  ASSERT_EQ(EnterAndExit(fine), fmi2OK);
  fmi2FMUstate s = nullptr;
  ASSERT_EQ(fine.api.DeSerializeFMUstate(fine.c, bytes.data(), bytes.size(), &s), fmi2OK);
  ASSERT_EQ(fine.api.SetFMUstate(fine.c, s), fmi2OK);
  ASSERT_EQ(fine.api.FreeFMUstate(fine.c, &s), fmi2OK);
  const double inherited = std::fabs(fine.get(kLag) - Lag(5 * kStep));
  EXPECT_GT(inherited, 1e-6);
  const std::vector<double> fineOn = Steps(fine, 25, 5 * kStep);
  ASSERT_EQ(fineOn.size(), 25u);
  EXPECT_FALSE(SameRun(fineOn, coarseOn));
  // The fine continuation only loses the error it inherited, at the rate of
  // the lag's time constant.
  for (std::size_t k = 0; k < fineOn.size(); ++k) {
    const double t = (6 + k) * kStep;
    EXPECT_LE(std::fabs(fineOn[k] - Lag(t)), inherited * std::exp(-100.0 * (t - 5 * kStep)) + 1e-8)
        << t;
  }
}

}  // namespace
