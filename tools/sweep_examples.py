#!/usr/bin/env python3
"""The bundled example sweeps, checked against what the models must give.

Usage:  python3 tools/sweep_examples.py [BUILD_DIR] [--workers N] [--scheduler ADDRESS]

Runs, through tools/sweep.py, into BUILD_DIR/sweep/<scenario>/ (default
BUILD_DIR ./build):

  harlow_first_gear      capacityCommand_1st x inputTorque in an engaged 1st
                         gear. A clutch that holds carries the input torque
                         and the loss torque: outputTorque = r_1 (inputTorque
                         + lossTorque), within the losses of r_1 inputTorque;
                         one that slips transmits its capacity: outputTorque
                         = r_1 capacity. powerLoss is input power less output
                         power.
  bexley_open_converter  pumpSpeed x turbineSpeed with the lock-up clutch
                         open: the converter's characteristic. pumpTorque =
                         -(30/pi)^2 K(nu) w_p^2 and turbineTorque = -mu(nu)
                         pumpTorque with nu = w_t / w_p and K, mu the unit's
                         tables (read from its table source).

Each gets the sweep's files (runs.csv, runs.parquet, series/, summary.png)
and check.png, the figures against the expected values. Prints the largest
deviations; exits with status 1 when one exceeds its bound.
"""

import argparse
import math
import os
import re
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, ".."))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import sweep  # noqa: E402  (sibling module)

HARLOW_RATIO_1ST = 5.354          # parameter ratio_1st
HARLOW_OUTPUT_SPEED = 20.0        # rad/s, held by the scenario
RPM_PER_RAD_S = 30.0 / math.pi
BEXLEY_TABLES = os.path.join(REPO, "models", "bexley", "bexley_tables.cpp")

EXAMPLES = {
    "harlow_first_gear": [("capacityCommand_1st", "100:400:7"), ("inputTorque", "50:300:6")],
    "bexley_open_converter": [("pumpSpeed", "50:250:5"), ("turbineSpeed", "0:300:13")],
}


# ---------------------------------------------------------------------------
# Expected values
# ---------------------------------------------------------------------------

def harlow_expected(df):
    """Per run: whether the 1st clutch holds, the expected output torque and
    the power balance, from the run's own inputs and loss torque."""
    r1 = HARLOW_RATIO_1ST
    cap = df["capacityCommand_1st"].to_numpy()
    torque = df["inputTorque"].to_numpy()
    loss = df["lossTorque.mean"].to_numpy()
    carried = torque + loss                     # what a holding clutch must carry
    holds = carried < cap
    expected = np.where(holds, r1 * carried, r1 * cap)
    power = df["inputSpeed.mean"].to_numpy() * torque - HARLOW_OUTPUT_SPEED * \
        df["outputTorque.mean"].to_numpy()
    return holds, expected, power


def check_harlow(df):
    """[(what, deviation, bound)] for the Harlow example."""
    ok = df["status"] == "ok"
    d = df[ok]
    holds, expected, power = harlow_expected(d)
    out = d["outputTorque.mean"].to_numpy()
    r1_t = HARLOW_RATIO_1ST * d["inputTorque"].to_numpy()
    speed = d["inputSpeed.mean"].to_numpy()
    # The characteristic is -5 u within 0.2 rad/s: a holding clutch slips by
    # carried / (5 capacity), the input shaft running ahead of its path.
    carried = d["inputTorque"].to_numpy() + d["lossTorque.mean"].to_numpy()
    slip_speed = HARLOW_RATIO_1ST * HARLOW_OUTPUT_SPEED + carried / (
        5.0 * d["capacityCommand_1st"].to_numpy())
    checks = [
        ("runs that failed", float((~ok).sum()), 0.0),
        ("outputTorque vs r_1 (inputTorque + lossTorque), holding, relative",
         float(np.max(np.abs(out - expected)[holds] / r1_t[holds], initial=0.0)), 1e-3),
        ("outputTorque vs r_1 capacity, slipping, relative",
         float(np.max(np.abs(out - expected)[~holds] / expected[~holds], initial=0.0)), 1e-3),
        ("outputTorque vs r_1 inputTorque, holding, relative (the losses)",
         float(np.max(np.abs(out - r1_t)[holds] / r1_t[holds], initial=0.0)), 0.1),
        ("inputSpeed vs r_1 outputSpeed + the slip that carries the torque, holding, rad/s",
         float(np.max(np.abs(speed - slip_speed)[holds], initial=0.0)), 1e-3),
        ("powerLoss vs input power - output power, relative",
         float(np.max(np.abs(d["powerLoss.mean"].to_numpy() - power) / np.abs(power))), 1e-3),
    ]
    return checks


def read_table_source(path, name):
    """(abscissa, values) of a 2-column table array in a C++ table source."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"\b" + re.escape(name) + r"\[\d+\]\s*=\s*\{(.*?)\};", text, re.S)
    if not m:
        raise KeyError(f"{path}: no table {name}")
    body = re.sub(r"//[^\n]*", "", m.group(1))
    v = np.array([float(x) for x in body.replace("\n", " ").split(",") if x.strip()])
    return v[0::2], v[1::2]


def bexley_tables():
    """K (N.m per (rev/min)^2) and mu over the speed ratio, as the unit holds them."""
    return (read_table_source(BEXLEY_TABLES, "kTable1"),
            read_table_source(BEXLEY_TABLES, "kTable2"))


def interp(table, x):
    """Linear interpolation; every end interval of the unit's tables is
    flat, so holding the end values is its linear extrapolation."""
    return np.interp(x, table[0], table[1])


def bexley_expected(df, tables=None):
    (k_table, mu_table) = tables or bexley_tables()
    wp = df["pumpSpeed"].to_numpy()
    wt = df["turbineSpeed"].to_numpy()
    nu = wt / np.where(wp > 0.001, wp, 0.001)
    k = interp(k_table, nu)
    mu = interp(mu_table, nu)
    pump = -RPM_PER_RAD_S ** 2 * k * wp ** 2
    turbine = -mu * pump
    return nu, k, mu, pump, turbine


def check_bexley(df):
    ok = df["status"] == "ok"
    d = df[ok]
    _, _, _, pump, turbine = bexley_expected(d)
    scale = np.max(np.abs(pump))
    wp = d["pumpSpeed"].to_numpy()
    wt = d["turbineSpeed"].to_numpy()
    net = -(wt * d["turbineTorque.mean"].to_numpy() + wp * d["pumpTorque.mean"].to_numpy())
    return [
        ("runs that failed", float((~ok).sum()), 0.0),
        ("pumpTorque vs -(30/pi)^2 K(nu) w_p^2, relative to the largest",
         float(np.max(np.abs(d["pumpTorque.mean"].to_numpy() - pump)) / scale), 1e-5),
        ("turbineTorque vs -mu(nu) pumpTorque, relative to the largest",
         float(np.max(np.abs(d["turbineTorque.mean"].to_numpy() - turbine)) / scale), 1e-5),
        ("powerLoss vs |net port power|, relative to the largest",
         float(np.max(np.abs(d["powerLoss.mean"].to_numpy() - np.abs(net)))
               / np.max(np.abs(net))), 1e-5),
    ]


# ---------------------------------------------------------------------------
# Plots
# ---------------------------------------------------------------------------

def _plt():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def finish(plt, fig, axes, title, path):
    for ax in np.ravel(axes):
        ax.grid(True, linewidth=0.3)
        ax.legend(fontsize=7.5, loc="best")
    fig.suptitle(title, fontsize=11)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def plot_harlow(df, path):
    plt = _plt()
    d = df[df["status"] == "ok"]
    holds, expected, power = harlow_expected(d)
    fig, axes = plt.subplots(1, 2, figsize=(13, 5))
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    caps = np.linspace(d["capacityCommand_1st"].min(), d["capacityCommand_1st"].max(), 200)
    for i, (torque, g) in enumerate(d.groupby("inputTorque", sort=True)):
        c = colors[i % len(colors)]
        g = g.sort_values("capacityCommand_1st")
        ax = axes[0]
        ax.plot(g["capacityCommand_1st"], g["outputTorque.mean"], "o", color=c, markersize=5,
                label=f"inputTorque = {torque:g} N·m")
        ax.plot(caps, HARLOW_RATIO_1ST * np.minimum(torque, caps), "--", color=c, linewidth=0.9)
        e = expected[d.index.get_indexer(g.index)]
        ax.plot(g["capacityCommand_1st"], e, "k+", markersize=9)
        ax = axes[1]
        ax.plot(g["capacityCommand_1st"], g["powerLoss.mean"] / 1000.0, "o-", color=c,
                markersize=4, label=f"inputTorque = {torque:g} N·m")
        p = power[d.index.get_indexer(g.index)]
        ax.plot(g["capacityCommand_1st"], p / 1000.0, "k+", markersize=9)
    axes[0].set_title("outputTorque (mean over 1-1.5 s); dashed: r_1 · min(inputTorque, "
                      "capacity);\n+: r_1 · (inputTorque + lossTorque) when holding, "
                      "r_1 · capacity when slipping", fontsize=9)
    axes[0].set_xlabel("capacityCommand_1st / (N·m)")
    axes[0].set_ylabel("outputTorque / (N·m)")
    axes[1].set_title("powerLoss (mean over 1-1.5 s); +: inputSpeed · inputTorque − "
                      "outputSpeed · outputTorque\n(slipping: the input shaft runs away)",
                      fontsize=9)
    axes[1].set_yscale("symlog", linthresh=1.0)
    axes[1].set_xlabel("capacityCommand_1st / (N·m)")
    axes[1].set_ylabel("powerLoss / kW")
    finish(plt, fig, axes, "Harlow, engaged 1st gear at outputSpeed 20 rad/s: sweep of "
           "capacityCommand_1st × inputTorque", path)


def plot_bexley(df, path):
    plt = _plt()
    d = df[df["status"] == "ok"]
    (k_table, mu_table) = bexley_tables()
    nu, _, _, pump, turbine = bexley_expected(d, (k_table, mu_table))
    wp = d["pumpSpeed"].to_numpy()
    fig, axes = plt.subplots(2, 2, figsize=(13, 8.5))
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    grid = np.linspace(min(nu.min(), k_table[0][0]), max(nu.max(), k_table[0][-1]), 400)
    k_run = -d["pumpTorque.mean"].to_numpy() / (RPM_PER_RAD_S ** 2 * wp ** 2)
    with np.errstate(divide="ignore", invalid="ignore"):
        mu_run = -d["turbineTorque.mean"].to_numpy() / d["pumpTorque.mean"].to_numpy()
    defined = np.abs(d["pumpTorque.mean"].to_numpy()) > 1e-3 * np.max(np.abs(pump))
    ax_k, ax_mu, ax_p, ax_t = axes.flat
    ax_k.plot(grid, interp(k_table, grid) * 1e5, "k-", linewidth=0.9, label="table K(ν)")
    ax_mu.plot(grid, interp(mu_table, grid), "k-", linewidth=0.9, label="table μ(ν)")
    for i, speed in enumerate(sorted(set(wp))):
        c = colors[i % len(colors)]
        sel = wp == speed
        ax_k.plot(nu[sel], k_run[sel] * 1e5, "o", color=c, markersize=4,
                  label=f"pumpSpeed = {speed:g} rad/s")
        ax_mu.plot(nu[sel & defined], mu_run[sel & defined], "o", color=c, markersize=4,
                   label=f"pumpSpeed = {speed:g} rad/s")
        order = np.argsort(d["turbineSpeed"].to_numpy()[sel])
        wt = d["turbineSpeed"].to_numpy()[sel][order]
        ax_p.plot(wt, d["pumpTorque.mean"].to_numpy()[sel][order], "o", color=c,
                  markersize=4, label=f"pumpSpeed = {speed:g} rad/s")
        ax_p.plot(wt, pump[sel][order], "--", color=c, linewidth=0.9)
        ax_t.plot(wt, d["turbineTorque.mean"].to_numpy()[sel][order], "o", color=c,
                  markersize=4, label=f"pumpSpeed = {speed:g} rad/s")
        ax_t.plot(wt, turbine[sel][order], "--", color=c, linewidth=0.9)
    ax_k.set_title("capacity factor −pumpTorque / ((30/π)² ω_p²) against the table",
                   fontsize=9)
    ax_k.set_ylabel("K / (1e-5 N·m/(rev/min)²)")
    ax_mu.set_title("torque ratio −turbineTorque / pumpTorque against the table "
                    "(not defined where K = 0)", fontsize=9)
    ax_mu.set_ylabel("μ / 1")
    for ax in (ax_k, ax_mu):
        ax.set_xlabel("speed ratio ν = turbineSpeed / pumpSpeed")
    ax_p.set_title("pumpTorque (mean over 4-5 s); dashed: −(30/π)² K(ν) ω_p²", fontsize=9)
    ax_t.set_title("turbineTorque (mean over 4-5 s); dashed: (30/π)² μ(ν) K(ν) ω_p²",
                   fontsize=9)
    for ax in (ax_p, ax_t):
        ax.set_xlabel("turbineSpeed / (rad/s)")
        ax.set_ylabel("torque / (N·m)")
    finish(plt, fig, axes, "Bexley, lock-up clutch open: sweep of pumpSpeed × turbineSpeed "
           "(the converter characteristic)", path)


CHECKS = {"harlow_first_gear": (check_harlow, plot_harlow),
          "bexley_open_converter": (check_bexley, plot_bexley)}


def main(argv=None):
    ap = argparse.ArgumentParser(description="Run and check the bundled example sweeps.")
    ap.add_argument("build_dir", nargs="?", default=os.path.join(REPO, "build"),
                    help="build directory holding fmus/ (default: ./build)")
    ap.add_argument("--workers", type=int, default=None, help="local worker processes")
    ap.add_argument("--scheduler", default=None, metavar="ADDRESS",
                    help="a running Dask scheduler instead of a local cluster")
    ap.add_argument("--only", action="append", choices=sorted(EXAMPLES), metavar="NAME",
                    help="run only this example (repeatable)")
    args = ap.parse_args(argv)
    good = True
    for name, vary in EXAMPLES.items():
        if args.only and name not in args.only:
            continue
        out_dir = os.path.join(args.build_dir, "sweep", name)
        varied = [sweep.parse_vary(f"{n}={v}") for n, v in vary]
        print(f"== {name}: " + " x ".join(f"{n} ({v})" for n, v in vary), flush=True)
        df = sweep.run_sweep(name, varied, out_dir, build_dir=args.build_dir,
                             workers=args.workers, scheduler=args.scheduler)
        check, plot = CHECKS[name]
        plot(df, os.path.join(out_dir, "check.png"))
        for what, deviation, bound in check(df):
            flag = "ok" if deviation <= bound else "EXCEEDED"
            good &= deviation <= bound
            print(f"  {what}: {deviation:.3g} (bound {bound:g}) {flag}")
        print(f"  -> {out_dir}/runs.csv, runs.parquet, series/, summary.png, check.png")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
