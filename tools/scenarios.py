"""Demo and study scenarios of the three units, stored as data.

A scenario is one JSON file in scenarios/ at the top of the repository; its
name is the file name without ".json". Adding a scenario needs no code. Keys:

  fmu                "Harlow", "Bexley" or "Tilsen"
  title, description text for the plot title and for --list
  start_time, stop_time, step
                     simulated interval and communication step, in s
  tolerance          optional relative tolerance handed to the unit
  start_values       {variable name: value} set before initialization
  consistent_starts  optional {variable name: input name}: start values taken
                     from an input's value at the start time (after any
                     override, so a sweep that holds the input also moves the
                     start), e.g. an internal inertia that must start at its
                     imposed speed; a start value given as an override wins
  inputs             {input name: [[t, v], ...]}: piecewise linear in t, held
                     outside the points; a time listed twice is a step (value
                     before, value after)
  evaluation_window  [t0, t1]: the interval the summary figures cover
  panels             [{title, ylabel, signals: [name, ...]}]: one plot panel
                     each, signals are variable or derived names; optional:
                     "secondary": {ylabel, signals} draws further signals
                     against a right-hand axis with its own scale, "styles":
                     {name: matplotlib line style}, "yscale": "symlog" with
                     "linthresh" (linear within +-linthresh), "ylim": [lo, hi]
  derived            optional {name: {function, args, label}}: signals
                     computed from the result (see DERIVED below); an empty
                     label keeps a signal out of the legend, a name ending in
                     "_exact" is drawn dashed in black (an analytic solution)
  checks             optional [{what, signal, expected, window, rtol, atol}]:
                     physical facts the run must show; `expected` is a signal
                     name (often a derived one) or a number, compared sample
                     by sample within window [t0, t1] (see check())

The FMPy result of simulate() holds the time, every input, every variable a
panel or a derived signal names, and the derived signals as further columns.
"""

import json
import math
import os

import numpy as np

REPO = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SCENARIO_DIR = os.path.join(REPO, "scenarios")


# ---------------------------------------------------------------------------
# Loading
# ---------------------------------------------------------------------------

def list_scenarios():
    """Names of the scenarios in scenarios/, sorted."""
    if not os.path.isdir(SCENARIO_DIR):
        return []
    return sorted(f[:-5] for f in os.listdir(SCENARIO_DIR) if f.endswith(".json"))


REQUIRED = ("fmu", "title", "start_time", "stop_time", "step", "inputs", "evaluation_window",
            "panels")


def load_scenario(name):
    """The scenario `name` as a dict (with its name under "name").

    An unknown name raises KeyError whose text lists the known names; a file
    that lacks a required key or whose inputs are not time tables raises
    ValueError.
    """
    known = list_scenarios()
    if name not in known:
        raise KeyError(f"unknown scenario {name!r}; known scenarios: {', '.join(known)}")
    path = os.path.join(SCENARIO_DIR, name + ".json")
    with open(path, encoding="utf-8") as f:
        scenario = json.load(f)
    # A coupled scenario names its units under "fmus" (and qualifies every
    # variable as "Unit.name"); tools/driveline.py runs it.
    required = REQUIRED if "fmus" not in scenario else \
        tuple(k for k in REQUIRED if k != "fmu") + ("connections", "coupling")
    missing = [k for k in required if k not in scenario]
    if missing:
        raise ValueError(f"{path}: missing key(s) {', '.join(missing)}")
    for signal, points in scenario["inputs"].items():
        times = [p[0] for p in points]
        if not points or any(len(p) != 2 for p in points) or any(
                b < a for a, b in zip(times, times[1:])):
            raise ValueError(f"{path}: input {signal!r} must be [[t, v], ...] with "
                             "non-decreasing t")
    scenario.setdefault("description", "")
    scenario.setdefault("start_values", {})
    scenario.setdefault("derived", {})
    scenario["name"] = name
    return scenario


# ---------------------------------------------------------------------------
# Input tables
# ---------------------------------------------------------------------------

def _value_at(points, t, side):
    """Value of a point list at t; at a step, 'left' is the value before it."""
    at = [v for (tt, v) in points if tt == t]
    if at:
        return at[0] if side == "left" else at[-1]
    if t <= points[0][0]:
        return points[0][1]
    if t >= points[-1][0]:
        return points[-1][1]
    for (t0, v0), (t1, v1) in zip(points, points[1:]):
        if t0 < t < t1:
            return v0 + (v1 - v0) * (t - t0) / (t1 - t0)
    raise ValueError(f"time {t} not covered by {points}")


def input_table(inputs):
    """Structured array in FMPy's input convention from {name: [[t, v], ...]}.

    Step times appear twice in the 'time' column (value before, value after).
    """
    times = sorted({t for pts in inputs.values() for (t, _) in pts})
    steps = {a for pts in inputs.values() for (a, _), (b, _) in zip(pts, pts[1:]) if a == b}
    rows = []
    for t in times:
        for side in (("left", "right") if t in steps else ("right",)):
            rows.append((t,) + tuple(_value_at(pts, t, side) for pts in inputs.values()))
    dtype = [("time", np.float64)] + [(name, np.float64) for name in inputs]
    return np.array(rows, dtype=dtype)


# ---------------------------------------------------------------------------
# Derived signals
# ---------------------------------------------------------------------------

def _difference(r, a, b):
    return r[a] - r[b]


def _ratio(r, numerator, denominator, floor=1e-9):
    d = r[denominator]
    return np.where(np.abs(d) > floor, r[numerator] / np.where(np.abs(d) > floor, d, 1.0), np.nan)


def _weighted_sum(r, weights, offset=0.0):
    return offset + sum(w * r[name] for name, w in weights.items())


def _scale(r, signal, factor):
    return factor * r[signal]


def _nearest_level(r, numerator, denominator, levels, tolerance, floor=1e-9):
    """Label of the level nearest to numerator/denominator, NaN where no level
    is within the relative tolerance or the denominator is below the floor.

    levels: {label: value} (labels are numbers written as text, e.g. gear
    numbers keyed by their ratios).
    """
    q = _ratio(r, numerator, denominator, floor)
    out = np.full(q.shape, np.nan)
    for label, value in levels.items():
        hit = np.abs(q - value) <= tolerance * abs(value)
        out[hit] = float(label)
    return out


def _first_order_lag(r, input, time_constant, initial=0.0, factor=None):
    """Exact response of ds/dt = (u - s) / T for u held over each
    communication step (a recorded input at t_k is the value that was held
    during the step ending at t_k), optionally times a factor signal."""
    t = r["time"]
    u = r[input]
    s = np.empty(len(t))
    s[0] = initial
    for k in range(1, len(t)):
        s[k] = u[k] + (s[k - 1] - u[k]) * math.exp(-(t[k] - t[k - 1]) / time_constant)
    return s * r[factor] if factor else s


def _port_power(r):
    """Bexley's net port power |w_t T_t + w_p T_p| from its inputs and outputs."""
    return np.abs(r["turbineSpeed"] * r["turbineTorque"] + r["pumpSpeed"] * r["pumpTorque"])


DERIVED = {
    "difference": _difference,          # a - b
    "ratio": _ratio,                    # numerator / denominator
    "weighted_sum": _weighted_sum,      # offset + sum of weight * signal
    "scale": _scale,                    # factor * signal
    "nearest_level": _nearest_level,    # e.g. engaged gear from a speed ratio
    "first_order_lag": _first_order_lag,
    "port_power": _port_power,          # Bexley: |turbineSpeed turbineTorque + pumpSpeed pumpTorque|
}


def _derived_sources(entry):
    """Signal names a derived signal reads."""
    args = entry.get("args", {})
    names = []
    for key in ("a", "b", "numerator", "denominator", "signal", "input", "factor"):
        if isinstance(args.get(key), str):
            names.append(args[key])
    names += list(args.get("weights", {}))
    if entry["function"] == "port_power":
        names += ["turbineSpeed", "turbineTorque", "pumpSpeed", "pumpTorque"]
    return names


def _add_columns(result, columns):
    dtype = result.dtype.descr + [(name, np.float64) for name in columns]
    out = np.empty(result.shape, dtype=dtype)
    for name in result.dtype.names:
        out[name] = result[name]
    for name, values in columns.items():
        out[name] = values
    return out


# ---------------------------------------------------------------------------
# Simulation
# ---------------------------------------------------------------------------

def recorded_names(scenario):
    """Variables to record: panel signals and derived-signal sources that are
    not derived themselves, plus every input."""
    derived = scenario.get("derived", {})
    names = []
    for panel in scenario["panels"]:
        names += panel["signals"]
        names += panel.get("secondary", {}).get("signals", [])
    for entry in derived.values():
        names += _derived_sources(entry)
    names += [c["signal"] for c in sample_checks(scenario)]
    names += [c["expected"] for c in sample_checks(scenario) if isinstance(c["expected"], str)]
    names += list(scenario["inputs"])
    return [n for n in dict.fromkeys(names) if n not in derived]


def _run(scenario, fmu_path, overrides=None, tolerance=None, fmu_instance=None,
         model_description=None, step_finished=None):
    from fmpy import simulate_fmu

    inputs = dict(scenario["inputs"])
    starts = dict(scenario.get("start_values", {}))
    for name, value in (overrides or {}).items():
        if isinstance(value, (list, tuple)):  # a time table replaces an input
            inputs[name] = value
        else:  # a number replaces a start value, or holds an input constant
            inputs.pop(name, None)
            starts[name] = value
    for name, source in scenario.get("consistent_starts", {}).items():
        if name in (overrides or {}):
            continue
        if source in inputs:
            starts[name] = _value_at(inputs[source], scenario["start_time"], "right")
        elif source in starts:
            starts[name] = starts[source]
    if tolerance is None:
        tolerance = scenario.get("tolerance")
    result = simulate_fmu(fmu_path, start_time=scenario["start_time"],
                          stop_time=scenario["stop_time"], output_interval=scenario["step"],
                          input=input_table(inputs) if inputs else None,
                          output=recorded_names(scenario), start_values=starts,
                          relative_tolerance=tolerance, fmi_type="CoSimulation",
                          fmu_instance=fmu_instance, model_description=model_description,
                          step_finished=step_finished)
    return with_derived(scenario, result)


def with_derived(scenario, result, computed=None):
    """result with the scenario's derived signals appended, in their order.

    computed: {function: {name: values}} for derived signals whose function a
    caller evaluates itself (the driveline rig's "rig"); every other one is
    evaluated here from DERIVED, over the recorded and the earlier derived
    signals."""
    columns = {}
    for name, entry in scenario.get("derived", {}).items():
        if computed is not None and entry["function"] in computed:
            columns[name] = computed[entry["function"]][name]
            continue
        view = {n: result[n] for n in result.dtype.names}
        view.update(columns)
        columns[name] = DERIVED[entry["function"]](view, **entry.get("args", {}))
    return _add_columns(result, columns) if columns else result


def simulate(scenario, fmu_path, overrides=None, tolerance=None):
    """Run a scenario through FMPy as a co-simulation.

    overrides: {name: value} replaces start values (a number given for an
    input holds it constant instead of its time table) or {name: [[t, v],
    ...]} replaces an input table. tolerance overrides the scenario's.
    Returns FMPy's structured result with the derived signals appended.
    """
    return _run(scenario, fmu_path, overrides, tolerance)


def write_csv(result, path):
    """A result as CSV: a header of the column names, then one row per
    sample with every value in its shortest exact decimal form."""
    import csv

    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(result.dtype.names)
        for row in result:
            w.writerow([repr(float(v)) for v in row])


def summarize(scenario, result):
    """{"<signal>.mean"|".final"|".min"|".max": value} over the evaluation
    window, for every recorded or derived signal except the inputs."""
    t0, t1 = scenario["evaluation_window"]
    t = result["time"]
    inside = (t >= t0 - 1e-12) & (t <= t1 + 1e-12)
    out = {}
    for name in result.dtype.names:
        if name == "time" or name in scenario["inputs"]:
            continue
        v = result[name][inside]
        v = v[np.isfinite(v)]
        if len(v) == 0:
            continue
        out[name + ".mean"] = float(np.mean(v))
        out[name + ".final"] = float(v[-1])
        out[name + ".min"] = float(np.min(v))
        out[name + ".max"] = float(np.max(v))
    return out


def sample_checks(scenario):
    """The scenario's list of sample-by-sample checks (a coupled scenario's
    "checks" are the driveline master's own figures, not such a list)."""
    checks = scenario.get("checks", [])
    return checks if isinstance(checks, list) else []


def check(scenario, result):
    """Evaluate the scenario's checks: [(what, passed, detail)]."""
    out = []
    t = result["time"]
    for c in sample_checks(scenario):
        t0, t1 = c.get("window", [scenario["start_time"], scenario["stop_time"]])
        inside = (t >= t0 - 1e-12) & (t <= t1 + 1e-12)
        actual = result[c["signal"]][inside]
        expected = c["expected"]
        expected = result[expected][inside] if isinstance(expected, str) else np.full(
            actual.shape, float(expected))
        rtol, atol = c.get("rtol", 0.0), c.get("atol", 0.0)
        error = np.abs(actual - expected)
        allowed = atol + rtol * np.abs(expected)
        passed = bool(len(actual) > 0 and np.all(error <= allowed))
        worst = int(np.argmax(error - allowed)) if len(actual) else 0
        detail = (f"{int(np.sum(inside))} samples in [{t0:g}, {t1:g}] s, largest deviation "
                  f"{float(np.max(error)) if len(actual) else float('nan'):.3g}")
        if not passed and len(actual):
            detail += (f"; at t = {float(t[inside][worst]):g} s {c['signal']} = "
                       f"{float(actual[worst]):.6g}, expected {float(expected[worst]):.6g}")
        out.append((c["what"], passed, detail))
    return out


# ---------------------------------------------------------------------------
# Plotting
# ---------------------------------------------------------------------------

def _label(scenario, name):
    entry = scenario.get("derived", {}).get(name)
    if entry is None:
        return name
    return entry.get("label", name) or "_nolegend_"


def plot(scenario, result, path):
    """One panel per entry of scenario["panels"], time on the shared x-axis.

    Inputs are drawn as held over the step that ends at each sample; a
    derived signal whose name ends in "_exact" is drawn dashed in black.
    """
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    t = result["time"]
    panels = scenario["panels"]
    fig, axes = plt.subplots(len(panels), 1, sharex=True,
                             figsize=(10, 2.5 * len(panels) + 0.8), squeeze=False)

    def draw(ax, names, styles, default_style):
        lines = []
        for name in names:
            held = name in scenario["inputs"]
            kwargs = {"drawstyle": "steps-pre" if held else "default", "linewidth": 1.2,
                      "linestyle": styles.get(name, default_style)}
            if name.endswith("_exact"):
                kwargs.update(color="k", linestyle="--", linewidth=0.9)
            lines += ax.plot(t, result[name], label=_label(scenario, name), **kwargs)
        return lines

    for ax, panel in zip(axes[:, 0], panels):
        styles = panel.get("styles", {})
        lines = draw(ax, panel["signals"], styles, "-")
        ax.set_ylabel(panel["ylabel"])
        if panel.get("yscale") == "symlog":
            ax.set_yscale("symlog", linthresh=panel.get("linthresh", 1.0))
        if "ylim" in panel:
            ax.set_ylim(*panel["ylim"])
        secondary = panel.get("secondary")
        if secondary:
            ax2 = ax.twinx()
            ax2._get_lines = ax._get_lines  # continue the colour cycle
            lines += draw(ax2, secondary["signals"], styles, ":")
            ax2.set_ylabel(secondary["ylabel"])
        ax.set_title(panel["title"], fontsize=9.5)
        ax.grid(True, linewidth=0.3)
        shown = [ln for ln in lines if not ln.get_label().startswith("_")]
        ax.legend(shown, [ln.get_label() for ln in shown], fontsize=8, loc="best")
    axes[-1, 0].set_xlabel("time / s")
    fig.suptitle(scenario["title"], fontsize=11)
    fig.tight_layout(rect=(0, 0, 1, 0.985))
    fig.savefig(path, dpi=100)
    plt.close(fig)
