"""Bexley through FMPy: the bundled run-up scenario, checked against the
converter equations.

Expected values come from the characteristic curves and the torque balances
of the converter, evaluated here independently of the unit, and hold within
1 % sample by sample at the unit's default tolerance, also where a port
torque passes through a spring-damper coupling.
"""

import numpy as np
import pytest

pytest.importorskip("fmpy")
import scenarios  # noqa: E402
from conftest import unit_refs  # noqa: E402

ref = unit_refs("Bexley")

RPM2 = 91.189065278104  # (30/pi)^2
NU = np.round(np.arange(-0.1, 2.15, 0.1), 10)
K = np.array([3.8e-05, 3.8e-05, 3.9e-05, 4e-05, 4.1e-05, 4.2e-05, 4.3e-05, 4.4e-05, 4e-05,
              3.5e-05, 3e-05, 0.0, -5e-06, -1e-05, -1.2e-05, -1.4e-05, -1.6e-05, -1.8e-05,
              -2e-05, -2.2e-05, -2.4e-05, -2.6e-05, -2.6e-05])
TOL = 1e-3
DAMPING = 1000.0  # both couplings


@pytest.fixture(scope="module")
def runup():
    from conftest import by_reference, fmu_file

    path = fmu_file("Bexley")
    r = scenarios.simulate(scenarios.load_scenario("bexley_runup"), path)
    return r, by_reference(r, path)


def window(v, t0, t1):
    return (v[ref.time] >= t0) & (v[ref.time] <= t1)


def test_scenario_reaches_its_stop_time(runup):
    r, v = runup
    assert r["time"][-1] == pytest.approx(scenarios.load_scenario("bexley_runup")["stop_time"])
    for vr in (ref.lockupClutch_capacity, ref.converter_speedRatio, ref.lockupClutch_tau,
               ref.converter_pumpTorque, ref.powerLoss, ref.pumpTorque, ref.turbineTorque):
        assert np.all(np.isfinite(v[vr])), vr


def test_speed_ratio_and_hydraulic_pump_torque_follow_the_curves(runup):
    r, v = runup
    wp, wt = v[ref.pumpSpeed], v[ref.turbineSpeed]
    nu = wt / np.where(wp > 0.001, wp, 0.001)
    np.testing.assert_allclose(v[ref.converter_speedRatio], nu, rtol=1e-12, atol=0)
    # Linear interpolation of K between the table rows (all in range here).
    expected = -RPM2 * np.interp(nu, NU, K) * wp * wp
    np.testing.assert_allclose(v[ref.converter_pumpTorque], expected, rtol=1e-9, atol=1e-9)


def test_power_output_is_the_net_port_power(runup):
    _, v = runup
    net = v[ref.turbineSpeed] * v[ref.turbineTorque] + v[ref.pumpSpeed] * v[ref.pumpTorque]
    np.testing.assert_allclose(v[ref.powerLoss], np.abs(net), rtol=1e-9, atol=1e-9)


def test_stall_against_held_turbine(runup):
    _, v = runup
    m = window(v, 0.7, 0.95)  # pump at 200 rad/s since 0.5 s, turbine at rest, no lock-up
    hydraulic = -RPM2 * 3.8e-05 * 200.0 ** 2  # about -138.6 N*m
    np.testing.assert_allclose(v[ref.converter_pumpTorque][m], hydraulic, rtol=1e-12)
    assert np.all(v[ref.lockupClutch_tau][m] == 0.0)  # capacity never left 0
    # Turbine side at rest: its torque is the hydraulic one times mu(0) = 1.81.
    np.testing.assert_allclose(v[ref.turbineTorque][m], -1.81 * hydraulic, rtol=TOL)
    # Pump side: the spring and damper carry the converter torque.
    np.testing.assert_allclose(v[ref.pumpTorque][m], hydraulic, rtol=0.01)


def test_lockup_clutch_slipping_then_locked(runup):
    _, v = runup
    # 2.35 s to 2.48 s: capacity 400 N*m, turbine a few rad/s below the pump,
    # so the clutch slips with direction +1 and carries its full capacity.
    m = window(v, 2.35, 2.48)
    np.testing.assert_allclose(v[ref.lockupClutch_capacity][m], 400.0, atol=0.5)
    np.testing.assert_allclose(v[ref.lockupClutch_tau][m], 400.0, atol=0.5)
    # Pump-side balance: spring and damper carry converter torque minus clutch
    # torque (within 1 % of the clutch's 400 N*m).
    hydraulic_and_clutch = v[ref.converter_pumpTorque][m] - v[ref.lockupClutch_tau][m]
    np.testing.assert_allclose(v[ref.pumpTorque][m], hydraulic_and_clutch, atol=4.0)
    # From 2.7 s both speeds are 200 rad/s: speed ratio 1, no converter torque,
    # the locked clutch passes torque straight through and dissipates nothing.
    m = window(v, 2.7, 3.0)
    assert np.all(v[ref.converter_speedRatio][m] == 1.0)
    assert np.all(v[ref.converter_pumpTorque][m] == 0.0)
    np.testing.assert_allclose(v[ref.pumpTorque][m] + v[ref.turbineTorque][m], 0.0, atol=0.1)
    assert np.max(v[ref.powerLoss][m]) < 1.0
    assert np.max(v[ref.powerLoss][window(v, 0.7, 0.95)]) > 20000.0


def test_consistent_start_at_speed_is_steady_from_the_first_sample():
    """scenarios/bexley_at_speed.json: the internal inertias start at the
    imposed speeds and the pump-side spring holds the stall torque, so the
    stall state holds from t = 0 (no damper spike), until the turbine moves."""
    from conftest import fmu_file

    s = scenarios.load_scenario("bexley_at_speed")
    r = scenarios.simulate(s, fmu_file("Bexley"))
    hydraulic = -RPM2 * 3.8e-05 * 200.0 ** 2
    stall = r["time"] <= 0.5
    # The pump-side damper turns the solver's relative tolerance (the
    # default experiment's) on the inertia speed into up to
    # tolerance * 200 rad/s * 1000 N*m*s/rad; twice that is allowed.
    from fmpy import read_model_description

    tolerance = float(read_model_description(fmu_file("Bexley")).defaultExperiment.tolerance)
    band = 2 * tolerance * 200.0 * DAMPING
    np.testing.assert_allclose(r["pumpTorque"][stall], hydraulic, atol=band, rtol=0)
    np.testing.assert_allclose(r["turbineTorque"][stall], -1.81 * hydraulic, rtol=1e-9)
    np.testing.assert_allclose(r["powerLoss"][stall], 200.0 * -r["pumpTorque"][stall], rtol=1e-9)
    summary = scenarios.summarize(s, r)
    assert summary["pumpTorque.min"] == pytest.approx(hydraulic, abs=band)
    # Lock-up slipping at 10 rad/s with 400 N*m: the clutch adds its capacity
    # to the pump-side load and to the turbine-side drive.
    end = r["time"] >= 2.6
    k = np.interp(0.95, NU, K)
    converter = -RPM2 * k * 200.0 ** 2
    np.testing.assert_allclose(r["pumpTorque"][end], converter - 400.0, rtol=2e-3)
    np.testing.assert_allclose(r["turbineTorque"][end], 400.0 - converter, rtol=2e-3)
