#!/usr/bin/env bash
# Builds the three FMUs and runs the bundled demo scenarios through FMPy.
# Results (CSV and PNG per scenario) land in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"
source tools/python_env.sh
cmake -S . -B build -DFMU_PYTHON="$FMU_PYTHON" >/dev/null
cmake --build build -j "$JOBS"
"$FMU_PYTHON" tools/run_demos.py build
