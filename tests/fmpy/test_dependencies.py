"""The direct dependencies of <ModelStructure>/<Outputs>, observed through the
exported interface.

At each operating point (reached by stepping the unit) every input is
perturbed alone, and the outputs are read again without a step: an output
that changes (beyond rounding) depends directly on that input. The initial
unknowns are checked the same way in initialization mode against every
input, real parameter and state start value. Every observed dependency must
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


def differs(a, b):
    """A change beyond rounding. An unknown computed in a form whose terms
    cancel exactly (der(outputAngle) = (inputSpeed + (outputSpeed * ratio_rev
    - inputSpeed)) / ratio_rev is outputSpeed) moves by a few ulps when a
    cancelled known moves; it does not depend on it."""
    return abs(a - b) > 1e-10 * (abs(a) + abs(b)) + 1e-12


def answers(slave, unknowns, knowns, offset):
    """{unknown name: set of known names whose perturbation alone (by 1 % and
    offset) changes it}; each known is restored, which must restore all."""
    vrs = [v.valueReference for v in unknowns]
    base = slave.getReal(vrs)
    seen = {v.name: set() for v in unknowns}
    for k in knowns:
        (value,) = slave.getReal([k.valueReference])
        slave.setReal([k.valueReference], [value + 0.01 * abs(value) + offset])
        changed = slave.getReal(vrs)
        slave.setReal([k.valueReference], [value])
        assert slave.getReal(vrs) == base, f"restoring {k.name} does not restore"
        for v, a, b in zip(unknowns, base, changed):
            if differs(a, b):
                seen[v.name].add(k.name)
    return seen


def compare(unit, want, observations, knowns):
    """Every observed dependency declared; every declared one on a perturbed
    known observed at one point at least. observations: [(point, seen)]."""
    union = {name: set() for name in want}
    for point, seen in observations:
        for name, deps in seen.items():
            undeclared = deps - want[name]
            assert not undeclared, f"{unit} at '{point}': {name} changes with {undeclared}"
            union[name] |= deps
    for name, deps in want.items():
        missing = (deps & knowns) - union[name]
        assert not missing, f"{unit}: {name} declares {missing} but never changes with them"


def declared(md):
    """{output name: set of input names it depends on}, from the description."""
    out = {}
    for unknown in md.outputs:
        deps = unknown.dependencies
        assert deps is not None, f"{unknown.variable.name} declares no dependencies"
        out[unknown.variable.name] = {v.name for v in deps if v.causality == "input"}
    return out


def observe(path, md, values, unknowns, knowns, offset, stop=None):
    """answers() at the point that the start values `values` and, unless
    stop is None (initialization mode), steps to `stop` give."""
    by_name = {v.name: v for v in md.modelVariables}
    slave = FMU2Slave(guid=md.guid, unzipDirectory=extract(path),
                      modelIdentifier=md.coSimulation.modelIdentifier, instanceName="deps")
    try:
        slave.instantiate()
        slave.setupExperiment(startTime=0.0)
        slave.enterInitializationMode()
        slave.setReal([by_name[n].valueReference for n in values], list(values.values()))
        if stop is not None:
            slave.exitInitializationMode()
            t = 0.0
            while t < stop - 1e-12:
                slave.doStep(t, STEP)
                t += STEP
        seen = answers(slave, unknowns, knowns, offset)
        if stop is not None:
            slave.terminate()
    finally:
        slave.freeInstance()
    return seen


def observe_outputs(path, md, values, stop):
    """{output name: set of input names whose perturbation changes it}."""
    for name in values:
        assert md_variable(md, name).causality == "input", name
    return observe(path, md, values, [u.variable for u in md.outputs],
                   [v for v in md.modelVariables if v.causality == "input"], 0.05, stop)


def md_variable(md, name):
    (v,) = [v for v in md.modelVariables if v.name == name]
    return v


@pytest.mark.parametrize("unit", sorted(POINTS))
def test_observed_direct_dependencies_match_the_declared_ones(unit):
    path = fmu_file(unit)
    md = read_model_description(path)
    inputs = {v.name for v in md.modelVariables if v.causality == "input"}
    compare(unit, declared(md), [(point, observe_outputs(path, md, values, stop))
                                 for point, values, stop in POINTS[unit]], inputs)


def test_open_clutches_hide_the_output_speed_from_the_output_torque():
    """With every capacity at 0 the clutch stage passes no torque, so the
    output torque does not answer the output speed there, though it depends
    on it structurally (and answers it with a clutch engaged)."""
    path = fmu_file("Harlow")
    md = read_model_description(path)
    _, inputs, stop = POINTS["Harlow"][2]
    assert "outputSpeed" in declared(md)["outputTorque"]
    assert "outputSpeed" not in observe_outputs(path, md, inputs, stop)["outputTorque"]


def test_input_speed_is_a_state_without_direct_feedthrough():
    md = read_model_description(fmu_file("Harlow"))
    (speed,) = [u for u in md.outputs if u.variable.name == "inputSpeed"]
    assert speed.variable.valueReference == unit_refs("Harlow").inputSpeed
    assert [v.name for v in speed.dependencies] == ["inputSpeed"]
    states = {d.variable.derivative.name for d in md.derivatives}
    assert "inputSpeed" in states


# Initialization: (point name, start values of inputs and states).
INITIAL_POINTS = {
    "Harlow": [
        # ratioCommand just below the 1st-gear band: its perturbation moves
        # the selected gear state (2nd to 1st) and with it the loss maps.
        ("1st engaged", {**harlow_point(400.0, 100.0, 10.0, ratio=5.30),
                         "clutch_1st.capacity": 400.0,
                         "inputSpeed": 53.5, "transmissionLoss.torqueFiltered": 100.0,
                         "transmissionLoss.speedFiltered": 511.0,
                         "transmissionLoss.input2Filtered": 1.0,
                         "transmissionLoss.input3Filtered": 3e-5, "lossTorque": -5.0}),
        ("1st slipping", {**harlow_point(50.0, 100.0, 10.0), "clutch_1st.capacity": 50.0,
                          "inputSpeed": 80.0}),
        ("all clutches open", harlow_point(0.0, 20.0, 10.0, ratio=0.0)),
    ] + [
        # Every clutch carrying, the one of the gear inside its linear zone.
        (f"{gear} inside its linear zone",
         {**harlow_point(10.0, 20.0, 10.0), "inputSpeed": 10.0 * ratio + 0.05,
          **{c.replace("capacityCommand_", "clutch_") + ".capacity": 10.0
             for c in HARLOW_COMMANDS}})
        for gear, ratio in (("2nd", 3.243), ("3rd", 2.252), ("4th", 1.636), ("5th", 1.211),
                            ("6th", 1.0), ("7th", 0.865), ("8th", 0.717), ("9th", 0.601),
                            ("rev", -4.798))
    ],
    "Bexley": [
        ("couplings sliding", {"lockupCommand": 50.0, "pumpSpeed": 150.0, "turbineSpeed": 60.0,
                               "pumpInertia.w": 149.0, "turbineInertia.w": 61.0,
                               "lockupClutch.capacity": 50.0}),
        ("converter open", {"lockupCommand": 0.0, "pumpSpeed": 150.0, "turbineSpeed": 60.0,
                            "pumpInertia.w": 150.0, "turbineInertia.w": 60.0}),
        ("lock-up applied", {"lockupCommand": 300.0, "pumpSpeed": 150.0,
                             "turbineSpeed": 149.95, "lockupClutch.capacity": 300.0,
                             "pumpInertia.w": 150.0, "turbineInertia.w": 149.95,
                             "turbineCoupling.phi_rel": 0.01, "pumpCoupling.phi_rel": -0.001}),
    ],
    "Tilsen": [("lag half way", {"lag": 0.5, "u1": 2.0, "u2": 0.5})],
}


def initial_knowns(md):
    """Inputs, real parameters and continuous states with exact start values:
    the knowns of initialization a master may set."""
    states = {d.variable.derivative.name for d in md.derivatives}
    return [v for v in md.modelVariables if v.type == "Real" and (
        v.causality == "input" or v.causality == "parameter"
        or (v.name in states and v.initial == "exact"))]


@pytest.mark.parametrize("unit", sorted(INITIAL_POINTS))
def test_initial_unknowns_answer_their_declared_knowns(unit):
    path = fmu_file(unit)
    md = read_model_description(path)
    knowns = initial_knowns(md)
    want = {u.variable.name: {v.name for v in u.dependencies} for u in md.initialUnknowns}
    unknowns = [u.variable for u in md.initialUnknowns]
    compare(unit, want, [(point, observe(path, md, values, unknowns, knowns, 1e-3))
                         for point, values in INITIAL_POINTS[unit]], {k.name for k in knowns})
