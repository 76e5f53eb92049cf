#include "engine/integrator.h"

namespace engine {

bool HaveAvx() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

void SetTableau(Tableau& k) {
  k.a[0] = 0.0;
  k.a[1] = 1.0 / 5.0;
  k.a[2] = 3.0 / 10.0;
  k.a[3] = 3.0 / 5.0;
  k.a[4] = 1.0;
  k.a[5] = 7.0 / 8.0;
  for (auto& row : k.b)
    for (double& v : row) v = 0.0;
  k.b[1][0] = 1.0 / 5.0;
  k.b[2][0] = 3.0 / 40.0;
  k.b[2][1] = 9.0 / 40.0;
  k.b[3][0] = 3.0 / 10.0;
  k.b[3][1] = -9.0 / 10.0;
  k.b[3][2] = 6.0 / 5.0;
  k.b[4][0] = -11.0 / 54.0;
  k.b[4][1] = 5.0 / 2.0;
  k.b[4][2] = -70.0 / 27.0;
  k.b[4][3] = 35.0 / 27.0;
  k.b[5][0] = 1631.0 / 55296.0;
  k.b[5][1] = 175.0 / 512.0;
  k.b[5][2] = 575.0 / 13824.0;
  k.b[5][3] = 44275.0 / 110592.0;
  k.b[5][4] = 253.0 / 4096.0;
  const double c[6] = {37.0 / 378.0, 0.0, 250.0 / 621.0, 125.0 / 594.0, 0.0, 512.0 / 1771.0};
  const double cs[6] = {2825.0 / 27648.0, 0.0,           18575.0 / 48384.0,
                        13525.0 / 55296.0, 277.0 / 14336.0, 1.0 / 4.0};
  for (int j = 0; j < 6; ++j) {
    k.c[j] = c[j];
    k.dc[j] = c[j] - cs[j];
  }
}

}  // namespace engine
