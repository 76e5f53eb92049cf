"""The direct dependencies of <ModelStructure>/<Outputs>, observed through the
exported interface.

At each operating point (reached by stepping the unit) every input is
perturbed alone, and the outputs are read again without a step: an output
that changes depends directly on that input. Every observed dependency must
be declared, and every declared dependency on an input must be observed at
one operating point at least. The points are chosen so that saturation or a
vanishing coefficient hides some dependencies at one point and shows them at
another (clutches engaged, slipping and open; converter open and locked up).
"""

import pytest

from conftest import fmu_file, unit_refs

fmpy = pytest.importorskip("fmpy")
from fmpy import extract, read_model_description  # noqa: E402
from fmpy.fmi2 import FMU2Slave  # noqa: E402

# Harlow: (point name, constant inputs, time stepped to reach the point).
HARLOW_COMMANDS = ["capacityCommand_rev"] + ["capacityCommand_" + g for g in
                                             ("1st", "2nd", "3rd", "4th", "5th", "6th", "7th",
                                              "8th", "9th")]


def harlow_point(capacity_1st, input_torque, output_speed, ratio=5.354):
    values = {name: 0.0 for name in HARLOW_COMMANDS}
    values.update({"capacityCommand_1st": capacity_1st, "inputTorque": input_torque,
                   "outputSpeed": output_speed, "ratioCommand": ratio,
                   "lossMapInput3": 3e-5, "lossMapInput2": 1000.0})
    return values


POINTS = {
    "Harlow": [
        ("1st engaged", harlow_point(400.0, 100.0, 10.0), 0.5),
        ("1st slipping", harlow_point(50.0, 100.0, 10.0), 0.3),
        ("all clutches open", harlow_point(0.0, 20.0, 10.0, ratio=0.0), 0.2),
    ],
    "Bexley": [
        ("converter open", {"lockupCommand": 0.0, "pumpSpeed": 150.0, "turbineSpeed": 60.0},
         0.3),
        ("lock-up applied", {"lockupCommand": 300.0, "pumpSpeed": 150.0, "turbineSpeed": 149.95},
         0.3),
        ("pump at rest", {"lockupCommand": 0.0, "pumpSpeed": 0.0, "turbineSpeed": 0.0}, 0.1),
    ],
    "Tilsen": [
        ("lag settled", {"u1": 2.0, "u2": 0.5}, 0.1),
    ],
}
STEP = 1e-3


def declared(md):
    """{output name: set of input names it depends on}, from the description."""
    out = {}
    for unknown in md.outputs:
        deps = unknown.dependencies
        assert deps is not None, f"{unknown.variable.name} declares no dependencies"
        out[unknown.variable.name] = {v.name for v in deps if v.causality == "input"}
    return out


def observe(path, md, inputs, stop):
    """{output name: set of input names whose perturbation changes it}."""
    by_name = {v.name: v for v in md.modelVariables}
    outputs = [u.variable for u in md.outputs]
    ins = [v for v in md.modelVariables if v.causality == "input"]
    for name in inputs:
        assert name in by_name and by_name[name].causality == "input", name
    slave = FMU2Slave(guid=md.guid, unzipDirectory=extract(path),
                      modelIdentifier=md.coSimulation.modelIdentifier, instanceName="deps")
    try:
        slave.instantiate()
        slave.setupExperiment(startTime=0.0)
        slave.enterInitializationMode()
        slave.setReal([by_name[n].valueReference for n in inputs], list(inputs.values()))
        slave.exitInitializationMode()
        t = 0.0
        while t < stop - 1e-12:
            slave.doStep(t, STEP)
            t += STEP
        out_vrs = [v.valueReference for v in outputs]
        base = slave.getReal(out_vrs)
        seen = {v.name: set() for v in outputs}
        for u in ins:
            (value,) = slave.getReal([u.valueReference])
            slave.setReal([u.valueReference], [value + 0.01 * abs(value) + 0.05])
            changed = slave.getReal(out_vrs)
            slave.setReal([u.valueReference], [value])
            assert slave.getReal(out_vrs) == base, f"restoring {u.name} does not restore outputs"
            for v, a, b in zip(outputs, base, changed):
                if a != b:
                    seen[v.name].add(u.name)
        slave.terminate()
    finally:
        slave.freeInstance()
    return seen


@pytest.mark.parametrize("unit", sorted(POINTS))
def test_observed_direct_dependencies_match_the_declared_ones(unit):
    path = fmu_file(unit)
    md = read_model_description(path)
    want = declared(md)
    union = {name: set() for name in want}
    for point, inputs, stop in POINTS[unit]:
        seen = observe(path, md, inputs, stop)
        for name, deps in seen.items():
            undeclared = deps - want[name]
            assert not undeclared, f"{unit} at '{point}': {name} changes with {undeclared}"
            union[name] |= deps
    for name, deps in want.items():
        assert deps <= union[name], \
            f"{unit}: {name} declares {deps - union[name]} but never changes with them"


def test_open_clutches_hide_the_output_speed_from_the_output_torque():
    """With every capacity at 0 the clutch stage passes no torque, so the
    output torque does not answer the output speed there, though it depends
    on it structurally (and answers it with a clutch engaged)."""
    path = fmu_file("Harlow")
    md = read_model_description(path)
    _, inputs, stop = POINTS["Harlow"][2]
    assert "outputSpeed" in declared(md)["outputTorque"]
    assert "outputSpeed" not in observe(path, md, inputs, stop)["outputTorque"]


def test_input_speed_is_a_state_without_direct_feedthrough():
    md = read_model_description(fmu_file("Harlow"))
    (speed,) = [u for u in md.outputs if u.variable.name == "inputSpeed"]
    assert speed.variable.valueReference == unit_refs("Harlow").inputSpeed
    assert [v.name for v in speed.dependencies] == ["inputSpeed"]
    states = {d.variable.derivative.name for d in md.derivatives}
    assert "inputSpeed" in states
