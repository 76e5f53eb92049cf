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

// Two doubles just stored one at a time (the results of a routine that has
// only now returned), loaded one at a time: one load across both pending
// stores would wait until they reach the cache, each load alone takes its
// store's value at once.
inline Pair LoadPairOfStores(const double* p) {
  double low = p[0];
#if defined(__SSE2__)
  // The compiler would merge the two loads into one.
  asm("" : "+x"(low));
#endif
  return Pair{low, p[1]};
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
