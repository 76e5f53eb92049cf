"""The Bexley-Harlow driveline rig (scenarios/driveline.json) in the FMPy
master loop of tools/driveline.py, checked against the physics of the two
units at communication steps of 1 ms and 10 ms, at the units' default
tolerance.

- Energy: each unit's own balance (port work in - port work out - change of
  stored energy - dissipation, all from the unit's equations) closes to
  2e-4 of its input work at 1 ms (2e-3 at 10 ms); the coupled rig's balance (pump work in -
  output-shaft work out) to 1 % of the pump work over every 0.5 s window at
  1 ms, 3 % at 10 ms.
- Coherence: the turbine speed Bexley integrates with is the input speed
  Harlow reported, bit for bit; in each engaged gear the input speed is r_k
  times the output speed within the friction characteristic's linear zone
  (0.2 rad/s).
- Step independence: 0.5 s window means at 1 ms and 10 ms agree within 2 %
  in torques and 1.5 rad/s in speeds.
- Stability: the direct exchange (torque read after the new speed is set,
  before Bexley's step) diverges at 1 ms and at 20 us, above the bound
  2 / (d_t (1/J_in + 1/J_turbine)) = 10 us; below it, at 5 us, it holds.
"""

import numpy as np
import pytest

from conftest import build_dir, fmu_file

pytest.importorskip("fmpy")
import driveline  # noqa: E402

TORQUES = ["Bexley.pumpTorque", "Bexley.turbineTorque", "Harlow.outputTorque"]
SPEEDS = ["Harlow.inputSpeed", "Bexley.turbineInertia.w", "Bexley.pumpInertia.w"]


@pytest.fixture(scope="module")
def runs():
    fmu_file("Bexley"), fmu_file("Harlow")
    s = driveline.load()
    return s, {h: driveline.simulate(s, build_dir(), step=h) for h in (0.001, 0.01)}


@pytest.mark.parametrize("h, unit_band", [(0.001, 2e-4), (0.01, 2e-3)])
def test_energy_balances(runs, h, unit_band):
    s, results = runs
    r, params = results[h]
    assert r["time"][-1] == pytest.approx(s["stop_time"])
    c = driveline.checks(s, r, params)
    assert c["bexley_residual"] < unit_band
    assert c["harlow_residual"] < unit_band
    assert c["window_residual"] < s["checks"]["energy_band"][repr(h)]
    # The dissipation is no small correction: the converter and clutches
    # take a third of the pump work or more.
    e = driveline.energy(r, params)
    assert np.sum(e["bexley_dissipated"] + e["harlow_dissipated"]) > 0.3 * np.sum(e["pump_in"])


@pytest.mark.parametrize("h", [0.001, 0.01])
def test_speeds_agree_across_the_exchange_and_with_the_engaged_ratio(runs, h):
    s, results = runs
    r, params = results[h]
    c = driveline.checks(s, r, params)
    assert c["speed_coherence"] == 0.0
    assert set(c["slip"]) == {1, 2, 3}
    for gear, slip in c["slip"].items():
        assert slip <= s["checks"]["slip_band"], (gear, slip)
    # Bexley's turbine-side inertia follows the shaft through its damper.
    assert np.max(np.abs(r["Bexley.turbineInertia.w"] - r["Harlow.inputSpeed"])[10:]) < 0.5


def test_window_means_do_not_depend_on_the_step(runs):
    s, results = runs
    band = s["checks"]["step_independence"]
    fine = driveline.window_means(results[0.001][0], 0.5, TORQUES + SPEEDS)
    coarse = driveline.window_means(results[0.01][0], 0.5, TORQUES + SPEEDS)
    assert fine.keys() == coarse.keys()
    for t in fine:
        for name in TORQUES:
            a, b = fine[t][name], coarse[t][name]
            assert abs(a - b) <= band["torque"] * max(abs(a), abs(b)), (t, name, a, b)
        for name in SPEEDS:
            assert abs(fine[t][name] - coarse[t][name]) <= band["speed"], (t, name)


@pytest.mark.parametrize("h, stop, diverges", [(1e-3, 0.1, True), (2e-5, 0.01, True),
                                               (5e-6, 0.005, False)])
def test_direct_exchange_is_stable_only_below_the_damper_bound(h, stop, diverges):
    fmu_file("Bexley"), fmu_file("Harlow")
    s = driveline.load()
    r, params = driveline.simulate(s, build_dir(), step=h, stop_time=stop, scheme="direct")
    bounds = driveline.exchange_bounds(params)
    assert bounds["direct_step"] == pytest.approx(1e-5)
    assert bounds["damper_gain"] < 1.0
    assert (h > bounds["direct_step"]) == diverges
    assert (r["time"][-1] < stop - 1e-12) == diverges


def test_plots_and_table_are_written(runs, tmp_path):
    s, results = runs
    r, params = results[0.01]
    full = driveline.derived_columns(s, r, params)
    for name in ("selectedGear", "engagedGear", "efficiency", "converterLoss", "gearSetLoss"):
        assert name in full.dtype.names
    t = full["time"]
    assert np.all(full["selectedGear"][(t > 1.0) & (t < 3.9)] == 1)
    assert np.all(full["selectedGear"][(t > 7.1)] == 3)
    eff = full["efficiency"][t > 5.0]
    assert np.all((eff > 0.0) & (eff < 1.0))
    import scenarios
    scenarios.plot(s, full, str(tmp_path / "driveline.png"))
    driveline.plot_energy(s, r, params, str(tmp_path / "energy.png"))
    assert (tmp_path / "driveline.png").stat().st_size > 10000
    assert (tmp_path / "energy.png").stat().st_size > 10000
