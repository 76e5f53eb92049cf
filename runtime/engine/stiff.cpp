/*
 * Builds and destroys the stiff solver's workspace in caller-supplied memory, and turns its column
 * grouping into the row masks the sparse factorization follows.
 */
#include "engine/stiff.h"

#include <new>

namespace engine {

StiffWorkspace::StiffWorkspace(int n)
    : x0(n, 0.0), x1(n, 0.0), xerr(n, 0.0), xd(n, 0.0), jac(n, n, 0.0), fp(n, 0.0), xjac(n, 0.0) {
  // Sizes every work vector of the stepper now, not at its first step.
  stepper.adjust_size(x0);
  UngroupedColumns(*this, n);
}

void UngroupedColumns(StiffWorkspace& w, int n) {
  w.groups = n;
  for (int j = 0; j < StiffWorkspace::kMaxStates; ++j) {
    w.group[j] = j < n ? j : -1;
    // Shifting by 64 would be undefined, hence the separate full mask; n = 3 gives 7.
    w.rows[j] = n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  }
  IterationPattern(w, n);
}

void IterationPattern(StiffWorkspace& w, int n) {
  ublas_dense::FactorStructure& s = w.factors;
  for (int i = 0; i < n; ++i) {
    // The diagonal belongs even when unread: the scaled identity lands there.
    std::uint64_t r = std::uint64_t{1} << i;
    for (int j = 0; j < n; ++j)
      if (w.group[j] >= 0 && ((w.rows[j] >> i) & 1)) r |= std::uint64_t{1} << j;
    s.pattern[i] = r;
  }
  s.patternOrder = static_cast<std::size_t>(n);
}

StiffWorkspace* CreateStiffWorkspace(int n, AllocateFn alloc, ReleaseFn release) {
  void* block = alloc(1, sizeof(StiffWorkspace));
  if (block == nullptr) return nullptr;
  // Sizing the vectors can throw, and the raw block must still go back.
  try {
    return new (block) StiffWorkspace(n);
  } catch (...) {
    release(block);
    return nullptr;
  }
}

void DestroyStiffWorkspace(StiffWorkspace* w, ReleaseFn release) {
  if (w == nullptr) return;
  // Placement new leaves destruction to this call, which frees the vectors' heap storage.
  w->~StiffWorkspace();
  release(w);
}

}  // namespace engine
