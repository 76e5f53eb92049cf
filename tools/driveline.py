#!/usr/bin/env python3
"""Driveline test rig: Bexley's turbine drives Harlow's input shaft.

Usage:  tools/driveline.py [BUILD_DIR] [--step H] [--tolerance TOL]
                           [--variant short] [--out DIR] [--scheme direct]

Runs scenarios/driveline.json (a coupled scenario: keys "fmus",
"connections", "coupling", qualified names "Unit.variable") in a master loop
of its own through FMPy, writes driveline.csv, driveline.png and
driveline_energy.png into BUILD_DIR/demo/ (or --out) and prints the physics
checks: each unit's energy balance, the coupled balance over 0.5 s windows,
the speed coherence across the exchange and the slip of each engaged gear.

The exchange (see README, "Coupling Bexley and Harlow"): Harlow has no
direct feedthrough from its input torque to its input speed (a state), so it
steps first, over [t, t+H], with the turbine torque that Bexley reported at
the end of its last step. Bexley then steps over the same interval with
Harlow's new input speed held as its turbine speed, and the torque it
reports at t+H drives Harlow's next step. Reading Bexley's torque right
after setting the new speed, before its step (scheme "direct"), feeds the
turbine damper's torque d_t * (new speed - internal speed) across the
exchange; held over H on Harlow's shaft of inertia J that diverges unless
H < 2 J / d_t (20 us).
"""

import argparse
import copy
import math
import os
import shutil
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import scenarios  # noqa: E402

# Bexley's internal pump- and turbine-side inertias: the literal 100 = 1/J in
# its equations of motion (not a parameter of the unit).
BEXLEY_INERTIA = 0.01

HARLOW_PATHS = ("1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th", "rev")
HARLOW_GEARS = ("rev", "1st", "2nd", "3rd", "4th", "5th", "6th", "7th", "8th", "9th")
# Variables every run records, besides the inputs and the panel signals.
RECORDED = {
    "Bexley": ["turbineCoupling.phi_rel", "pumpCoupling.phi_rel", "lockupClutch.capacity",
               "pumpInertia.w", "turbineInertia.w", "turbineCoupling.w_rel",
               "pumpCoupling.w_rel", "lockupClutch.w_slip", "lockupClutch.tau",
               "converter.speedRatio", "converter.pumpTorque", "powerLoss", "pumpTorque",
               "turbineTorque"],
    "Harlow": ["inputAngle", "inputSpeed", "outputAngle", "lossTorque", "powerLoss",
               "outputTorque", "clutch_1st.characteristic"]
              + [f"clutch_{p}.capacity" for p in HARLOW_PATHS]
              + [f"clutch_{p}.torque" for p in HARLOW_PATHS[1:]]
              + [f"gear_{g}.selected" for g in HARLOW_GEARS],
}
PARAMETERS = {
    "Bexley": ["turbineCoupling.c", "turbineCoupling.d", "pumpCoupling.c", "pumpCoupling.d"],
    "Harlow": ["inputInertia"] + [f"outputInertia[{k}]" for k in range(1, 12)]
              + [f"ratio_{p}" for p in HARLOW_PATHS],
}


def load(name="driveline", variant=None):
    """The coupled scenario, with a named variant's keys applied."""
    s = scenarios.load_scenario(name)
    if variant:
        s = copy.deepcopy(s)
        s.update(s["variants"][variant])
    return s


def split(qualified):
    unit, _, name = qualified.partition(".")
    return unit, name


class Unit:
    """One FMU instance driven through FMPy's FMI 2.0 co-simulation calls."""

    def __init__(self, name, path, tolerance, start, stop):
        from fmpy import extract, read_model_description
        from fmpy.fmi2 import FMU2Slave

        self.name = name
        self.dir = extract(path)
        self.md = read_model_description(self.dir)
        self.vr = {v.name: v.valueReference for v in self.md.modelVariables}
        self.slave = FMU2Slave(guid=self.md.guid, unzipDirectory=self.dir,
                               modelIdentifier=self.md.coSimulation.modelIdentifier,
                               instanceName=name)
        self.slave.instantiate()
        self.slave.setupExperiment(tolerance=tolerance, startTime=start, stopTime=stop)

    def refs(self, names):
        return [self.vr[n] for n in names]

    def set(self, values):
        if values:
            self.slave.setReal(self.refs(list(values)), list(values.values()))

    def get(self, names):
        return self.slave.getReal(self.refs(names))

    def close(self):
        try:
            self.slave.terminate()
        finally:
            self.slave.freeInstance()
            shutil.rmtree(self.dir, ignore_errors=True)


def default_tolerance(path):
    from fmpy import read_model_description

    ex = read_model_description(path).defaultExperiment
    return float(ex.tolerance) if ex is not None and ex.tolerance else None


def simulate(scenario, build_dir, step=None, tolerance=None, stop_time=None,
             scheme="end_of_step"):
    """Run the coupled scenario; returns (structured result, parameters).

    scheme: "end_of_step" (the rig's exchange, see the module text),
    "jacobi" (both units step at once with each other's values of t, as a
    fixed-step master with parallel slaves does) or "direct" (the torque read
    right after the new speed is set; unstable above 10 us).
    Row k holds every recorded variable at t_k as the step ending there left
    it (before the inputs of the next step are set), and each input as it was
    held over that step (row 0: the values after initialization). tolerance
    None takes Harlow's default experiment tolerance.
    """
    h = step or scenario["step"]
    t0 = scenario["start_time"]
    t_end = stop_time or scenario["stop_time"]
    n = int(round((t_end - t0) / h))
    # Communication points as a master with an integer nanosecond clock
    # forms them (each step the difference of its two points), so that such
    # a master makes the same calls.
    step_ns, start_ns = int(round(h * 1e9)), int(round(t0 * 1e9))

    def clock(k):
        return (start_ns + k * step_ns) / 1e9

    paths = {u: os.path.join(build_dir, "fmus", u + ".fmu") for u in scenario["fmus"]}
    if tolerance is None:
        tolerance = scenario.get("tolerance") or default_tolerance(paths["Harlow"])
    (speed_from, speed_to), (torque_from, torque_to) = (
        (split(c["from"]), split(c["to"])) for c in scenario["connections"])
    inputs = {u: {} for u in scenario["fmus"]}
    for q, points in scenario["inputs"].items():
        u, name = split(q)
        inputs[u][name] = points
    starts = {u: {} for u in scenario["fmus"]}
    for q, v in scenario.get("start_values", {}).items():
        u, name = split(q)
        starts[u][name] = v

    def exogenous(unit, t, side):
        return {name: scenarios._value_at(pts, t, side) for name, pts in inputs[unit].items()}

    recorded = {u: list(dict.fromkeys(RECORDED[u] + list(inputs[u]))) for u in scenario["fmus"]}
    recorded["Bexley"] = list(dict.fromkeys(recorded["Bexley"] + [speed_to[1]]))
    recorded["Harlow"] = list(dict.fromkeys(recorded["Harlow"] + [torque_to[1]]))
    for panel in scenario["panels"]:
        for q in panel["signals"] + panel.get("secondary", {}).get("signals", []):
            u, name = split(q)
            if u in recorded and name not in recorded[u]:
                recorded[u].append(name)
    columns = ["time"] + [f"{u}.{name}" for u in scenario["fmus"] for name in recorded[u]]
    data = np.full((n + 1, len(columns)), np.nan)

    units = {}
    try:
        for u in scenario["fmus"]:
            units[u] = Unit(u, paths[u], tolerance, t0, t_end)
        harlow, bexley = units["Harlow"], units["Bexley"]
        params = {f"{u}.{p}": v for u in units for p, v in
                  zip(PARAMETERS[u], units[u].get(PARAMETERS[u]))}
        for u in units:
            units[u].slave.enterInitializationMode()
            units[u].set(starts[u])
        harlow.set(exogenous("Harlow", t0, "right"))
        (speed,) = harlow.get([speed_from[1]])
        bexley.set({**exogenous("Bexley", t0, "right"), speed_to[1]: speed})
        for u in units:
            units[u].slave.exitInitializationMode()
        (torque,) = bexley.get([torque_from[1]])
        harlow.set({torque_to[1]: torque})

        def record(k, t, held):
            row = [t]
            for u in scenario["fmus"]:
                values = dict(zip(recorded[u], units[u].get(recorded[u])))
                values.update(held[u])
                row += [values[name] for name in recorded[u]]
            data[k] = row

        held = {"Harlow": {**exogenous("Harlow", t0, "right"), torque_to[1]: torque},
                "Bexley": {**exogenous("Bexley", t0, "right"), speed_to[1]: speed}}
        record(0, t0, held)
        for k in range(n):
            t, t_next = clock(k), clock(k + 1)
            h = t_next - t  # the step that ends exactly on the next point
            harlow_held = {**exogenous("Harlow", t, "right"), torque_to[1]: torque}
            if scheme == "jacobi":  # both step at once with the values of t
                bexley_held = {**exogenous("Bexley", t, "right"), speed_to[1]: speed}
                harlow.set(harlow_held)
                bexley.set(bexley_held)
                harlow.slave.doStep(t, h)
                bexley.slave.doStep(t, h)
                (speed,) = harlow.get([speed_from[1]])
                (torque,) = bexley.get([torque_from[1]])
            else:
                harlow.set(harlow_held)
                harlow.slave.doStep(t, h)
                (speed,) = harlow.get([speed_from[1]])
                bexley_held = {**exogenous("Bexley", t_next, "left"), speed_to[1]: speed}
                bexley.set(bexley_held)
                if scheme == "direct":  # the torque answering the new speed at once
                    (torque,) = bexley.get([torque_from[1]])
                    bexley.slave.doStep(t, h)
                else:
                    bexley.slave.doStep(t, h)
                    (torque,) = bexley.get([torque_from[1]])
            record(k + 1, t_next, {"Harlow": harlow_held, "Bexley": bexley_held})
            if not np.isfinite(torque) or abs(torque) > 1e7:
                data = data[:k + 2]
                break
    finally:
        for u in units.values():
            u.close()
    result = np.zeros(len(data), dtype=[(c, np.float64) for c in columns])
    for j, c in enumerate(columns):
        result[c] = data[:, j]
    result["time"] = [clock(k) for k in range(len(data))]
    return result, params


# ---------------------------------------------------------------------------
# Energy, from the equations of the two units
# ---------------------------------------------------------------------------

def _trapezoid(h, p):
    """Per-step integral of a sampled power (first entry 0)."""
    out = np.zeros(len(p))
    out[1:] = 0.5 * h * (p[1:] + p[:-1])
    return out


def _steps(x):
    out = np.zeros(len(x))
    out[1:] = np.diff(x)
    return out


def energy(r, params):
    """Per-step energies (J) of each unit's balance and of the coupled rig.

    Works are taken at the ports as each unit saw them (its held inputs over
    the step); a damper's torque integral is its coupling's twist change
    (d * delta phi), exact; other torques and dissipated powers are
    integrated by the trapezoidal rule on the step-end samples.
    Returns a dict of arrays: entry k belongs to the step ending at row k.
    """
    h = r["time"][1] - r["time"][0]
    b = lambda n: r["Bexley." + n]  # noqa: E731
    g = lambda n: r["Harlow." + n]  # noqa: E731
    kt, dt = params["Bexley.turbineCoupling.c"], params["Bexley.turbineCoupling.d"]
    kp, dp = params["Bexley.pumpCoupling.c"], params["Bexley.pumpCoupling.d"]
    wp, wt = b("pumpSpeed"), b("turbineSpeed")
    phi_t, phi_p = b("turbineCoupling.phi_rel"), b("pumpCoupling.phi_rel")
    # Hydraulic turbine torque (mu times the pump torque, negated), from the
    # turbine-side torque less its spring and damper.
    hyd_t = b("turbineTorque") + kt * phi_t + dt * b("turbineCoupling.w_rel")
    e = {}
    e["pump_in"] = -wp * (kp * _trapezoid(h, phi_p) + dp * _steps(phi_p))
    e["turbine_out"] = wt * (-kt * _trapezoid(h, phi_t) - dt * _steps(phi_t)
                             + _trapezoid(h, hyd_t))
    J = BEXLEY_INERTIA
    e["bexley_stored"] = _steps(0.5 * J * (b("pumpInertia.w") ** 2 + b("turbineInertia.w") ** 2)
                                + 0.5 * kp * phi_p ** 2 + 0.5 * kt * phi_t ** 2)
    e["bexley_dampers"] = _trapezoid(h, dp * b("pumpCoupling.w_rel") ** 2
                                     + dt * b("turbineCoupling.w_rel") ** 2)
    e["lockup"] = _trapezoid(h, -b("lockupClutch.tau") * b("lockupClutch.w_slip"))
    e["converter"] = _trapezoid(h, -b("converter.pumpTorque") * b("pumpInertia.w") - hyd_t * wt)
    e["bexley_dissipated"] = e["bexley_dampers"] + e["lockup"] + e["converter"]
    e["bexley_residual"] = (e["pump_in"] - e["turbine_out"] - e["bexley_stored"]
                            - e["bexley_dissipated"])

    wi, wo = g("inputSpeed"), g("outputSpeed")
    Jin = params["Harlow.inputInertia"]
    Jout = sum(params[f"Harlow.outputInertia[{k}]"] for k in range(1, 12))
    e["input_in"] = g("inputTorque") * _steps(g("inputAngle"))
    # Output work: the clutch paths' torques integrated and multiplied by
    # their ratios and the held output speed, less what accelerates the
    # output-side inertias (exactly d(J_out w_out^2 / 2); the unit's
    # outputTorque forms that term from an estimate of the acceleration
    # that, with held inputs, also carries the input shaft's). Each change
    # of the held output speed jolts the input shaft through a locked clutch
    # within microseconds, which the samples miss; the shaft's momentum
    # balance J_in dw = (T_in + T_loss - sum T_k) dt gives the clutches'
    # whole impulse, and the part the samples miss goes to the clutches in
    # their linear zone.
    clutch = np.zeros(len(r))
    paths = np.zeros(len(r))
    sampled = np.zeros(len(r))
    weight = np.zeros(len(r))
    weighted_ratio = np.zeros(len(r))
    for p in HARLOW_PATHS:
        torque = (g("clutch_1st.capacity") * g("clutch_1st.characteristic") if p == "1st"
                  else g(f"clutch_{p}.torque"))
        ratio = params[f"Harlow.ratio_{p}"]
        slip = ratio * wo - wi
        clutch += -torque * slip
        paths += ratio * _trapezoid(h, torque)
        sampled += _trapezoid(h, torque)
        locked = g(f"clutch_{p}.capacity") * (np.abs(slip) < 0.2)
        weight += locked
        weighted_ratio += locked * ratio
    missed = g("inputTorque") * h + _trapezoid(h, g("lossTorque")) - Jin * _steps(wi) - sampled
    missed[0] = 0.0
    locked_ratio = np.where(weight > 0, weighted_ratio / np.where(weight > 0, weight, 1.0), 0.0)
    e["output_out"] = wo * (paths + locked_ratio * missed) - _steps(0.5 * Jout * wo ** 2)
    e["harlow_stored"] = _steps(0.5 * Jin * wi ** 2 + 0.5 * Jout * wo ** 2)
    e["clutches"] = _trapezoid(h, clutch)
    e["loss_torque"] = _trapezoid(h, -g("lossTorque") * wi)
    e["harlow_dissipated"] = e["clutches"] + e["loss_torque"]
    e["harlow_residual"] = (e["input_in"] - e["output_out"] - e["harlow_stored"]
                            - e["harlow_dissipated"])

    e["interface"] = e["turbine_out"] - e["input_in"]
    e["residual"] = (e["pump_in"] - e["output_out"] - e["bexley_stored"] - e["harlow_stored"]
                     - e["bexley_dissipated"] - e["harlow_dissipated"])
    return e


def windows(r, e, width):
    """[(t0, t1, {key: window sum})] over consecutive windows of `width` s."""
    t = r["time"]
    out = []
    start = t[0]
    while start + width <= t[-1] + 1e-9:
        inside = (t > start + 1e-9) & (t <= start + width + 1e-9)
        out.append((start, start + width, {k: float(np.sum(v[inside])) for k, v in e.items()}))
        start += width
    return out


def _rig_signals(r, params):
    """The derived signals of function "rig": each unit's dissipated power
    (kW, from the equations) and the overall efficiency."""
    e = energy(r, params)
    h = r["time"][1] - r["time"][0]
    out = {"converterLoss": e["bexley_dissipated"] / h / 1000.0,
           "gearSetLoss": e["harlow_dissipated"] / h / 1000.0}
    out["converterLoss"][0] = out["gearSetLoss"][0] = np.nan
    p_in = -r["Bexley.pumpSpeed"] * r["Bexley.pumpTorque"]
    p_out = r["Harlow.outputSpeed"] * r["Harlow.outputTorque"]
    out["efficiency"] = np.where(p_in > 1000.0, p_out / np.where(p_in > 1000.0, p_in, 1.0),
                                 np.nan)
    return out


def derived_columns(scenario, r, params):
    """r with the scenario's derived signals appended: those of the scenario
    functions, and those of function "rig" computed here."""
    return scenarios.with_derived(scenario, r, computed={"rig": _rig_signals(r, params)})


# ---------------------------------------------------------------------------
# Checks
# ---------------------------------------------------------------------------

def exchange_bounds(params):
    """The exchange's stability figures from the coupling parameters the
    units publish (Bexley's turbineCoupling.d, Harlow's inputInertia) and
    Bexley's turbine-side inertia:

    direct_step  the largest step of the direct exchange (torque read right
                 after the new speed is set): 2 / (d_t (1/J_in + 1/J_t));
    damper_gain  the largest factor by which the end-of-step exchange passes
                 a speed change on through the damper's unrelaxed remainder,
                 max over H of (H d_t / J_in) exp(-H d_t / J_t) =
                 (J_t / J_in) / e, below 1 for every step.
    """
    d = params["Bexley.turbineCoupling.d"]
    j_in, j_t = params["Harlow.inputInertia"], BEXLEY_INERTIA
    return {"direct_step": 2.0 / (d * (1.0 / j_in + 1.0 / j_t)),
            "damper_gain": (j_t / j_in) / math.e}


def checks(scenario, r, params):
    """Figures of the physics checks (dict)."""
    e = energy(r, params)
    c = scenario["checks"]
    out = {}
    for key, ref in (("bexley_residual", "pump_in"), ("harlow_residual", "input_in")):
        out[key] = float(np.sum(np.abs(e[key])) / np.sum(e[ref]))
    worst = 0.0
    for _, _, w in windows(r, e, c["energy_window"]):
        worst = max(worst, abs(w["residual"]) / w["pump_in"])
    out["window_residual"] = worst
    out["interface_share"] = float(max(abs(w["interface"]) / w["pump_in"]
                                       for _, _, w in windows(r, e, c["energy_window"])))
    out["speed_coherence"] = float(np.max(np.abs(r["Bexley.turbineSpeed"][1:]
                                                 - r["Harlow.inputSpeed"][1:])))
    slips = {}
    t = r["time"]
    for gear, a, b in c["engaged"]:
        ratio = params["Harlow.ratio_" + HARLOW_PATHS[gear - 1]]
        inside = (t >= a) & (t <= b)
        if np.any(inside):
            slip = r["Harlow.inputSpeed"][inside] - ratio * r["Harlow.outputSpeed"][inside]
            slips[gear] = float(np.max(np.abs(slip)))
    out["slip"] = slips
    return out


def window_means(r, width, names):
    t = r["time"]
    out = {}
    start = t[0]
    while start + width <= t[-1] + 1e-9:
        inside = (t > start + 1e-9) & (t <= start + width + 1e-9)
        out[start] = {n: float(np.mean(r[n][inside])) for n in names}
        start += width
    return out


# ---------------------------------------------------------------------------
# Plots
# ---------------------------------------------------------------------------

def plot_energy(scenario, r, params, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    e = energy(r, params)
    width = scenario["checks"]["energy_window"]
    ws = windows(r, e, width)
    mid = [0.5 * (a + b) for a, b, _ in ws]
    fig, axes = plt.subplots(2, 1, sharex=True, figsize=(10, 6.5))
    ax = axes[0]
    keys = [("pump_in", "work in at the pump"), ("output_out", "work out at the output shaft"),
            ("converter", "converter"), ("lockup", "lock-up clutch"),
            ("clutches", "gear-set clutches"), ("loss_torque", "gear-set loss torque"),
            ("bexley_dampers", "converter dampers")]
    for k, label in keys:
        ax.plot(mid, [w[k] / 1000.0 for _, _, w in ws], marker="o", markersize=3, label=label)
    ax.plot(mid, [(w["bexley_stored"] + w["harlow_stored"]) / 1000.0 for _, _, w in ws],
            marker="o", markersize=3, label="change of stored energy")
    ax.set_ylabel(f"energy per {width:g} s / kJ")
    ax.set_title("Energy over each window, from the equations of both units", fontsize=9.5)
    ax.legend(fontsize=8, ncol=2)
    ax.grid(True, linewidth=0.3)
    ax = axes[1]
    for k, label in (("residual", "coupled rig"), ("bexley_residual", "Bexley alone"),
                     ("harlow_residual", "Harlow alone"),
                     ("interface", "exchange: turbine work out - input work in")):
        ax.plot(mid, [100.0 * w[k] / w["pump_in"] for _, _, w in ws], marker="o", markersize=3,
                label=label)
    band = 100.0 * scenario["checks"]["energy_band"].get(repr(float(r["time"][1] - r["time"][0])),
                                                         0.01)
    for s in (-1, 1):
        ax.axhline(s * band, color="k", linewidth=0.6, linestyle="--")
    ax.set_ylabel("residual / % of the pump work")
    ax.set_xlabel("time / s (window centres)")
    ax.set_title("Balance residual: work in - work out - change of stored energy - dissipated",
                 fontsize=9.5)
    ax.legend(fontsize=8)
    ax.grid(True, linewidth=0.3)
    h = r["time"][1] - r["time"][0]
    fig.suptitle(f"{scenario['title']}\nenergy balance, communication step {h * 1000:g} ms",
                 fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)



def run(scenario, build_dir, out, step=None, tolerance=None, scheme="end_of_step"):
    """Simulate, write the table and the plots into out, print the checks.
    Returns False when the exchange diverged; a missing FMU skips the run."""
    missing = [u for u in scenario["fmus"]
               if not os.path.isfile(os.path.join(build_dir, "fmus", u + ".fmu"))]
    if missing:
        print(f"{scenario['name']}: skipped, {', '.join(missing)} not built (targets "
              + ", ".join(u + "_fmu" for u in missing) + ")")
        return True
    os.makedirs(out, exist_ok=True)
    r, params = simulate(scenario, build_dir, step=step, tolerance=tolerance, scheme=scheme)
    name = scenario["name"]
    if r["time"][-1] < scenario["stop_time"] - 1e-9:
        print(f"{name}: FAILED, the exchange diverged at t = {r['time'][-1]:g} s")
        return False
    full = derived_columns(scenario, r, params)
    scenarios.write_csv(full, os.path.join(out, name + ".csv"))
    scenarios.plot(scenario, full, os.path.join(out, name + ".png"))
    plot_energy(scenario, r, params, os.path.join(out, name + "_energy.png"))
    c = checks(scenario, r, params)
    print(f"{name}: {len(r)} points to t = {r['time'][-1]:g} s, step {r['time'][1]:g} s "
          f"-> {os.path.join(out, name)}.png, {name}_energy.png, {name}.csv")
    print(f"  Bexley's own balance: residual {c['bexley_residual']:.2e} of its pump work")
    print(f"  Harlow's own balance: residual {c['harlow_residual']:.2e} of its input work")
    print(f"  coupled balance: largest {scenario['checks']['energy_window']:g} s window "
          f"residual {100 * c['window_residual']:.3f} % of the pump work "
          f"(exchange share {100 * c['interface_share']:.3f} %)")
    b = exchange_bounds(params)
    print(f"  exchange: turbineCoupling.d = {params['Bexley.turbineCoupling.d']:g} N.m.s/rad, "
          f"inputInertia = {params['Harlow.inputInertia']:g} kg.m2: the direct exchange would "
          f"need H < {b['direct_step'] * 1e6:.3g} us; the end-of-step exchange passes speed "
          f"changes on by at most {b['damper_gain']:.2f} at any H")
    print(f"  turbine speed - input speed: at most {c['speed_coherence']:.3g} rad/s")
    print("  slip in the engaged gears: " + ", ".join(
        f"{g}: {v:.3f} rad/s" for g, v in c["slip"].items()))
    return True


def main(argv=None):
    ap = argparse.ArgumentParser(description="Run the Bexley-Harlow driveline test rig.")
    ap.add_argument("build_dir", nargs="?", default="build")
    ap.add_argument("--step", type=float, help="communication step in s (default: scenario's)")
    ap.add_argument("--tolerance", type=float, help="unit tolerance (default: the units' own)")
    ap.add_argument("--variant", help="a variant of the scenario, e.g. short")
    ap.add_argument("--scheme", default="end_of_step", choices=("end_of_step", "jacobi", "direct"))
    ap.add_argument("--out", help="output directory (default: BUILD_DIR/demo)")
    args = ap.parse_args(argv)
    build_dir = os.path.abspath(args.build_dir)
    out = args.out or os.path.join(build_dir, "demo")
    ok = run(load(variant=args.variant), build_dir, out, step=args.step,
             tolerance=args.tolerance, scheme=args.scheme)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
