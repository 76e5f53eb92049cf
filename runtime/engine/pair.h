// Two doubles side by side, for loops whose elements are independent. Its
// arithmetic works element by element with the ordinary rounding (no fused
// multiply-add: the build turns contraction off), so every element is the
// same double that the scalar expression gives.
#ifndef RUNTIME_ENGINE_PAIR_H
#define RUNTIME_ENGINE_PAIR_H

#include <cstring>

namespace engine {

typedef double Pair __attribute__((vector_size(16)));

inline Pair LoadPair(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void StorePair(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }

inline Pair Both(double v) { return Pair{v, v}; }

// Whether the processor and the operating system run AVX instructions:
// loops of independent elements then go four at a time (functions compiled
// for AVX alone, chosen at run time), with the same doubles.
bool HaveAvx();
inline const bool kHaveAvx = HaveAvx();

}  // namespace engine

#endif
