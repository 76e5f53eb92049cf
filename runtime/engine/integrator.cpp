/*
 * Asks the processor at run time for AVX and FMA, the latter only in x86 builds.
 */
#include "engine/integrator.h"

namespace engine {

bool HaveAvx() {
#if defined(__x86_64__) || defined(__i386__)
  // Fills in the processor data that the next call reads.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
namespace powers_detail {

bool HaveFma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
}

}  // namespace powers_detail
#endif

}  // namespace engine
