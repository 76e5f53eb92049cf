"""Shared fixtures of the FMU-level tests that run the units through FMPy.

The build directory comes from the environment variable FMU_BUILD_DIR (set by
CTest); without it the tests look in <repository>/build. A test whose FMU has
not been built is skipped.
"""

import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOLS = os.path.join(REPO, "tools")
if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)

UNITS = ("Tilsen", "Bexley", "Harlow")


def build_dir():
    return os.path.abspath(os.environ.get("FMU_BUILD_DIR", os.path.join(REPO, "build")))


def fmu_file(unit):
    """Path of <build>/fmus/<unit>.fmu, or skip the calling test."""
    path = os.path.join(build_dir(), "fmus", unit + ".fmu")
    if not os.path.isfile(path):
        pytest.skip(f"{path} has not been built (target {unit}_fmu)")
    return path


def by_reference(result, path):
    """{value reference: column} of an FMPy result of the FMU at path."""
    from fmpy import read_model_description

    names = {}
    for v in read_model_description(path).modelVariables:
        if v.type in ("Real", "Float64"):
            names.setdefault(v.valueReference, v.name)
    return {vr: result[n] for vr, n in names.items() if n in result.dtype.names}


@pytest.fixture
def tilsen_fmu():
    return fmu_file("Tilsen")


@pytest.fixture
def bexley_fmu():
    return fmu_file("Bexley")


@pytest.fixture
def harlow_fmu():
    return fmu_file("Harlow")
