"""FMU state functions through FMPy's low-level FMU2Slave wrapper.

For every unit: take a snapshot, step, restore, step again with the same
arguments and expect bit-identical values; serialize, deserialize into a new
state, restore and expect the same again.
"""

import shutil

import pytest

fmpy = pytest.importorskip("fmpy")
from fmpy import extract, read_model_description  # noqa: E402
from fmpy.fmi2 import FMU2Slave  # noqa: E402

from conftest import UNITS, fmu_file  # noqa: E402

# One input per unit that makes the step do something visible.
DRIVE = {"Tilsen": ("u1", 3.0), "Bexley": ("pumpSpeed", 100.0), "Harlow": ("inputTorque", 10.0)}


@pytest.mark.parametrize("unit", UNITS)
def test_snapshot_restore_and_serialization(unit, tmp_path):
    path = fmu_file(unit)
    md = read_model_description(path)
    assert md.coSimulation.canGetAndSetFMUstate
    assert md.coSimulation.canSerializeFMUstate
    vrs = {v.name: v.valueReference for v in md.modelVariables}
    reals = [v.valueReference for v in md.modelVariables if v.type == "Real"]
    unzipdir = extract(path, unzipdir=str(tmp_path / unit))
    fmu = FMU2Slave(guid=md.guid, unzipDirectory=unzipdir,
                    modelIdentifier=md.coSimulation.modelIdentifier, instanceName="state")
    try:
        fmu.instantiate()
        fmu.setupExperiment(startTime=0.0)
        fmu.enterInitializationMode()
        fmu.exitInitializationMode()
        name, value = DRIVE[unit]
        fmu.setReal([vrs[name]], [value])
        fmu.doStep(currentCommunicationPoint=0.0, communicationStepSize=0.01)

        state = fmu.getFMUstate()
        fmu.doStep(currentCommunicationPoint=0.01, communicationStepSize=0.01)
        first = fmu.getReal(reals)

        fmu.setFMUstate(state)
        fmu.doStep(currentCommunicationPoint=0.01, communicationStepSize=0.01)
        assert fmu.getReal(reals) == first

        blob = fmu.serializeFMUstate(state)
        assert len(blob) > 10296
        copy = fmu.deSerializeFMUstate(blob)
        fmu.setFMUstate(copy)
        fmu.doStep(currentCommunicationPoint=0.01, communicationStepSize=0.01)
        assert fmu.getReal(reals) == first

        fmu.freeFMUstate(copy)
        fmu.freeFMUstate(state)
        fmu.terminate()
    finally:
        fmu.freeInstance()
        shutil.rmtree(unzipdir, ignore_errors=True)
