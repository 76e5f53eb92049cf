// The finite-difference Jacobian's column groups, from each unit's equation
// structure: fewer evaluations than states, and the Jacobian of one
// evaluation per state wherever the structure has an entry.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "bench/harlow_scenario.h"
#include "bexley_refs.h"
#include "engine/solver_choice.h"
#include "engine/stiff.h"
#include "fmi/fmu_layer.h"
#include "harness/master.h"
#include "models/bexley/bexley_unit.h"
#include "models/harlow/harlow_unit.h"

namespace {

void HarlowInputs(fmu::ModelInstance* c, double t) {
  using namespace scenario;
  const unsigned vr[8] = {kCapacity1st, kCapacity1st + 1, kCapacity1st + 2, kCapacity1st + 3,
                          kRatioCommand, kInputTorque, kOutputSpeed, kCapacityRev};
  const double v[8] = {Capacity(1, t), Capacity(2, t), Capacity(3, t), Capacity(4, t),
                       RatioCommand(t), InputTorque(t), OutputSpeed(t), 0.0};
  fmu::SetReal<harlow::Unit>(c, vr, 8, v);
}

// The run-up: the pump to 200 rad/s in 0.5 s, the turbine from 1 s, the
// lock-up clutch commanded from 2 s.
void BexleyInputs(fmu::ModelInstance* c, double t) {
  const unsigned vr[3] = {bexley::refs::lockupCommand, bexley::refs::pumpSpeed,
                          bexley::refs::turbineSpeed};
  const double v[3] = {t < 2.0 ? 0.0 : 400.0, t < 0.5 ? 400.0 * t : 200.0,
                       t < 1.0 ? 0.0 : t < 2.0 ? 180.0 * (t - 1.0) : 180.0};
  fmu::SetReal<bexley::Unit>(c, vr, 3, v);
}

// The Jacobian at (t, x) with the workspace's groups.
template <class U>
void JacobianAt(engine::StiffWorkspace& w, double t, const double* x,
                engine::StiffWorkspace::Matrix& J) {
  std::vector<double> ytemp(x + 1, x + 1 + U::nY);
  std::vector<double> k0(U::nS);
  std::vector<double> y(ytemp);
  U::ComputeDerivatives(engine::Regions<U>::nV, t, y.data(), k0.data());
  engine::stiff_detail::Context<U> ctx{ytemp.data(), k0.data(), &w, false, false, false};
  engine::StiffWorkspace::Vector z(U::nS);
  engine::StiffWorkspace::Vector dfdt(U::nS);
  for (int i = 0; i < U::nS; ++i) z[i] = x[1 + i];
  engine::stiff_detail::Jacobian<U>{&ctx}(z, J, t, dfdt);
}

// Along a run (the explicit solver, h per step), at every tenth point: the
// grouped Jacobian against the one with an evaluation per state. Where the
// structure says a derivative reads a state both carry the same doubles;
// elsewhere the grouped one is zero and the plain one no more than the
// rounding noise of a derivative that the state enters only through terms
// that cancel. Returns the group count.
template <class U, class Inputs>
int CompareAlongRun(Inputs inputs, double duration, double h) {
  harness::Master m;
  auto* c = static_cast<fmu::ModelInstance*>(
      fmu::Instantiate<U>("groups", fmi2CoSimulation, U::kGuid, m.callbacks(), 0));
  EXPECT_NE(c, nullptr);
  if (c == nullptr) return -1;
  fmu::SetupExperiment<U>(c, fmi2False, 0.0, 0.0, fmi2False, 0.0);
  inputs(c, 0.0);
  fmu::EnterInitializationMode<U>(c);
  fmu::ExitInitializationMode<U>(c);
  auto alloc = [](std::size_t n, std::size_t size) { return std::calloc(n, size); };
  auto release = [](void* p) { std::free(p); };
  engine::StiffWorkspace* grouped = engine::CreateStiffWorkspace(U::nS, alloc, release);
  engine::StiffWorkspace* plain = engine::CreateStiffWorkspace(U::nS, alloc, release);
  engine::GroupColumns<U>(*grouped);
  engine::StiffWorkspace::Matrix a(U::nS, U::nS);
  engine::StiffWorkspace::Matrix b(U::nS, U::nS);
  const int steps = static_cast<int>(duration / h + 0.5);
  int compared = 0;
  for (int p = 0; p < steps; ++p) {
    const double t = p * h;
    inputs(c, t);
    if (fmu::DoStep<U>(c, t, h, fmi2True) != fmi2OK) {
      ADD_FAILURE() << "step at " << t;
      break;
    }
    if (p % 10 != 0) continue;
    ++compared;
    JacobianAt<U>(*grouped, t + h, c->realVector, a);
    JacobianAt<U>(*plain, t + h, c->realVector, b);
    for (int j = 0; j < U::nS; ++j) {
      const double scale = std::fmax(std::fabs(c->realVector[1 + j]), U::kStateNominal[j]);
      for (int i = 0; i < U::nS; ++i) {
        if ((grouped->rows[j] >> i) & 1) {
          EXPECT_EQ(std::memcmp(&a(i, j), &b(i, j), sizeof(double)), 0)
              << "J(" << i << ", " << j << ") at " << t + h << ": " << a(i, j) << " " << b(i, j);
        } else {
          EXPECT_EQ(a(i, j), 0.0);
          // A change of the derivative by a few roundings of its size.
          EXPECT_LE(std::fabs(b(i, j)) * 1.4901161193847656e-08 * scale, 1e-12)
              << "J(" << i << ", " << j << ") at " << t + h << " is not in the structure";
        }
      }
    }
  }
  EXPECT_GT(compared, 10);
  const int groups = grouped->groups;
  engine::DestroyStiffWorkspace(grouped, release);
  engine::DestroyStiffWorkspace(plain, release);
  fmu::FreeInstance<U>(c);
  return groups;
}

TEST(StiffColumnGroups, HarlowJacobianMatchesTheOneWithAnEvaluationPerState) {
  // The launch and the first two up-shifts.
  const int groups = CompareAlongRun<harlow::Unit>(HarlowInputs, 5.5, 0.01);
  EXPECT_LT(groups, harlow::Unit::nS);
  EXPECT_GT(groups, 0);
}

TEST(StiffColumnGroups, BexleyJacobianMatchesTheOneWithAnEvaluationPerState) {
  const int groups = CompareAlongRun<bexley::Unit>(BexleyInputs, 3.0, 0.01);
  EXPECT_LT(groups, bexley::Unit::nS);
  EXPECT_GT(groups, 0);
}

}  // namespace
