# Sourced by the build scripts: a Python virtual environment with the
# packages the demos and the master-level tests use, created on first use.
FMU_VENV="${FMU_VENV:-$PWD/build/venv}"
if [ ! -x "$FMU_VENV/bin/python" ] || ! "$FMU_VENV/bin/python" -c "import fmpy, matplotlib, pytest" 2>/dev/null; then
  echo "== preparing Python environment in $FMU_VENV"
  python3 -m venv "$FMU_VENV"
  "$FMU_VENV/bin/pip" install --quiet --upgrade pip
  "$FMU_VENV/bin/pip" install --quiet fmpy matplotlib pytest
  # A second co-simulation master, used by an optional test when it installs.
  "$FMU_VENV/bin/pip" install --quiet libcosimpy || echo "libcosimpy not available: its test is skipped"
fi
FMU_PYTHON="$FMU_VENV/bin/python"
