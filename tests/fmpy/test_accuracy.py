"""Accuracy of the sampled outputs through FMPy at the model description's
default tolerance, against values derived from the equations, at
communication steps from 0.1 ms to 0.25 s.

- Harlow, one engaged path with neutral selected (no loss term): capacity
  400 N.m, input torque 100 N.m, output speed 20 rad/s. At steady state the
  input shaft does not accelerate, so the clutch carries the input torque,
  at a sliding speed of -100 / (5 * 400) = -0.05 rad/s inside the linear
  zone of its characteristic; the output shaft receives r_k times it and the
  clutch dissipates about 5 W, at most |T_k| * 0.2 rad/s.
- Bexley with the lock-up clutch open: the pump side carries the hydraulic
  pump torque -(30/pi)^2 K(nu) w_p^2, the turbine side mu(nu) times its
  magnitude.
- Tilsen: the closed-form lag of a step of u1.

Means and spreads are taken over the last half second of a 1 s run.
"""

import math

import numpy as np
import pytest

pytest.importorskip("fmpy")
from fmpy import simulate_fmu  # noqa: E402

STEPS = [1e-4, 1e-3, 1e-2, 0.25]
CLUTCHES = ["rev", "1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th"]
RPM2 = (30.0 / math.pi) ** 2


def last_half_second(r):
    return r[r["time"] > 0.5 + 1e-9]


@pytest.mark.parametrize("h", STEPS)
@pytest.mark.parametrize("clutch, ratio", [("1st", 5.354), ("5th", 1.211), ("rev", -4.798)])
def test_harlow_engaged_path_carries_the_input_torque(harlow_fmu, clutch, ratio, h):
    torque = 100.0
    starts = {f"capacityCommand_{c}": (400.0 if c == clutch else 0.0) for c in CLUTCHES}
    starts.update(ratioCommand=0.0, inputTorque=torque, outputSpeed=20.0)
    cap, chr_ = f"clutch_{clutch}.capacity", f"clutch_{clutch}.characteristic"
    r = simulate_fmu(harlow_fmu, stop_time=1.0, output_interval=h, start_values=starts,
                     output=[cap, chr_, "outputTorque", "powerLoss"])
    w = last_half_second(r)
    assert len(w) >= 2
    tk = w[cap] * w[chr_]
    expected = ratio * torque
    assert np.mean(tk) == pytest.approx(torque, rel=0.01)
    assert np.mean(w["outputTorque"]) == pytest.approx(expected, rel=0.01)
    assert np.ptp(w["outputTorque"]) <= 0.02 * abs(expected)
    assert np.max(w["powerLoss"]) <= abs(np.mean(tk)) * 0.2 + 1.0


@pytest.mark.parametrize("h", STEPS)
@pytest.mark.parametrize("turbine_speed, K, mu", [(0.0, 3.8e-5, 1.81), (80.0, 3.5e-5, 1.09)],
                         ids=["stall", "nu=0.8"])
def test_bexley_open_clutch_carries_the_hydraulic_torques(bexley_fmu, turbine_speed, K, mu, h):
    pump_speed = 100.0
    r = simulate_fmu(bexley_fmu, stop_time=1.0, output_interval=h,
                     start_values={"lockupCommand": 0.0, "pumpSpeed": pump_speed,
                                   "turbineSpeed": turbine_speed,
                                   # from rest, not the published stall
                                   "pumpInertia.w": 0.0, "pumpCoupling.phi_rel": 0.0},
                     output=["pumpTorque", "turbineTorque"])
    w = last_half_second(r)
    hydraulic = -RPM2 * K * pump_speed ** 2
    turbine = mu * abs(hydraulic)
    assert np.mean(w["pumpTorque"]) == pytest.approx(hydraulic, rel=0.01)
    assert np.mean(w["turbineTorque"]) == pytest.approx(turbine, rel=0.01)
    assert np.ptp(w["pumpTorque"]) <= 0.01 * abs(hydraulic)
    assert np.ptp(w["turbineTorque"]) <= 0.01 * turbine


@pytest.mark.parametrize("h", STEPS)
def test_tilsen_follows_the_closed_form_lag(tilsen_fmu, h):
    t_step = 0.5
    inp = np.array([(0.0, 1.0), (t_step, 1.0), (t_step, 3.0), (1.0, 3.0)],
                   dtype=[("time", np.float64), ("u1", np.float64)])
    r = simulate_fmu(tilsen_fmu, stop_time=1.0, output_interval=h, input=inp, output=["lag"])
    t = r["time"]
    s1 = 1.0 - np.exp(-100.0 * np.minimum(t, t_step))
    lag = np.where(t <= t_step + 1e-12, s1,
                   3.0 - (3.0 - (1.0 - math.exp(-100.0 * t_step))) * np.exp(-100.0 * (t - t_step)))
    assert np.max(np.abs(r["lag"] - lag)) <= 1e-6
