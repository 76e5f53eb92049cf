#!/usr/bin/env bash
# The whole test suite: normal build, AddressSanitizer + UndefinedBehavior-
# Sanitizer build, a ThreadSanitizer build of the parallel-instance tests,
# the MinGW-w64 cross-build of the Windows binaries, the loss-map data check
# and a bounded fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
FUZZ_SECONDS="${FUZZ_SECONDS:-30}"  # per fuzzer: two per unit
# Every build of the suite is warning-free; a new warning fails it.
WERROR=-DFMU_WERROR=ON
source tools/python_env.sh

echo "== loss-map data are what the generator makes"
python3 tools/gen_loss_maps.py --check

if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "== cross-build for 64-bit Windows (MinGW-w64)"
  cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
        -DFMU_BUILD_TESTS=ON -DFMU_BUILD_BENCH=OFF $WERROR >/dev/null
  cmake --build build-win64 -j "$JOBS"
  WIN64_DIR="$PWD/build-win64/lib"
  echo "== the Windows test programs under wine, the DLL export tables"
  ctest --test-dir build-win64 --output-on-failure -j "$JOBS"
else
  echo "== MinGW-w64 not installed: skipping the Windows cross-build"
  WIN64_DIR=""
fi

echo "== normal build and test suite"
cmake -S . -B build -DFMU_PYTHON="$FMU_PYTHON" -DFMU_EXTRA_WIN64_DIR="$WIN64_DIR" $WERROR >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"
if command -v valgrind >/dev/null; then
  echo "== valgrind: the stiff solver's workspace, snapshots and failures"
  valgrind --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    --error-exitcode=3 build/tests/stiff/stiff_test \
    --gtest_filter='StiffHarlow.Snapshot*:StiffHarlow.Workspace*:StiffHarlow.Undefined*:StiffBexley.Undefined*:StiffTilsen.*:UblasDense.*'
fi

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and test suite (without the long accuracy runs)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DFMU_SANITIZE=ON -DFMU_BUILD_BENCH=OFF \
      -DFMU_PYTHON="" $WERROR >/dev/null
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" -LE "python|long"

echo "== ThreadSanitizer build: instances stepped on parallel threads"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFMU_TSAN=ON -DFMU_BUILD_BENCH=OFF \
      -DFMU_PYTHON="" $WERROR >/dev/null
cmake --build build-tsan -j "$JOBS" --target interface_test stiff_test
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$JOBS" \
  -R 'Parallel|Thread'

if command -v clang++ >/dev/null && [ -f tools/run_fuzz.sh ]; then
  echo "== fuzzing the state images and call sequences (${FUZZ_SECONDS} s per fuzzer and unit)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFMU_FUZZ=ON -DFMU_BUILD_TESTS=OFF \
        -DFMU_BUILD_BENCH=OFF $WERROR >/dev/null
  cmake --build build-fuzz -j "$JOBS"
  bash tools/run_fuzz.sh build-fuzz "$FUZZ_SECONDS"
fi
echo "== all checks passed"
