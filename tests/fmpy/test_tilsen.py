"""Tilsen through FMPy's co-simulation master.

Reference: ds/dt = -100 (s - u1), y = s * u2, s(0) = 0. With u1 held at 1
the lag state is 1 - exp(-100 t). At the unit's default tolerance (the
model description's, which FMPy passes) the lag stays within 1e-6 of it.
"""

import math

import numpy as np
import pytest

fmpy = pytest.importorskip("fmpy")
from fmpy import simulate_fmu  # noqa: E402

TOL = 1e-6


def lag_reference(t, t_step=None, u1_after=None):
    """Lag state for u1 = 1, optionally stepped to u1_after at t_step."""
    t = np.asarray(t, dtype=float)
    s = 1.0 - np.exp(-100.0 * t)
    if t_step is None:
        return s
    s_step = 1.0 - math.exp(-100.0 * t_step)
    return np.where(t <= t_step, s, u1_after - (u1_after - s_step) * np.exp(-100.0 * (t - t_step)))


def signals(rows, names=("u1", "u2")):
    return np.array(rows, dtype=[("time", np.float64)] + [(n, np.float64) for n in names])


def test_default_run_follows_the_lag(tilsen_fmu):
    # FMPy runs the default experiment of the model description.
    r = simulate_fmu(tilsen_fmu, output=["lag", "y"])
    assert r["time"][0] == 0.0
    assert r["time"][-1] == pytest.approx(0.2)
    assert len(r) > 100
    np.testing.assert_allclose(r["lag"], lag_reference(r["time"]), atol=TOL, rtol=0)
    # u2 stays at its start value 1.0
    np.testing.assert_array_equal(r["y"], r["lag"])
    assert r["y"][0] == 0.0


@pytest.mark.parametrize("stop_time, interval", [
    (0.3, 0.1),
    (0.7, 0.001),
    (0.05, 0.01),
    (0.25, 0.1),    # last step shorter than the others
    (0.02, 0.02),   # one communication step of two time constants
])
def test_stop_times_and_output_intervals(tilsen_fmu, stop_time, interval):
    r = simulate_fmu(tilsen_fmu, stop_time=stop_time, output_interval=interval, output=["lag", "y"])
    t = r["time"]
    n = math.ceil(stop_time / interval - 1e-9)
    assert len(t) == n + 1
    np.testing.assert_allclose(t[:-1], interval * np.arange(n), atol=1e-12)
    assert t[-1] == pytest.approx(stop_time, abs=1e-12)
    np.testing.assert_allclose(r["lag"], lag_reference(t), atol=TOL, rtol=0)
    np.testing.assert_array_equal(r["y"], r["lag"])


def test_characteristic_points_of_the_step_response(tilsen_fmu):
    r = simulate_fmu(tilsen_fmu, stop_time=0.05, output_interval=0.01, output=["y"])
    y = dict(zip(np.round(r["time"], 6), r["y"]))
    assert y[0.01] == pytest.approx(1.0 - math.exp(-1.0), abs=TOL)  # about 0.632
    assert y[0.05] > 0.993


def test_output_is_lag_times_u2_set_by_input_signal(tilsen_fmu):
    # u2: 1 until 0.03 s, then 0 until 0.06 s, then 2.5; u1 stays 1.
    inp = signals([(0.0, 1.0, 1.0), (0.03, 1.0, 1.0), (0.03, 1.0, 0.0),
                   (0.06, 1.0, 0.0), (0.06, 1.0, 2.5), (0.1, 1.0, 2.5)])
    r = simulate_fmu(tilsen_fmu, stop_time=0.1, output_interval=0.005, input=inp,
                     output=["lag", "y"])
    t = r["time"]
    # The value recorded at t belongs to the step that ends at t, during which
    # the input set at the start of that step was held.
    u2 = np.where(t <= 0.03 + 1e-9, 1.0, np.where(t <= 0.06 + 1e-9, 0.0, 2.5))
    s = lag_reference(t)
    np.testing.assert_allclose(r["lag"], s, atol=TOL, rtol=0)
    np.testing.assert_allclose(r["y"], s * u2, atol=3 * TOL, rtol=0)
    # u2 acts without lag: exactly 0 while it is 0, the full product right after
    zero = (t > 0.03 + 1e-9) & (t <= 0.06 + 1e-9)
    assert zero.sum() == 6 and np.all(r["y"][zero] == 0.0)
    first = np.flatnonzero(t > 0.06 + 1e-9)[0]
    assert r["y"][first] == pytest.approx(2.5 * r["lag"][first], rel=1e-12)


def test_u1_step_moves_the_lag_with_the_same_time_constant(tilsen_fmu):
    # u1 1 -> 3 at 0.05 s, where s is 0.9933; one time constant later s is
    # 3 - (3 - s) / e, about 2.26.
    inp = signals([(0.0, 1.0, 1.0), (0.05, 1.0, 1.0), (0.05, 3.0, 1.0), (0.2, 3.0, 1.0)])
    r = simulate_fmu(tilsen_fmu, stop_time=0.2, output_interval=0.001, input=inp, output=["lag"])
    t = r["time"]
    ref = lag_reference(t, t_step=0.05, u1_after=3.0)
    np.testing.assert_allclose(r["lag"], ref, atol=TOL, rtol=0)
    at = np.argmin(np.abs(t - 0.06))
    assert r["lag"][at] == pytest.approx(2.2618, abs=2e-3)
    assert r["lag"][-1] == pytest.approx(3.0, abs=TOL)


def test_bundled_step_scenario(tilsen_fmu):
    import scenarios

    scenario = scenarios.load_scenario("tilsen_step")
    r = scenarios.simulate(scenario, tilsen_fmu)
    t = r["time"]
    assert t[-1] == pytest.approx(scenario["stop_time"])
    ref = lag_reference(t, t_step=0.05, u1_after=3.0)
    np.testing.assert_allclose(r["lag"], ref, atol=TOL, rtol=0)
    u2 = np.where(t <= 0.1 + 1e-9, 1.0, 0.5)
    np.testing.assert_allclose(r["y"], ref * u2, atol=TOL, rtol=0)
