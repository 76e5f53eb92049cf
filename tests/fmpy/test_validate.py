"""Every built FMU passes FMPy's validation of its archive and model description."""

import pytest

from conftest import UNITS, fmu_file

fmpy_validation = pytest.importorskip("fmpy.validation")


@pytest.mark.parametrize("unit", UNITS)
def test_fmu_validates_without_problems(unit):
    path = fmu_file(unit)
    assert fmpy_validation.validate_fmu(path) == []


# Size of the real vector, which is also the value reference of the real held
# by the instance; the recording-file name follows it.
REAL_VECTOR = {"Tilsen": 10, "Bexley": 76, "Harlow": 703}


@pytest.mark.parametrize("unit", UNITS)
def test_model_description_identifies_unit_and_recording_variable(unit):
    from fmpy import read_model_description

    md = read_model_description(fmu_file(unit))
    assert md.coSimulation is not None
    assert md.coSimulation.modelIdentifier == unit
    assert len(md.guid) == 38 and md.guid[0] == "{" and md.guid[-1] == "}"
    strings = [v for v in md.modelVariables if v.type == "String"]
    assert [(v.valueReference, v.start) for v in strings] == [(REAL_VECTOR[unit] + 1, "DISABLED")]
    instance_real = [v for v in md.modelVariables if v.valueReference == REAL_VECTOR[unit]
                     and v.type == "Real"]
    assert len(instance_real) == 1 and float(instance_real[0].start) == 0.025
