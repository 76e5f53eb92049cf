#!/usr/bin/env python3
"""Run the bundled demo scenarios of the three units through FMPy.

Usage:  tools/run_demos.py [BUILD_DIR] [--list] [--only NAME ...]

BUILD_DIR defaults to ./build. The scenarios are the JSON files in
scenarios/ (see tools/scenarios.py for their keys); --list names them with
their unit and title. Each run reads BUILD_DIR/fmus/<Unit>.fmu and writes
<scenario>.csv and <scenario>.png into BUILD_DIR/demo/; a scenario whose FMU
has not been built is skipped with a message. The extra job
"tilsen_recording" repeats tilsen_step with a recording file and decodes it
with decode_recording.py into tilsen_recording.csv; "solver_comparison"
runs the Harlow and Bexley demos under both values of the units' `solver`
parameter and overlays their torques in solver_comparison.png.

Needs fmpy, numpy and matplotlib: run it with the interpreter of the
environment that tools/python_env.sh prepares (build/venv/bin/python after
`bash tools/demo.sh`), e.g.  build/venv/bin/python tools/run_demos.py --list
"""

import argparse
import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import decode_recording  # noqa: E402  (sibling module)

try:
    import scenarios  # noqa: E402  (needs numpy)
    MISSING = None
except ImportError as missing:  # reported by main()
    MISSING = missing

RECORDING_JOB = "tilsen_recording"
SOLVER_JOB = "solver_comparison"
# Scenario and the signals overlaid for it; the items of the solver
# enumeration as FMPy writes them (integers).
SOLVER_CASES = (("harlow_upshifts", ("outputTorque", "powerLoss")),
                ("bexley_runup", ("pumpTorque", "turbineTorque")))
SOLVERS = (("cashKarp", 1), ("stiff", 2))


def fmu_path(build_dir, unit):
    return os.path.join(build_dir, "fmus", unit + ".fmu")


def string_reference(model_description):
    for v in model_description.modelVariables:
        if v.type == "String":
            return v.valueReference, v.name
    raise KeyError("the model description has no string variable")


def progress_reporter(scenario):
    """step_finished callback that prints the simulated time in tenths of
    the run once a scenario has taken more than two seconds, so long
    scenarios show that they are moving and short ones stay quiet."""
    state = {"next": 0.1, "start": time.monotonic()}
    span = scenario["stop_time"] - scenario["start_time"]

    def report(t, recorder):
        fraction = (t - scenario["start_time"]) / span if span > 0 else 1.0
        if fraction >= state["next"] - 1e-9:
            if time.monotonic() - state["start"] < 2.0:
                state["next"] += 0.1
                return True
            print(f"  {scenario['name']}: t = {t:.2f} s ({fraction:.0%})", flush=True)
            while state["next"] <= fraction + 1e-9:
                state["next"] += 0.1
        return True

    return report


def write_result_csv(result, path):
    scenarios.write_csv(result, path)


def run_scenario(scenario, build_dir, demo_dir):
    if "fmus" in scenario:  # units coupled in the driveline master
        import driveline
        return driveline.run(scenario, build_dir, demo_dir)
    path = fmu_path(build_dir, scenario["fmu"])
    name = scenario["name"]
    if not os.path.isfile(path):
        print(f"{name}: skipped, {path} not found (build target {scenario['fmu']}_fmu)")
        return True
    t0 = time.monotonic()
    result = scenarios._run(scenario, path, step_finished=progress_reporter(scenario))
    csv_path = os.path.join(demo_dir, name + ".csv")
    png_path = os.path.join(demo_dir, name + ".png")
    write_result_csv(result, csv_path)
    scenarios.plot(scenario, result, png_path)
    print(f"{name}: {len(result)} points to t = {result['time'][-1]:g} s "
          f"-> {csv_path}, {os.path.basename(png_path)} ({time.monotonic() - t0:.1f} s)")
    ok = True
    for what, passed, detail in scenarios.check(scenario, result):
        print(f"  check {'ok' if passed else 'FAILED'}: {what} ({detail})")
        ok = ok and passed
    return ok


def record_tilsen(build_dir, demo_dir):
    """Run tilsen_step with a recording file and decode it."""
    path = fmu_path(build_dir, "Tilsen")
    if not os.path.isfile(path):
        print(f"{RECORDING_JOB}: skipped, {path} not found (build target Tilsen_fmu)")
        return True
    t0 = time.monotonic()
    bin_path = os.path.abspath(os.path.join(demo_dir, RECORDING_JOB + ".bin"))
    csv_path = os.path.join(demo_dir, RECORDING_JOB + ".csv")
    if os.path.exists(bin_path):
        os.remove(bin_path)
    frames = run_with_recording(scenarios.load_scenario("tilsen_step"), path, bin_path)
    rc = decode_recording.main([bin_path, "-o", csv_path, "--fmu", path, "-q"])
    if rc != decode_recording.EXIT_OK:
        print(f"{RECORDING_JOB}: FAILED, decoding {bin_path} gave exit status {rc}")
        return False
    rec = decode_recording.decode_file(bin_path)
    if len(rec.frames) != frames:
        print(f"{RECORDING_JOB}: FAILED, {len(rec.frames)} frames recorded, "
              f"{frames} communication points simulated")
        return False
    print(f"{RECORDING_JOB}: header {rec.n_vars:.0f}, {rec.n_params:.0f}, {len(rec.frames)} "
          f"frames -> {bin_path}, {os.path.basename(csv_path)} ({time.monotonic() - t0:.1f} s)")
    return True


def panel_ylabel(scenario, signal):
    """The axis label (quantity and unit) of the scenario's panel that plots
    the signal, on its main or its secondary axis; the bare name if none."""
    for panel in scenario.get("panels", []):
        for axis in (panel, panel.get("secondary") or {}):
            if signal in axis.get("signals", []) and axis.get("ylabel"):
                return axis["ylabel"]
    return signal


def compare_solvers(build_dir, demo_dir):
    """Run each demo of SOLVER_CASES under both solvers, overlay the chosen
    signals, and check that the solvers agree within 1 % of each signal's
    range over the evaluation window."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    runs = []
    for name, signals in SOLVER_CASES:
        scenario = scenarios.load_scenario(name)
        path = fmu_path(build_dir, scenario["fmu"])
        if not os.path.isfile(path):
            print(f"{SOLVER_JOB}: {name} skipped, {path} not found")
            continue
        results, seconds = {}, {}
        for solver, value in SOLVERS:
            t0 = time.monotonic()
            results[solver] = scenarios.simulate(scenario, path, overrides={"solver": value})
            seconds[solver] = time.monotonic() - t0
        runs.append((scenario, signals, results, seconds))
    if not runs:
        return True
    rows = sum(len(signals) for _, signals, _, _ in runs)
    fig, axes = plt.subplots(rows, 1, figsize=(10, 2.6 * rows + 0.8), squeeze=False)
    ok = True
    k = 0
    for scenario, signals, results, seconds in runs:
        t = results["cashKarp"]["time"]
        t0, t1 = scenario["evaluation_window"]
        window = (t >= t0 - 1e-12) & (t <= t1 + 1e-12)
        timing = ", ".join(f"{s} {seconds[s]:.2f} s" for s, _ in SOLVERS)
        for signal in signals:
            ax = axes[k, 0]
            k += 1
            a = results["cashKarp"][signal]
            b = results["stiff"][signal]
            ax.plot(t, a, label="cashKarp", linewidth=1.8, color="tab:blue")
            ax.plot(t, b, label="stiff", linewidth=0.9, linestyle="--", color="tab:orange")
            largest = float(np.max(np.abs(a - b)))
            ax.set_title(f"{scenario['fmu']} ({scenario['name']}): {signal}; largest difference "
                         f"{largest:.3g}; run time {timing}", fontsize=9.5)
            ax.set_xlabel("time / s")
            ax.set_ylabel(panel_ylabel(scenario, signal))
            ax.grid(True, linewidth=0.3)
            ax.legend(fontsize=8, loc="best")
            span = float(np.ptp(a[window])) or 1.0
            in_window = float(np.max(np.abs(a[window] - b[window])))
            passed = in_window <= 0.01 * span
            ok = ok and passed
            print(f"  check {'ok' if passed else 'FAILED'}: {scenario['name']} {signal}, solvers "
                  f"agree over {t0:g}..{t1:g} s ({in_window:.3g} <= 1 % of {span:.3g})")
    fig.suptitle("Both solvers on the demo scenarios (unit default tolerance)", fontsize=11)
    fig.tight_layout(rect=(0, 0, 1, 0.985))
    png = os.path.join(demo_dir, SOLVER_JOB + ".png")
    fig.savefig(png, dpi=100)
    plt.close(fig)
    print(f"{SOLVER_JOB}: {len(runs)} scenarios under {len(SOLVERS)} solvers -> {png}")
    return ok


def run_with_recording(scenario, path, bin_path):
    """Simulate a scenario with the unit's recording file set to bin_path.

    The unit opens the recording file in fmi2SetupExperiment, and FMPy
    applies start values only after that call, so the file name is set on
    an instance created beforehand and handed to the simulation. Returns the
    number of rows of the result (one per frame expected).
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
            result = scenarios._run(scenario, unzipdir, fmu_instance=fmu, model_description=md)
        finally:
            fmu.freeInstance()
    finally:
        shutil.rmtree(unzipdir, ignore_errors=True)
    return len(result)


def job_names():
    return scenarios.list_scenarios() + [RECORDING_JOB, SOLVER_JOB]


def print_list():
    rows = []
    for name in scenarios.list_scenarios():
        s = scenarios.load_scenario(name)
        unit = s["fmu"] if "fmu" in s else "+".join(s["fmus"])
        rows.append((name, unit, f"{s['stop_time']:g} s", s["title"]))
    rows.append((RECORDING_JOB, "Tilsen", "", "tilsen_step with a recording file, decoded to CSV"))
    rows.append((SOLVER_JOB, "Harlow+Bexley", "", "the Harlow and Bexley demos under both solvers"))
    widths = [max(len(r[k]) for r in rows) for k in range(3)]
    try:
        for r in rows:
            print("  ".join(f"{r[k]:{widths[k]}s}" for k in range(3)) + "  " + r[3])
        sys.stdout.flush()
    except BrokenPipeError:  # `--list | head`: the reader has what it wanted
        decode_recording.silence_closed_stdout()


def main(argv=None):
    ap = argparse.ArgumentParser(description="Run the bundled demo scenarios through FMPy.")
    ap.add_argument("build_dir", nargs="?", default="build",
                    help="build directory holding fmus/<Unit>.fmu (default: ./build)")
    ap.add_argument("--list", action="store_true", help="name the scenarios and exit")
    ap.add_argument("--only", action="append", metavar="NAME",
                    help=f"run only this scenario (repeatable; {RECORDING_JOB!r} for the "
                         "recording run)")
    args = ap.parse_args(argv)

    if MISSING is None:
        try:
            import fmpy  # noqa: F401
            import matplotlib  # noqa: F401
        except ImportError as e:
            globals()["MISSING"] = e
    if MISSING is not None:
        print(f"run_demos: {MISSING.name} is not installed for {sys.executable}; run this script "
              "with the interpreter of the environment that tools/python_env.sh prepares, e.g. "
              "build/venv/bin/python (bash tools/demo.sh creates it)", file=sys.stderr)
        return 1
    if args.list:
        print_list()
        return 0
    known = job_names()
    unknown = [n for n in (args.only or []) if n not in known]
    if unknown:
        print(f"run_demos: unknown scenario(s) {', '.join(unknown)}; known: {', '.join(known)}",
              file=sys.stderr)
        return 2

    build_dir = os.path.abspath(args.build_dir)
    if not os.path.isdir(os.path.join(build_dir, "fmus")):
        print(f"run_demos: {build_dir}/fmus does not exist; build the *_fmu targets first",
              file=sys.stderr)
        return 1
    demo_dir = os.path.join(build_dir, "demo")
    os.makedirs(demo_dir, exist_ok=True)

    ok = True
    for name in known:
        if args.only and name not in args.only:
            continue
        try:
            if name == RECORDING_JOB:
                ok = record_tilsen(build_dir, demo_dir) and ok
            elif name == SOLVER_JOB:
                ok = compare_solvers(build_dir, demo_dir) and ok
            else:
                ok = run_scenario(scenarios.load_scenario(name), build_dir, demo_dir) and ok
        except Exception as e:  # report and go on with the next scenario
            print(f"{name}: FAILED, {type(e).__name__}: {e}")
            ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
