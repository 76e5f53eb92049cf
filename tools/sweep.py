#!/usr/bin/env python3
"""Parameter sweeps of a bundled scenario on a Dask cluster.

Usage:
  python3 tools/sweep.py SCENARIO --vary NAME=v1,v2,... --vary NAME=START:STOP:N
                         [--workers N] [--scheduler ADDRESS] [-o DIR]
                         [--fmu PATH] [--build DIR] [--no-progress]

Runs the scenario (a name as `tools/run_demos.py --list` shows it) once for
every combination of the varied values; the first --vary changes slowest.
A varied name is a start value, a parameter or an input of the unit (an input
that the scenario drives by a signal is held at the varied value instead);
the name `tolerance` varies the integration tolerance.

Each run goes through FMPy in a Dask worker process: by default on a
LocalCluster of N worker processes on this machine, or on a running scheduler
given by --scheduler (started elsewhere with `dask scheduler`, its workers
with `dask worker ADDRESS --nthreads 1`). The workers need the project's
Python packages (requirements.txt) and the platform the FMU was built for;
the sweep ships its own code and the FMU to each worker once.

Writes into DIR (default BUILD/sweep/SCENARIO):
  runs.csv, runs.parquet  one row per run in combination order: run number,
                          varied values, status (ok/failed), message, wall
                          time, the series file, and for every plotted output
                          of the scenario its final value and its mean,
                          minimum and maximum over the evaluation window
  series/run_NNNN.csv     the time series of each successful run
  summary.png             the figures against the varied values
  sweep.json              the sweep's arguments, the FMU's digest and, per
                          worker, how often it received the FMU and how many
                          runs it did

A failed run (bad value, an FMI call that returns an error, a run whose
worker process dies each time Dask tries it) is recorded with its message
and does not stop the sweep. The tables do not depend on the
order in which runs complete; apart from the timing column a rerun gives the
same tables.
"""

import argparse
import contextlib
import hashlib
import io
import itertools
import json
import math
import os
import shutil
import sys
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, ".."))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import scenarios  # noqa: E402  (sibling module)

from distributed import WorkerPlugin  # noqa: E402

TOLERANCE = "tolerance"          # varied name that is not a model variable
TIMING_COLUMNS = ("wall_time_s",)
FMU_PLUGIN_PREFIX = "sweep-fmu-"


# ---------------------------------------------------------------------------
# Varied values and their combinations
# ---------------------------------------------------------------------------

def parse_vary(text):
    """'NAME=v1,v2,...' or 'NAME=START:STOP:N' -> (name, [values]).

    START:STOP:N gives N evenly spaced values including both ends."""
    name, sep, values_text = text.partition("=")
    name = name.strip()
    if not sep or not name or not values_text.strip():
        raise ValueError(f"--vary {text!r}: expected NAME=v1,v2,... or NAME=START:STOP:N")
    try:
        if ":" in values_text:
            parts = values_text.split(":")
            if len(parts) != 3:
                raise ValueError
            start, stop = float(parts[0]), float(parts[1])
            n = int(parts[2])
            if n < 1:
                raise ValueError
            if n == 1:
                values = [start]
            else:
                values = [start + (stop - start) * i / (n - 1) for i in range(n)]
                values[-1] = stop
        else:
            values = [float(v) for v in values_text.split(",")]
    except ValueError:
        raise ValueError(f"--vary {text!r}: values must be numbers, a range START:STOP:N "
                         f"needs N >= 1") from None
    return name, values


def combinations(varied):
    """[(name, values), ...] -> list of {name: value}; the first name changes slowest."""
    names = [n for n, _ in varied]
    return [dict(zip(names, combo)) for combo in itertools.product(*(v for _, v in varied))]


# ---------------------------------------------------------------------------
# Worker side
# ---------------------------------------------------------------------------

class FmuPlugin(WorkerPlugin):
    """Carries the FMU to each worker once: setup unpacks it into the
    worker's local directory, under the FMU's digest, and the runs on that
    worker simulate from there."""

    def __init__(self, fmu_path):
        with open(fmu_path, "rb") as f:
            self.data = f.read()
        self.digest = hashlib.sha256(self.data).hexdigest()
        self.name = FMU_PLUGIN_PREFIX + self.digest[:16]
        self.path = None
        self.copies = 0
        self.runs = 0
        self.lock = None

    def setup(self, worker):
        target = os.path.join(worker.local_directory, f"fmu-{self.digest[:16]}")
        if not os.path.isdir(target):
            partial = target + ".partial"
            shutil.rmtree(partial, ignore_errors=True)
            with zipfile.ZipFile(io.BytesIO(self.data)) as z:
                z.extractall(partial)
            os.replace(partial, target)
        self.path = target
        self.copies += 1
        self.data = None            # the unpacked copy is all a run needs
        # One run at a time per worker process, whatever its thread count:
        # FMPy validates the model description with libxml2 schemas, which
        # fail at random when two threads validate at once (and a worker's
        # stdout, where FMPy's logger prints, is per process).
        self.lock = threading.Lock()

    def teardown(self, worker):
        if self.path:
            shutil.rmtree(self.path, ignore_errors=True)


def _unit_messages(log):
    """Warning and error lines the unit sent to FMPy's default logger."""
    return [line.split("] ", 1)[1] for line in log.splitlines()
            if line.startswith(("[ERROR] ", "[FATAL] ", "[WARNING] ", "[DISCARD] "))]


def run_case(index, values, scenario, plugin_name):
    """One run on a worker: {index, status, message, wall_time_s, figures, series}."""
    from distributed import get_worker

    plugin = get_worker().plugins[plugin_name]
    tolerance = values.get(TOLERANCE)
    overrides = {k: v for k, v in values.items() if k != TOLERANCE}
    out = {"index": index, "status": "ok", "message": "", "figures": {}, "series": None}
    with plugin.lock:
        plugin.runs += 1
        log = io.StringIO()
        t0 = time.perf_counter()
        try:
            with contextlib.redirect_stdout(log):   # FMPy's default logger prints
                result = scenarios.simulate(scenario, plugin.path, overrides=overrides,
                                            tolerance=tolerance)
            figures = scenarios.summarize(scenario, result)
            out["figures"] = {k: float(v) for k, v in figures.items()}
            out["series"] = result
        except Exception as e:  # noqa: BLE001  (any failure of a run is its result)
            lines = _unit_messages(log.getvalue())
            text = str(e) or type(e).__name__
            out["status"] = "failed"
            out["message"] = " | ".join(lines) + f" ({text})" if lines else text
        out["wall_time_s"] = time.perf_counter() - t0
    return out


def _task_failure(e):
    """Message of a run that Dask could not complete, e.g. because its
    worker process died every time it ran (the unit crashed)."""
    from distributed import KilledWorker
    if isinstance(e, KilledWorker):
        return "the worker process died while running it, each time it was tried (KilledWorker)"
    return f"{type(e).__name__}: {e}"


def _worker_counts(dask_worker, plugin_name):
    p = dask_worker.plugins.get(plugin_name)
    return {"fmu_copies": p.copies, "runs": p.runs} if p else {"fmu_copies": 0, "runs": 0}


# ---------------------------------------------------------------------------
# Client side
# ---------------------------------------------------------------------------

def model_names(fmu_path):
    from fmpy import read_model_description
    return {v.name for v in read_model_description(fmu_path).modelVariables}


def check_names(scenario, varied, fmu_path):
    known = model_names(fmu_path)
    unknown = [n for n, _ in varied if n != TOLERANCE and n not in known]
    if unknown:
        raise KeyError(f"{scenario['fmu']} has no variable {', '.join(map(repr, unknown))}")
    seen = set()
    for n, _ in varied:
        if n in seen:
            raise ValueError(f"{n!r} is varied twice")
        seen.add(n)


@contextlib.contextmanager
def dask_client(workers=None, scheduler=None):
    """A client of the given scheduler, or of a new LocalCluster of worker
    processes with one thread each."""
    import logging
    from distributed import Client, LocalCluster

    if scheduler:
        with Client(scheduler) as client:
            yield client
        return
    n = workers or max(1, min(os.cpu_count() or 1, 4))
    with LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                      dashboard_address=":0", silence_logs=logging.ERROR) as cluster, \
            Client(cluster) as client:
        yield client


def ship_code(client):
    """Make this module and the scenario module importable on the scheduler,
    which unpacks the tasks, and on every worker, including workers that
    join later. A LocalCluster needs none of this: its scheduler runs in this
    process and its workers start with this process's module path."""
    from distributed.diagnostics.plugin import SchedulerUploadFile, UploadFile
    for module in (scenarios, sys.modules[__name__]):
        path = os.path.abspath(module.__file__)
        name = "sweep-code-" + os.path.basename(path)
        client.register_plugin(SchedulerUploadFile(path), name=name)
        client.register_plugin(UploadFile(path), name=name)


def series_name(index):
    return f"series/run_{index:04d}.csv"


def build_table(varied, combos, outcomes):
    """DataFrame, one row per run in combination order."""
    import pandas as pd

    figure_names = []
    for o in outcomes:
        for k in o["figures"]:
            if k not in figure_names:
                figure_names.append(k)
    rows = []
    for i, (values, o) in enumerate(zip(combos, outcomes)):
        row = {"run": i}
        row.update(values)
        row["status"] = o["status"]
        row["message"] = o["message"]
        row["wall_time_s"] = o["wall_time_s"]
        row["series"] = series_name(i) if o["status"] == "ok" else ""
        for k in figure_names:
            row[k] = o["figures"].get(k, math.nan)
        rows.append(row)
    columns = (["run"] + [n for n, _ in varied] + ["status", "message", "wall_time_s", "series"]
               + figure_names)
    df = pd.DataFrame(rows, columns=columns)
    df["run"] = df["run"].astype("int64")
    for n, _ in varied:
        df[n] = df[n].astype("float64")
    return df


def write_table(df, out_dir):
    import pyarrow as pa
    import pyarrow.parquet as pq

    df.to_csv(os.path.join(out_dir, "runs.csv"), index=False, lineterminator="\n")
    pq.write_table(pa.Table.from_pandas(df, preserve_index=False),
                   os.path.join(out_dir, "runs.parquet"))


def figure_outputs(df, varied):
    """Output names that have summary figures, in column order."""
    fixed = {"run", "status", "message", "wall_time_s", "series"} | {n for n, _ in varied}
    names = []
    for c in df.columns:
        if c not in fixed and "." in c:
            base = c.rsplit(".", 1)[0]
            if base not in names:
                names.append(base)
    return names


def plot_summary(scenario, df, varied, path):
    """One panel per output: its mean over the evaluation window (line) and
    its range there (band) against the varied value with the most values
    (the first of those), one curve per combination of the others."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    outputs = figure_outputs(df, varied)
    n = max(1, len(outputs))
    ncols = 2 if n > 1 else 1
    nrows = (n + ncols - 1) // ncols
    fig, axes = plt.subplots(nrows, ncols, figsize=(6.2 * ncols, 3.3 * nrows + 0.8),
                             squeeze=False)
    if varied:
        xi = max(range(len(varied)), key=lambda i: (len(varied[i][1]), -i))
        xname = varied[xi][0]
        others = [name for i, (name, _) in enumerate(varied) if i != xi]
    else:
        xname, others = "run", []
    groups = [((), df)] if not others else list(df.groupby(others, sort=False))
    colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    ok = df["status"] == "ok"
    for ax, out in zip(axes.flat, outputs):
        for gi, (key, g) in enumerate(groups):
            g = g[g["status"] == "ok"].sort_values(xname)
            if g.empty:
                continue
            c = colors[gi % len(colors)]
            key = key if isinstance(key, tuple) else (key,)
            label = ", ".join(f"{o} = {v:g}" for o, v in zip(others, key)) or None
            ax.plot(g[xname], g[out + ".mean"], "o-", color=c, markersize=3.5, label=label)
            ax.fill_between(g[xname], g[out + ".min"], g[out + ".max"], color=c, alpha=0.15,
                            linewidth=0)
        failed = df[~ok & df[xname].apply(lambda v: math.isfinite(v))]
        if len(failed):
            ax.plot(failed[xname], [0.03] * len(failed), "x", color="red", label="failed run",
                    transform=ax.get_xaxis_transform())
        ax.set_title(f"{out}: mean (line), range (band) over the window", fontsize=9)
        ax.set_xlabel(xname)
        ax.grid(True, linewidth=0.3)
        if ax.get_legend_handles_labels()[1]:
            ax.legend(fontsize=7, loc="best")
    for ax in list(axes.flat)[len(outputs):]:
        ax.axis("off")
    t0, t1 = scenario["evaluation_window"]
    fig.suptitle(f"Sweep of {scenario.get('name', '')}: {len(df)} runs, {int((~ok).sum())} failed; "
                 f"window {t0:g} to {t1:g} s", fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def default_fmu(scenario, build_dir=None):
    return os.path.join(build_dir or os.path.join(REPO, "build"), "fmus", scenario["fmu"] + ".fmu")


def run_sweep(scenario_name, varied, out_dir, fmu_path=None, build_dir=None, workers=None,
              scheduler=None, progress=True):
    """Runs the sweep and writes its files; returns the table (DataFrame)."""
    from distributed import as_completed, progress as progress_bar

    scenario = scenarios.load_scenario(scenario_name)
    scenario.setdefault("name", scenario_name)
    if "fmu" not in scenario:
        raise ValueError(f"{scenario_name} couples the units {', '.join(scenario.get('fmus', []))}; "
                         "a sweep runs the scenarios of a single unit")
    fmu_path = os.path.abspath(fmu_path or default_fmu(scenario, build_dir))
    if not os.path.isfile(fmu_path):
        raise FileNotFoundError(f"{fmu_path} not found (build target {scenario['fmu']}_fmu)")
    check_names(scenario, varied, fmu_path)
    combos = combinations(varied)

    os.makedirs(out_dir, exist_ok=True)
    series_dir = os.path.join(out_dir, "series")
    shutil.rmtree(series_dir, ignore_errors=True)
    os.makedirs(series_dir)

    started = time.monotonic()
    with dask_client(workers, scheduler) as client:
        if scheduler:
            ship_code(client)
        plugin = FmuPlugin(fmu_path)
        client.register_plugin(plugin)
        tag = plugin.digest[:8]
        futures = [client.submit(run_case, i, values, scenario, plugin.name,
                                 key=f"{scenario_name}-run-{i:04d}-{tag}-{time.time_ns()}")
                   for i, values in enumerate(combos)]
        # Results come to this process as each run completes, so that a
        # worker that dies later takes no finished result with it.
        outcomes = [None] * len(futures)
        position = {f.key: i for i, f in enumerate(futures)}

        def collect():
            for f in as_completed(futures):
                i = position[f.key]
                try:
                    outcomes[i] = f.result()
                except Exception as e:  # noqa: BLE001  (recorded as the run's failure)
                    outcomes[i] = {"index": i, "status": "failed", "figures": {},
                                   "series": None, "message": _task_failure(e),
                                   "wall_time_s": math.nan}

        collector = threading.Thread(target=collect, name="sweep-results", daemon=True)
        collector.start()
        if progress and futures:
            progress_bar(futures)
            print(file=sys.stdout, flush=True)
        collector.join()
        for i, o in enumerate(outcomes):
            if o is None:   # the collector lost the cluster
                outcomes[i] = {"index": i, "status": "failed", "figures": {}, "series": None,
                               "message": "no result: the connection to the cluster was lost",
                               "wall_time_s": math.nan}
        per_worker = client.run(_worker_counts, plugin_name=plugin.name)
        del futures
        client.unregister_worker_plugin(plugin.name)

    from run_demos import write_result_csv   # the demos' series format
    for o in outcomes:
        if o["series"] is not None:
            write_result_csv(o["series"], os.path.join(out_dir, series_name(o["index"])))
    df = build_table(varied, combos, outcomes)
    write_table(df, out_dir)
    plot_summary(scenario, df, varied, os.path.join(out_dir, "summary.png"))
    manifest = {
        "scenario": scenario_name,
        "fmu": fmu_path,
        "fmu_sha256": plugin.digest,
        "varied": [[n, [v if math.isfinite(v) else repr(v) for v in values]]
                   for n, values in varied],
        "runs": len(combos),
        "failed": int((df["status"] != "ok").sum()),
        "scheduler": scheduler or "LocalCluster",
        "workers": per_worker,
        "wall_time_s": time.monotonic() - started,
    }
    with open(os.path.join(out_dir, "sweep.json"), "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    return df


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("scenario", help="scenario name (see tools/run_demos.py --list)")
    ap.add_argument("--vary", action="append", default=[], metavar="NAME=VALUES",
                    help="NAME=v1,v2,... or NAME=START:STOP:N (repeatable)")
    ap.add_argument("--workers", type=int, default=None,
                    help="worker processes of the local cluster (default: up to 4)")
    ap.add_argument("--scheduler", default=None, metavar="ADDRESS",
                    help="address of a running Dask scheduler, e.g. tcp://host:8786")
    ap.add_argument("-o", "--output", default=None, metavar="DIR",
                    help="output directory (default BUILD/sweep/SCENARIO)")
    ap.add_argument("--build", default=os.path.join(REPO, "build"), metavar="DIR",
                    help="build directory holding fmus/ (default ./build)")
    ap.add_argument("--fmu", default=None, metavar="PATH", help="FMU file to use instead")
    ap.add_argument("--no-progress", action="store_true", help="no progress bar")
    args = ap.parse_args(argv)
    if args.workers is not None and args.workers < 1:
        ap.error("--workers must be at least 1")
    try:
        varied = [parse_vary(v) for v in args.vary]
        scenarios.load_scenario(args.scenario)
    except (ValueError, KeyError) as e:
        ap.error(str(e.args[0] if e.args else e))
    out_dir = args.output or os.path.join(args.build, "sweep", args.scenario)
    try:
        df = run_sweep(args.scenario, varied, out_dir, fmu_path=args.fmu, build_dir=args.build,
                       workers=args.workers, scheduler=args.scheduler,
                       progress=not args.no_progress)
    except (KeyError, ValueError, FileNotFoundError) as e:
        print(f"sweep: {e.args[0] if e.args else e}", file=sys.stderr)
        return 2
    failed = int((df["status"] != "ok").sum())
    print(f"{args.scenario}: {len(df)} runs, {failed} failed -> {out_dir}/runs.csv, "
          f"runs.parquet, summary.png, series/")
    return 0


if __name__ == "__main__":
    # Run through the importable module so that the functions the workers
    # receive are named sweep.*, not __main__.*.
    import sweep
    sys.exit(sweep.main())
