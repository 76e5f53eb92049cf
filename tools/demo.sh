#!/usr/bin/env bash
# Builds the three FMUs (nothing else: no tests, no benchmarks) and runs the
# bundled demo scenarios of scenarios/ through FMPy. Results (CSV and PNG per
# scenario) land in build/demo/.
#
#   JOBS=N     parallel compile jobs (default: the number of cores, at most 4)
#   FMU_VENV   Python environment to use or create (default: build/venv)
#
# Needs CMake >= 3.20, a C++17 compiler and python3 with its venv module
# (Debian: apt-get install cmake g++ python3 python3-venv); the Python
# packages come from requirements.txt on first use.
set -euo pipefail
cd "$(dirname "$0")/.."
cores="$(nproc 2>/dev/null || echo 2)"
JOBS="${JOBS:-$(( cores < 4 ? cores : 4 ))}"
source tools/python_env.sh

echo "== configuring build/ (configure log: build/configure.log)"
mkdir -p build
if ! cmake -S . -B build -DFMU_PYTHON="$FMU_PYTHON" >build/configure.log 2>&1; then
  cat build/configure.log
  exit 1
fi
grep -E "are skipped|no FMPy tests" build/configure.log || true

echo "== building the FMUs with $JOBS parallel jobs"
cmake --build build -j "$JOBS" --target fmus

echo "== running the demo scenarios ($("$FMU_PYTHON" tools/run_demos.py --list | cut -d' ' -f1 | tr '\n' ' '))"
"$FMU_PYTHON" tools/run_demos.py build
echo "== results in build/demo/; list the scenarios with: $FMU_PYTHON tools/run_demos.py --list"
