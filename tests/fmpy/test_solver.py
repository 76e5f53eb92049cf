"""The solver parameter through FMPy: published as an enumeration in every
unit, set with start_values={'solver': 2} (the item 'stiff'; FMPy writes
enumerations as integers), and both solvers giving the physics.

Harlow with one engaged path in neutral (capacity 400 N m on clutch_1st,
100 N m on the input shaft, output at 20 rad/s): the clutch carries the input
torque, so outputTorque = r_1 * 100 = 535.4 N m over the last half second.
Bexley at stall (pump 100 rad/s, turbine held, clutch open): pumpTorque is
the hydraulic torque -(30/pi)^2 * 3.8e-5 * 100^2 = -34.65 N m and
turbineTorque 1.81 times its magnitude.
"""

import math

import numpy as np
import pytest

fmpy = pytest.importorskip("fmpy")
from fmpy import read_model_description, simulate_fmu  # noqa: E402

from conftest import UNITS  # noqa: E402

SOLVERS = {"cashKarp": 1, "stiff": 2}


@pytest.mark.parametrize("unit", UNITS)
def test_every_unit_publishes_the_enumeration(unit):
    from conftest import fmu_file

    md = read_model_description(fmu_file(unit), validate=True)
    solver = [v for v in md.modelVariables if v.name == "solver"]
    assert len(solver) == 1
    v = solver[0]
    assert v.type == "Enumeration"
    assert (v.causality, v.variability, v.initial) == ("parameter", "fixed", "exact")
    assert int(v.start) == 1
    items = {item.name: int(item.value) for item in v.declaredType.items}
    assert items == SOLVERS


def mean_after(result, name, t0):
    window = result["time"] > t0 + 1e-9
    return float(np.mean(result[name][window])), float(np.ptp(result[name][window]))


@pytest.mark.parametrize("solver", sorted(SOLVERS))
def test_harlow_engaged_path_under_both_solvers(harlow_fmu, solver):
    starts = {f"capacityCommand_{g}": 0.0 for g in ("1st", "2nd", "3rd", "4th", "5th", "6th",
                                                    "7th", "8th", "9th", "rev")}
    starts.update({"capacityCommand_1st": 400.0, "ratioCommand": 0.0, "inputTorque": 100.0,
                   "outputSpeed": 20.0, "solver": SOLVERS[solver]})
    r = simulate_fmu(harlow_fmu, start_time=0.0, stop_time=1.0, output_interval=1e-3,
                     start_values=starts, output=["outputTorque", "powerLoss"])
    mean, spread = mean_after(r, "outputTorque", 0.5)
    assert mean == pytest.approx(5.354 * 100.0, rel=0.01)
    assert spread <= 0.02 * 535.4
    assert float(np.max(r["powerLoss"][r["time"] > 0.5])) <= 100.0 * 0.2 + 1.0


@pytest.mark.parametrize("solver", sorted(SOLVERS))
@pytest.mark.parametrize("step", [1e-3, 0.05])
def test_bexley_stall_under_both_solvers(bexley_fmu, solver, step):
    pump = -((30.0 / math.pi) ** 2) * 3.8e-5 * 100.0 ** 2
    r = simulate_fmu(bexley_fmu, start_time=0.0, stop_time=1.0, output_interval=step,
                     start_values={"lockupCommand": 0.0, "pumpSpeed": 100.0, "turbineSpeed": 0.0,
                                   "pumpInertia.w": 0.0, "pumpCoupling.phi_rel": 0.0,
                                   "solver": SOLVERS[solver]},
                     output=["pumpTorque", "turbineTorque"])
    mean, spread = mean_after(r, "pumpTorque", 0.5)
    assert mean == pytest.approx(pump, rel=0.01)
    assert spread <= 0.01 * abs(pump)
    mean, _ = mean_after(r, "turbineTorque", 0.5)
    assert mean == pytest.approx(-1.81 * pump, rel=0.01)


def test_a_value_outside_the_items_is_refused(tilsen_fmu):
    with pytest.raises(Exception):
        simulate_fmu(tilsen_fmu, stop_time=0.01, start_values={"solver": 3})
