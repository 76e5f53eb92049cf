"""Harlow through FMPy: short runs with hand-derived results and the bundled
launch-and-upshift scenario, checked against the gear-train equations.

Variables are addressed by value reference, named by the unit's generated
module harlow_refs (ref below).
"""

import numpy as np
import pytest

pytest.importorskip("fmpy")
import scenarios  # noqa: E402
from conftest import by_reference, unit_refs  # noqa: E402

ref = unit_refs("Harlow")

RATIOS = [5.354, 3.243, 2.252, 1.636, 1.211, 1.0, 0.865, 0.717, 0.601]
J_INPUT = 0.01
J_OUTPUT = 11 * 0.01  # the eleven output-side inertias
FLAG = {"neutral": ref.gear_neutral_selected, "reverse": ref.gear_rev_selected,
        9: ref.gear_9th_selected, **{k: ref.gear_1st_selected + 3 * (k - 1) for k in range(1, 9)}}


def const(value, stop):
    return [(0.0, value), (stop, value)]


def names(path):
    from fmpy import read_model_description

    return {v.valueReference: v.name for v in read_model_description(path).modelVariables
            if v.type in ("Real", "Float64")}


def run(path, stop, interval, inputs):
    """Simulate with the given constant or point-list inputs (by value reference)."""
    n = names(path)
    tracked = [ref.clutch_1st_capacity, ref.clutch_2nd_capacity, ref.clutch_3rd_capacity,
               ref.clutch_4th_capacity, ref.inputSpeed, ref.lossTorque, ref.powerLoss,
               ref.outputTorque]
    recorded = [n[vr] for vr in tracked + list(FLAG.values())]
    scenario = {"fmu": "Harlow", "title": "", "start_time": 0.0, "stop_time": stop,
                "step": interval, "evaluation_window": [0.0, stop],
                "inputs": {n[vr]: (v if isinstance(v, list) else const(v, stop))
                           for vr, v in inputs.items()},
                "panels": [{"title": "", "ylabel": "", "signals": recorded}]}
    return by_reference(scenarios.simulate(scenario, path), path)


def open_clutches(stop):
    return {ref.capacityCommand_rev + k: const(0.0, stop) for k in range(10)}


def selected(v, i=-1):
    on = [g for g, vr in FLAG.items() if v[vr][i] == 1.0]
    assert len(on) == 1 and sum(v[vr][i] for vr in FLAG.values()) == 1.0
    return on[0]


def test_neutral_input_shaft_accelerates_freely(harlow_fmu):
    # No clutch capacity, no loss term in neutral: J * dw/dt = inputTorque,
    # 10 N*m / 0.01 kg*m^2 = 1000 rad/s^2.
    v = run(harlow_fmu, 0.1, 0.01,
            {**open_clutches(0.1), ref.ratioCommand: 0.0, ref.inputTorque: 10.0})
    assert selected(v) == "neutral"
    np.testing.assert_allclose(v[ref.inputSpeed], 1000.0 * v[ref.time], rtol=1e-3, atol=1e-9)
    assert np.all(v[ref.lossTorque] == 0.0)
    assert np.all(v[ref.clutch_1st_capacity] == 0.0)


@pytest.mark.parametrize("command, gear", [
    (1.0, 6), (-4.798, "reverse"), (0.0, "neutral"), (5.4, 1), (0.551, "neutral"),
    (5.303, 2), (3.0, 3), (2.0, 4), (1.2, 5), (0.9, 7), (0.7, 8), (0.6, 9),
])
def test_ratio_command_selects_gear(harlow_fmu, command, gear):
    v = run(harlow_fmu, 0.01, 0.01, {ref.ratioCommand: command})
    assert selected(v, 0) == gear
    assert selected(v, -1) == gear


def test_one_engaged_path_in_steady_state(harlow_fmu):
    # 1st gear, only clutch_1st with capacity, constant output speed: the input
    # shaft runs at ratio * outputSpeed within the characteristic's linear zone
    # (0.2 rad/s), the clutch carries input plus loss torque, and the output
    # receives ratio times that.
    stop, w_out, t_in = 0.6, 3.066, 50.0
    inputs = open_clutches(stop)
    inputs.update({ref.capacityCommand_1st: 400.0, ref.lossMapInput3: 3e-5,
                   ref.lossMapInput2: 1000.0, ref.ratioCommand: 5.354, ref.inputTorque: t_in,
                   ref.outputSpeed: w_out})
    v = run(harlow_fmu, stop, 0.01, inputs)
    assert selected(v) == 1
    m = v[ref.time] >= 0.4
    r1 = RATIOS[0]
    assert np.all(np.abs(r1 * w_out - v[ref.inputSpeed][m]) < 0.2)
    loss = v[ref.lossTorque][m]
    assert np.all((loss < 0) & (loss > -10))  # the maps drag the input shaft
    # The clutch characteristic is steep (2000 N*m per rad/s at this
    # capacity); at the default tolerance every sample of the output torque
    # still lies within 1 % of the balance.
    expected = r1 * (t_in + loss)
    np.testing.assert_allclose(v[ref.outputTorque][m], expected, rtol=0.01)
    np.testing.assert_allclose(v[ref.powerLoss],
                               np.abs(v[ref.inputSpeed] * t_in - w_out * v[ref.outputTorque]),
                               rtol=1e-9, atol=1e-6)


# --- the bundled scenario ---------------------------------------------------

# What scenarios/harlow_upshifts.json does: the output shaft speeds up from
# rest at 3 rad/s^2, the input torque holds 150 N*m after a 0.5 s ramp, and
# each upshift hands the torque from one clutch to the next over 0.3 s.
UPSHIFTS = scenarios.load_scenario("harlow_upshifts")
STOP = UPSHIFTS["stop_time"]
OUTPUT_ACCEL = UPSHIFTS["inputs"]["outputSpeed"][-1][1] / STOP
INPUT_TORQUE = UPSHIFTS["inputs"]["inputTorque"][-1][1]
SHIFTS = [(2.5, 1, 2), (5.0, 2, 3), (7.5, 3, 4)]  # start time, from, to
HANDOVER = 0.3

@pytest.fixture(scope="module")
def upshifts():
    from conftest import fmu_file

    path = fmu_file("Harlow")
    return by_reference(scenarios.simulate(scenarios.load_scenario("harlow_upshifts"), path), path)


def test_upshift_scenario_runs_to_the_end(upshifts):
    v = upshifts
    assert v[ref.time][-1] == pytest.approx(STOP)
    for vr in (ref.inputSpeed, ref.lossTorque, ref.powerLoss, ref.outputTorque):
        assert np.all(np.isfinite(v[vr])), vr


@pytest.mark.parametrize("gear, t0, t1", [
    (1, 1.0, 2.45), (2, 3.3, 4.95), (3, 5.8, 7.45), (4, 8.3, 10.0),
])
def test_each_gear_phase(upshifts, gear, t0, t1):
    v = upshifts
    m = (v[ref.time] >= t0) & (v[ref.time] <= t1)
    assert all(selected(v, i) == gear for i in np.flatnonzero(m))
    r = RATIOS[gear - 1]
    a_out = OUTPUT_ACCEL
    w_out = a_out * v[ref.time][m]
    # The engaged clutch carries about 150 N*m of its 400 N*m, so it slips
    # within the characteristic's linear zone of 0.2 rad/s.
    assert np.all(np.abs(r * w_out - v[ref.inputSpeed][m]) < 0.2)
    loss = v[ref.lossTorque][m]
    assert np.all((loss < 0) & (loss > -20))  # the maps drag a few N*m
    # Torque balance of the input shaft and of the output side:
    # clutch torque = inputTorque + lossTorque - J_in * r * a_out, and
    # outputTorque = r * clutch torque - J_out * a_out, sample by sample
    # within 1 % at the default tolerance, through the steep clutch
    # characteristic (2000 N*m per rad/s).
    clutch = INPUT_TORQUE + v[ref.lossTorque][m] - J_INPUT * r * a_out
    expected = r * clutch - J_OUTPUT * a_out
    np.testing.assert_allclose(v[ref.outputTorque][m], expected, rtol=0.01)


def test_power_loss_is_input_minus_output_power(upshifts):
    v = upshifts
    assert np.all(v[ref.powerLoss] >= 0.0)
    power_in = v[ref.inputSpeed] * v[ref.inputTorque]
    power_out = v[ref.outputSpeed] * v[ref.outputTorque]
    np.testing.assert_allclose(v[ref.powerLoss], np.abs(power_in - power_out),
                               rtol=1e-9, atol=1e-6)


def test_handover_moves_input_speed_to_the_next_ratio(upshifts):
    v = upshifts
    for t_shift, g_from, g_to in SHIFTS:
        before = np.argmin(np.abs(v[ref.time] - (t_shift - 0.01)))
        after = np.argmin(np.abs(v[ref.time] - (t_shift + HANDOVER + 0.2)))
        w_out = OUTPUT_ACCEL * v[ref.time]
        w_in = v[ref.inputSpeed]
        assert w_in[before] == pytest.approx(RATIOS[g_from - 1] * w_out[before], abs=0.4)
        assert w_in[after] == pytest.approx(RATIOS[g_to - 1] * w_out[after], abs=0.4)
        # While both clutches carry torque at different sliding speeds, the
        # handover dissipates well above the steady losses before it.
        window = (v[ref.time] > t_shift) & (v[ref.time] < t_shift + HANDOVER)
        steady = (v[ref.time] > t_shift - 0.5) & (v[ref.time] < t_shift)
        assert np.mean(v[ref.powerLoss][window]) > 1.5 * np.mean(v[ref.powerLoss][steady])


def test_launch_in_first_gear_started_at_speed(harlow_fmu):
    """The launch the README shows: 1st engaged, the others open, the input
    shaft started locked at ratio_1st * outputSpeed (inputSpeed and the
    clutch capacity are set before initialization). From the first step on
    outputTorque is ratio_1st * (inputTorque + lossTorque)."""
    from fmpy import simulate_fmu

    starts = {f"capacityCommand_{k}": 0.0
              for k in ("2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th", "rev")}
    starts.update({"capacityCommand_1st": 400.0, "ratioCommand": 5.354, "lossMapInput3": 3e-5,
                   "lossMapInput2": 1e6, "inputTorque": 100.0, "outputSpeed": 10.0,
                   "inputSpeed": RATIOS[0] * 10.0, "clutch_1st.capacity": 400.0})
    r = simulate_fmu(harlow_fmu, stop_time=1.0, output_interval=0.01, start_values=starts,
                     output=["inputSpeed", "outputTorque", "lossTorque", "gear_1st.selected"])
    assert r["inputSpeed"][0] == RATIOS[0] * 10.0
    assert np.all(r["gear_1st.selected"] == 1.0)
    # Locked within the characteristic's linear zone (0.2 rad/s) all along.
    assert np.all(np.abs(r["inputSpeed"] - RATIOS[0] * 10.0) < 0.2)
    later = r["time"] >= 0.1
    expected = RATIOS[0] * (100.0 + r["lossTorque"][later])
    np.testing.assert_allclose(r["outputTorque"][later], expected, rtol=2e-3)
    # The initial sample carries the output-side inertia term with the
    # acceleration estimate still 0: -J_out * a_in / ratio_rev, a_in the
    # input shaft's acceleration with no clutch torque yet (capacity times a
    # characteristic that is 0 at zero slip).
    a_in = (100.0 + r["lossTorque"][0]) / J_INPUT
    assert r["outputTorque"][0] == pytest.approx(-J_OUTPUT * a_in / -4.798, rel=1e-9)
