# Sourced by the build scripts (run from the repository root): a Python
# virtual environment with the packages pinned in requirements.txt, which the
# demos, the master-level tests and the sweep tool use.
#
#   FMU_VENV     where the environment lives (default: build/venv); an existing
#                environment whose packages already match the pins is used as is
#   FMU_PYTHON3  interpreter that creates it (default: python3 on PATH)
#
# Sets FMU_PYTHON to the environment's interpreter.
FMU_VENV="${FMU_VENV:-$PWD/build/venv}"
FMU_REQUIREMENTS="$PWD/requirements.txt"

# Exit status 0 when every pinned package is installed at its pinned version.
fmu_env_matches() {
  "$FMU_VENV/bin/python" - "$FMU_REQUIREMENTS" <<'EOF' 2>/dev/null
import sys
from importlib.metadata import PackageNotFoundError, version
bad = []
for line in open(sys.argv[1]):
    line = line.split("#")[0].strip()
    if not line:
        continue
    name, _, pinned = line.partition("==")
    try:
        if version(name) != pinned:
            bad.append(line)
    except PackageNotFoundError:
        bad.append(line)
sys.exit(1 if bad else 0)
EOF
}

if [ ! -x "$FMU_VENV/bin/python" ] || ! fmu_env_matches; then
  FMU_PYTHON3="${FMU_PYTHON3:-python3}"
  if ! command -v "$FMU_PYTHON3" >/dev/null 2>&1; then
    echo "python_env: no $FMU_PYTHON3 on PATH; install Python 3 (Debian: apt-get install python3 python3-venv)" >&2
    return 1 2>/dev/null || exit 1
  fi
  echo "== Python environment $FMU_VENV, created with $(command -v "$FMU_PYTHON3") ($("$FMU_PYTHON3" --version 2>&1))"
  if [ ! -x "$FMU_VENV/bin/python" ] && ! "$FMU_PYTHON3" -m venv "$FMU_VENV"; then
    echo "python_env: '$FMU_PYTHON3 -m venv' failed; on Debian install python3-venv (apt-get install python3-venv)" >&2
    return 1 2>/dev/null || exit 1
  fi
  echo "== installing the pinned packages of requirements.txt (about a minute on first use):"
  grep -v '^#' "$FMU_REQUIREMENTS" | tr '\n' ' '; echo
  "$FMU_VENV/bin/python" -m pip install --quiet --disable-pip-version-check -r "$FMU_REQUIREMENTS" || {
    # libcosimpy only feeds the second-master test, which skips without it.
    echo "python_env: installing all pins failed; retrying without libcosimpy (its test is skipped)"
    grep -v '^libcosimpy==' "$FMU_REQUIREMENTS" >"$FMU_VENV/requirements-no-libcosimpy.txt"
    "$FMU_VENV/bin/python" -m pip install --quiet --disable-pip-version-check \
      -r "$FMU_VENV/requirements-no-libcosimpy.txt" || { return 1 2>/dev/null || exit 1; }
  }
fi
FMU_PYTHON="$FMU_VENV/bin/python"
echo "== Python: $FMU_PYTHON ($("$FMU_PYTHON" --version 2>&1))"
