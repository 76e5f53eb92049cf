#!/usr/bin/env python3
"""Run the bundled demo scenarios of the three units through FMPy.

Usage:  python3 tools/run_demos.py [BUILD_DIR]       (default: ./build)

Reads the FMUs from BUILD_DIR/fmus/ and writes, per scenario, <scenario>.csv
and <scenario>.png into BUILD_DIR/demo/. A scenario whose FMU has not been
built is skipped with a message. The Tilsen run is repeated with a recording
file, which is then decoded with decode_recording.py into
tilsen_recording.csv.

Needs fmpy, numpy and matplotlib (Agg backend, no display).

Scenarios address variables by value reference, which is fixed by the
unit's variable layout; the names shown come from the FMU's
modelDescription.xml.
"""

import argparse
import csv
import math
import os
import shutil
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import decode_recording  # noqa: E402  (sibling module)


# ---------------------------------------------------------------------------
# Input signals
# ---------------------------------------------------------------------------

def _value_at(points, t, side):
    """Piecewise-linear signal through points [(t, v), ...].

    A time listed twice is a step: side 'left' gives the value before it,
    'right' the value after it. Held constant outside the points.
    """
    at = [v for (tt, v) in points if tt == t]
    if at:
        return at[0] if side == "left" else at[-1]
    if t < points[0][0]:
        return points[0][1]
    if t > points[-1][0]:
        return points[-1][1]
    for (t0, v0), (t1, v1) in zip(points, points[1:]):
        if t0 < t < t1:
            return v0 + (v1 - v0) * (t - t0) / (t1 - t0)
    raise ValueError(f"time {t} not covered by {points}")


def make_signals(signals):
    """Structured array in FMPy's input convention from named point lists.

    signals: {name: [(t, v), ...]} with times non-decreasing per signal; a
    repeated time is a step. The result has a 'time' column and one column
    per signal; step times appear twice (value before, value after).
    """
    times = sorted({t for pts in signals.values() for (t, _) in pts})
    steps = {a for pts in signals.values() for (a, _), (b, _) in zip(pts, pts[1:]) if a == b}
    rows = []
    for t in times:
        sides = ("left", "right") if t in steps else ("right",)
        for side in sides:
            rows.append((t,) + tuple(_value_at(pts, t, side) for pts in signals.values()))
    dtype = [("time", np.float64)] + [(name, np.float64) for name in signals]
    return np.array(rows, dtype=dtype)


# ---------------------------------------------------------------------------
# Model description helpers
# ---------------------------------------------------------------------------

def real_names(model_description):
    """value reference -> name for the real variables."""
    names = {}
    for v in model_description.modelVariables:
        if v.type in ("Real", "Float64"):
            names.setdefault(v.valueReference, v.name)
    return names


def string_reference(model_description):
    for v in model_description.modelVariables:
        if v.type == "String":
            return v.valueReference, v.name
    raise KeyError("the model description has no string variable")


# ---------------------------------------------------------------------------
# Scenarios
# ---------------------------------------------------------------------------

class Scenario:
    """One demo run.

    inputs:   {value reference: [(t, v), ...]} (see make_signals)
    outputs:  value references to record (inputs are recorded as well)
    panels:   [(title, y label, [value reference or (label, fn(result, names))])]
    """

    def __init__(self, name, fmu, title, stop_time, output_interval, inputs, outputs, panels,
                 start_values=None, reference=None):
        self.name = name
        self.fmu = fmu
        self.title = title
        self.stop_time = stop_time
        self.output_interval = output_interval
        self.inputs = inputs
        self.outputs = outputs
        self.panels = panels
        self.start_values = start_values or {}
        self.reference = reference  # optional: {vr: fn(t) -> array}, dashed in the plot


# Tilsen: lag state x[1], output x[2], inputs x[3] (u1) and x[4] (u2).
TILSEN_U1_STEP = (0.05, 1.0, 3.0)  # time, before, after
TILSEN_U2_STEP = (0.1, 1.0, 0.5)


def tilsen_lag_reference(t):
    """Analytic lag state for the step scenario: time constant 0.01 s."""
    t = np.asarray(t, dtype=float)
    ts, a, b = TILSEN_U1_STEP
    s_ts = a * (1.0 - math.exp(-100.0 * ts))
    return np.where(t <= ts, a * (1.0 - np.exp(-100.0 * t)),
                    b - (b - s_ts) * np.exp(-100.0 * (t - ts)))


def tilsen_u2_applied(t):
    """u2 in force during the communication step that ends at t."""
    ts, a, b = TILSEN_U2_STEP
    return np.where(np.asarray(t) <= ts + 1e-12, a, b)


def tilsen_step():
    t1, a1, b1 = TILSEN_U1_STEP
    t2, a2, b2 = TILSEN_U2_STEP
    return Scenario(
        name="tilsen_step", fmu="Tilsen",
        title="Tilsen: lag of u1 (0.01 s) times u2, steps of both inputs",
        stop_time=0.2, output_interval=0.001,
        inputs={3: [(0.0, a1), (t1, a1), (t1, b1), (0.2, b1)],
                4: [(0.0, a2), (t2, a2), (t2, b2), (0.2, b2)]},
        outputs=[1, 2],
        panels=[("Inputs", "", [3, 4]),
                ("Lag state and output", "", [1, 2])],
        reference={1: tilsen_lag_reference,
                   2: lambda t: tilsen_lag_reference(t) * tilsen_u2_applied(t)})


# Bexley: inputs x[22] lock-up command, x[23] pump speed, x[24] turbine speed;
# outputs x[19] power, x[20] pump-side torque, x[21] turbine-side torque.
BEXLEY_PUMP = [(0.0, 0.0), (0.5, 200.0), (3.0, 200.0)]
BEXLEY_TURBINE = [(0.0, 0.0), (1.0, 0.0), (2.0, 180.0), (2.5, 200.0), (3.0, 200.0)]
BEXLEY_LOCKUP = [(0.0, 0.0), (2.0, 0.0), (2.2, 400.0), (3.0, 400.0)]


def bexley_runup():
    return Scenario(
        name="bexley_runup", fmu="Bexley",
        title="Bexley: pump run-up at held turbine, turbine run-up, lock-up engaging",
        stop_time=3.0, output_interval=0.005,
        inputs={22: BEXLEY_LOCKUP, 23: BEXLEY_PUMP, 24: BEXLEY_TURBINE},
        outputs=[3, 12, 13, 16, 19, 20, 21],
        panels=[("Speeds", "rad/s", [23, 24]),
                ("Port torques", "N·m", [20, 21, 13]),
                ("Power loss", "W", [19]),
                ("Lock-up clutch and speed ratio", "", [22, 3, ("speed ratio × 100",
                                                             lambda r, n: 100.0 * r[n[12]])])])


# Harlow: clutch capacity commands x[186] (1st) ... x[194] (9th), x[185]
# (reverse); x[195], x[196] loss-map arguments; x[197] ratioCommand;
# x[198] inputTorque; x[199] outputSpeed. States x[1]..x[4] capacities of
# 1st..4th, x[12] inputSpeed, x[18] lossTorque; outputs x[183] powerLoss,
# x[184] outputTorque. The timing is that of the benchmark's demo scenario
# (bench/harlow_scenario.h).
HARLOW_RATIOS = {1: 5.354, 2: 3.243, 3: 2.252, 4: 1.636}
HARLOW_CAPACITY = 400.0          # N*m of an engaged clutch
HARLOW_INPUT_TORQUE = 150.0      # N*m, reached after a 0.5 s ramp
HARLOW_SHIFTS = [(2.5, 1, 2), (5.0, 2, 3), (7.5, 3, 4)]  # start time, from, to
HARLOW_HANDOVER = 0.3            # s, capacity ramp length
HARLOW_STOP = 10.0
HARLOW_OUTPUT_ACCEL = 3.0        # rad/s^2, output shaft rising from rest
HARLOW_LOSS_INPUT3 = 3e-5        # inside the third axis 8.6e-6 ... 6.5e-5
HARLOW_LOSS_INPUT2 = 1000.0      # x[16] = 1.0 on the second axis of maps 11-20

# Gear-state flags of the gear-train equations: value reference -> gear
# number (0 neutral, -1 reverse).
HARLOW_GEAR_FLAGS = {151: 0, 152: -1, 158: 1, 161: 2, 164: 3, 167: 4, 170: 5, 173: 6, 176: 7,
                     179: 8, 155: 9}
# ratioCommand bands, highest first: (lower bound, exclusive), gear
HARLOW_BANDS = [(5.303, 1), (3.193, 2), (2.202, 3), (1.586, 4), (1.161, 5), (0.95, 6),
                (0.815, 7), (0.667, 8), (0.551, 9), (-0.05, 0)]


def harlow_gear_from_command(ratio_command):
    out = np.full(np.shape(ratio_command), -1.0)
    for i, r in enumerate(np.asarray(ratio_command, dtype=float).flat):
        for lower, gear in HARLOW_BANDS:
            if r > lower:
                out.flat[i] = gear
                break
    return out


def harlow_selected_gear(result, names):
    """Selected gear from the gear-state flags, or from the ratio command
    bands when the flags are not published."""
    if all(vr in names and names[vr] in result.dtype.names for vr in HARLOW_GEAR_FLAGS):
        return sum(g * result[names[vr]] for vr, g in HARLOW_GEAR_FLAGS.items())
    return harlow_gear_from_command(result[names[197]])


def harlow_schedule():
    """Capacity commands (gear -> points) and ratioCommand points of the
    launch in 1st and the 1-2-3-4 upshifts: at each shift the capacity of the
    offgoing clutch ramps down while that of the oncoming one ramps up, and
    ratioCommand steps to the new gear's ratio when the handover starts."""
    cmd = {k: [(0.0, 0.0)] for k in range(1, 10)}
    cmd[1] = [(0.0, HARLOW_CAPACITY)]
    ratio = [(0.0, HARLOW_RATIOS[1])]
    for t0, g_from, g_to in HARLOW_SHIFTS:
        t1 = t0 + HARLOW_HANDOVER
        cmd[g_from] += [(t0, HARLOW_CAPACITY), (t1, 0.0)]
        cmd[g_to] += [(t0, 0.0), (t1, HARLOW_CAPACITY)]
        ratio += [(t0, HARLOW_RATIOS[g_from]), (t0, HARLOW_RATIOS[g_to])]
    for k in cmd:
        cmd[k].append((HARLOW_STOP, cmd[k][-1][1]))
    ratio.append((HARLOW_STOP, ratio[-1][1]))
    return cmd, ratio


def harlow_upshifts():
    cmd, ratio = harlow_schedule()
    inputs = {185: [(0.0, 0.0), (HARLOW_STOP, 0.0)]}
    for k in range(1, 10):
        inputs[185 + k] = cmd[k]
    inputs.update({
        195: [(0.0, HARLOW_LOSS_INPUT3), (HARLOW_STOP, HARLOW_LOSS_INPUT3)],
        196: [(0.0, HARLOW_LOSS_INPUT2), (HARLOW_STOP, HARLOW_LOSS_INPUT2)],
        197: ratio,
        198: [(0.0, 0.0), (0.5, HARLOW_INPUT_TORQUE), (HARLOW_STOP, HARLOW_INPUT_TORQUE)],
        199: [(0.0, 0.0), (HARLOW_STOP, HARLOW_OUTPUT_ACCEL * HARLOW_STOP)],
    })
    return Scenario(
        name="harlow_upshifts", fmu="Harlow",
        title="Harlow: launch in 1st, upshifts 1-2-3-4 by clutch handover",
        stop_time=HARLOW_STOP, output_interval=0.005,
        inputs=inputs,
        outputs=[1, 2, 3, 4, 12, 18, 183, 184] + sorted(HARLOW_GEAR_FLAGS),
        panels=[("Input speed", "rad/s", [12, 199]),
                ("Output torque", "N·m", [184, 198, 18]),
                ("Power loss", "W", [183]),
                ("Clutch capacities", "N·m", [1, 2, 3, 4]),
                ("Gear", "", [("selected gear", harlow_selected_gear), 197])])


SCENARIOS = [tilsen_step, bexley_runup, harlow_upshifts]


# ---------------------------------------------------------------------------
# Running
# ---------------------------------------------------------------------------

def fmu_path(build_dir, unit):
    return os.path.join(build_dir, "fmus", unit + ".fmu")


def simulate(scenario, path, start_values=None, fmu_instance=None, model_description=None):
    """Simulate a scenario with FMPy; returns (result, value reference -> name)."""
    from fmpy import read_model_description, simulate_fmu

    md = model_description or read_model_description(path)
    names = real_names(md)
    missing = [vr for vr in list(scenario.inputs) + scenario.outputs if vr not in names]
    if missing:
        raise KeyError(f"{scenario.fmu}: no real variable with value reference(s) "
                       f"{missing} in the model description")
    signals = make_signals({names[vr]: pts for vr, pts in scenario.inputs.items()})
    record = list(dict.fromkeys([names[vr] for vr in scenario.outputs] +
                                [names[vr] for vr in scenario.inputs]))
    starts = {names[vr]: v for vr, v in scenario.start_values.items()}
    starts.update(start_values or {})
    result = simulate_fmu(path, stop_time=scenario.stop_time,
                          output_interval=scenario.output_interval,
                          input=signals, output=record, start_values=starts,
                          fmi_type="CoSimulation", model_description=md,
                          fmu_instance=fmu_instance,
                          step_finished=progress_reporter(scenario))
    return result, names


def progress_reporter(scenario):
    """step_finished callback that prints the simulated time in tenths of
    the run once a scenario has taken more than two seconds, so long
    scenarios show that they are moving and short ones stay quiet."""
    import time as clock
    state = {"next": 0.1, "start": clock.monotonic()}

    def report(time, recorder):
        fraction = time / scenario.stop_time if scenario.stop_time > 0 else 1.0
        if fraction >= state["next"] - 1e-9:
            if clock.monotonic() - state["start"] < 2.0:
                state["next"] += 0.1
                return True
            print(f"  {scenario.name}: t = {time:.2f} s ({fraction:.0%})", flush=True)
            while state["next"] <= fraction + 1e-9:
                state["next"] += 0.1
        return True

    return report


def write_result_csv(result, path):
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(result.dtype.names)
        for row in result:
            w.writerow([repr(float(v)) for v in row])


def plot(scenario, result, names, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    t = result["time"]
    fig, axes = plt.subplots(len(scenario.panels), 1, sharex=True,
                             figsize=(9, 2.4 * len(scenario.panels) + 0.6), squeeze=False)
    for ax, (title, ylabel, series) in zip(axes[:, 0], scenario.panels):
        for item in series:
            if isinstance(item, tuple):
                label, fn = item
                ax.plot(t, fn(result, names), label=label, drawstyle="steps-pre")
                continue
            name = names[item]
            # A recorded input is the value held during the step ending at t.
            ax.plot(t, result[name], label=name,
                    drawstyle="steps-pre" if item in scenario.inputs else "default")
            if scenario.reference and item in scenario.reference:
                ax.plot(t, scenario.reference[item](t), "k--", linewidth=0.8,
                        label=f"{name} (analytic)")
        ax.set_title(title, fontsize=10)
        ax.set_ylabel(ylabel)
        ax.grid(True, linewidth=0.3)
        ax.legend(fontsize=8, loc="best")
    axes[-1, 0].set_xlabel("time / s")
    fig.suptitle(scenario.title, fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def run_scenario(scenario, build_dir, demo_dir):
    path = fmu_path(build_dir, scenario.fmu)
    if not os.path.isfile(path):
        print(f"{scenario.name}: skipped, {path} not found (build target {scenario.fmu}_fmu)")
        return True
    t0 = time.monotonic()
    result, names = simulate(scenario, path)
    csv_path = os.path.join(demo_dir, scenario.name + ".csv")
    png_path = os.path.join(demo_dir, scenario.name + ".png")
    write_result_csv(result, csv_path)
    plot(scenario, result, names, png_path)
    print(f"{scenario.name}: {len(result)} points to t = {result['time'][-1]:g} s "
          f"-> {csv_path}, {os.path.basename(png_path)} ({time.monotonic() - t0:.1f} s)")
    return True


def record_tilsen(build_dir, demo_dir):
    """Run the Tilsen scenario with a recording file and decode it.

    The unit opens the recording file in fmi2SetupExperiment, and FMPy
    applies start values only after that call, so the file name is set on
    an instance created beforehand and handed to simulate_fmu.
    """
    path = fmu_path(build_dir, "Tilsen")
    if not os.path.isfile(path):
        print(f"tilsen_recording: skipped, {path} not found (build target Tilsen_fmu)")
        return True
    t0 = time.monotonic()
    bin_path = os.path.abspath(os.path.join(demo_dir, "tilsen_recording.bin"))
    csv_path = os.path.join(demo_dir, "tilsen_recording.csv")
    if os.path.exists(bin_path):
        os.remove(bin_path)
    frames = run_with_recording(tilsen_step(), path, bin_path)
    rc = decode_recording.main([bin_path, "-o", csv_path, "--fmu", path, "-q"])
    if rc != decode_recording.EXIT_OK:
        print(f"tilsen_recording: FAILED, decoding {bin_path} gave exit status {rc}")
        return False
    rec = decode_recording.decode_file(bin_path)
    if len(rec.frames) != frames:
        print(f"tilsen_recording: FAILED, {len(rec.frames)} frames recorded, "
              f"{frames} communication points simulated")
        return False
    print(f"tilsen_recording: header {rec.n_vars:.0f}, {rec.n_params:.0f}, {len(rec.frames)} frames "
          f"-> {bin_path}, {os.path.basename(csv_path)} ({time.monotonic() - t0:.1f} s)")
    return True


def run_with_recording(scenario, path, bin_path):
    """Simulate a scenario with the unit's recording file set to bin_path.

    Returns the number of rows of the FMPy result (one per frame expected).
    """
    from fmpy import extract, read_model_description
    from fmpy.simulation import instantiate_fmu

    unzipdir = extract(path)
    try:
        md = read_model_description(unzipdir)
        vr, _ = string_reference(md)
        fmu = instantiate_fmu(unzipdir, md, fmi_type="CoSimulation")
        try:
            fmu.setString([vr], [bin_path])
            result, _ = simulate(scenario, unzipdir, fmu_instance=fmu, model_description=md)
        finally:
            fmu.freeInstance()
    finally:
        shutil.rmtree(unzipdir, ignore_errors=True)
    return len(result)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Run the bundled demo scenarios through FMPy.")
    ap.add_argument("build_dir", nargs="?", default="build",
                    help="build directory holding fmus/<Unit>.fmu (default: ./build)")
    ap.add_argument("--only", action="append", metavar="SCENARIO",
                    help="run only this scenario (repeatable; 'tilsen_recording' for the recording)")
    args = ap.parse_args(argv)

    build_dir = os.path.abspath(args.build_dir)
    if not os.path.isdir(os.path.join(build_dir, "fmus")):
        print(f"run_demos: {build_dir}/fmus does not exist; build the *_fmu targets first",
              file=sys.stderr)
        return 1
    demo_dir = os.path.join(build_dir, "demo")
    os.makedirs(demo_dir, exist_ok=True)

    jobs = [(s().name, lambda s=s: run_scenario(s(), build_dir, demo_dir)) for s in SCENARIOS]
    jobs.append(("tilsen_recording", lambda: record_tilsen(build_dir, demo_dir)))
    ok = True
    for name, job in jobs:
        if args.only and name not in args.only:
            continue
        try:
            ok = job() and ok
        except Exception as e:  # report and go on with the next scenario
            print(f"{name}: FAILED, {type(e).__name__}: {e}")
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
