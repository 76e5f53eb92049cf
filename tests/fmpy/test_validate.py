"""Every built FMU passes FMPy's validation of its archive and model description."""

import pytest

from conftest import UNITS, fmu_file, unit_refs

fmpy_validation = pytest.importorskip("fmpy.validation")


@pytest.mark.parametrize("unit", UNITS)
def test_fmu_validates_without_problems(unit):
    path = fmu_file(unit)
    assert fmpy_validation.validate_fmu(path) == []


@pytest.mark.parametrize("unit", UNITS)
def test_model_description_identifies_unit_and_recording_variable(unit):
    from fmpy import read_model_description

    ref = unit_refs(unit)
    md = read_model_description(fmu_file(unit))
    assert md.coSimulation is not None
    assert md.coSimulation.modelIdentifier == unit == ref.MODEL_IDENTIFIER
    assert md.guid == ref.GUID
    assert len(md.guid) == 38 and md.guid[0] == "{" and md.guid[-1] == "}"
    strings = [v for v in md.modelVariables if v.type == "String"]
    # The real vector's length is also the value reference of the real held
    # by the instance; the recording-file name follows it.
    assert ref.recordingFileName == ref.REAL_VECTOR_LENGTH + 1
    assert [(v.valueReference, v.start) for v in strings] == [(ref.recordingFileName, "DISABLED")]
    instance_real = [v for v in md.modelVariables if v.valueReference == ref.instanceReal
                     and v.type == "Real"]
    assert ref.instanceReal == ref.REAL_VECTOR_LENGTH
    assert len(instance_real) == 1 and float(instance_real[0].start) == 0.025


@pytest.mark.parametrize("unit", UNITS)
def test_generated_references_name_every_published_variable(unit):
    from fmpy import read_model_description

    ref = unit_refs(unit)
    md = read_model_description(fmu_file(unit))
    published = {v.name: v.valueReference for v in md.modelVariables}
    assert ref.BY_NAME == published
