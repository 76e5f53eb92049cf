"""Parameter sweeps (tools/sweep.py) on Dask clusters.

Tilsen with u1 and u2 held constant from t = 0: lag(t) = u1 (1 - exp(-100 t)),
y = lag * u2. The unit integrates with tolerance 0.001 relative to the state,
which bounds the deviation tolerated here.
"""

import json
import math
import os
import signal
import socket
import subprocess
import sys
import time

import numpy as np
import pytest

pytest.importorskip("fmpy")
pytest.importorskip("distributed")
pytest.importorskip("pyarrow")
pd = pytest.importorskip("pandas")

from conftest import fmu_file  # noqa: E402
import sweep  # noqa: E402  (tools/ is on the path, see conftest)

U1 = [-1.0, 0.5, 2.0]
U2 = [0.0, 1.0, 2.0]
TIMING = list(sweep.TIMING_COLUMNS)


def lag(u1, t):
    return u1 * (1.0 - np.exp(-100.0 * np.asarray(t, dtype=float)))


def read_tables(out):
    text = ("status", "message", "series")
    csv = pd.read_csv(os.path.join(out, "runs.csv"), dtype={c: object for c in text})
    csv[list(text)] = csv[list(text)].fillna("")
    parquet = pd.read_parquet(os.path.join(out, "runs.parquet"))
    return csv, parquet


def check_against_lag(out, table, window):
    t0, t1 = window
    for _, row in table.iterrows():
        assert row["status"] == "ok", row["message"]
        s = pd.read_csv(os.path.join(out, row["series"]))
        t = s["time"].to_numpy()
        tol = 1e-3 * max(abs(row["u1"]), 1.0)
        np.testing.assert_allclose(s["lag"], lag(row["u1"], t), atol=tol, rtol=0)
        np.testing.assert_allclose(s["y"], lag(row["u1"], t) * row["u2"],
                                   atol=tol * abs(row["u2"]), rtol=0)
        in_window = (t >= t0 - 1e-12) & (t <= t1 + 1e-12)
        ref = lag(row["u1"], t[in_window])
        assert row["lag.final"] == pytest.approx(lag(row["u1"], t1), abs=tol)
        assert row["lag.mean"] == pytest.approx(ref.mean(), abs=tol)
        assert row["lag.min"] == pytest.approx(ref.min(), abs=tol)
        assert row["lag.max"] == pytest.approx(ref.max(), abs=tol)
        assert row["y.mean"] == pytest.approx(ref.mean() * row["u2"], abs=tol * abs(row["u2"]))
        assert row["y.final"] == pytest.approx(lag(row["u1"], t1) * row["u2"],
                                               abs=tol * abs(row["u2"]))


@pytest.mark.parametrize("text, name, values", [
    ("u1=1,2.5,-3", "u1", [1.0, 2.5, -3.0]),
    ("u1=4", "u1", [4.0]),
    ("u2=0:1:5", "u2", [0.0, 0.25, 0.5, 0.75, 1.0]),
    ("u2=3:1:3", "u2", [3.0, 2.0, 1.0]),
    ("u2=7:9:1", "u2", [7.0]),
    ("tolerance=1e-3,1e-6", "tolerance", [1e-3, 1e-6]),
    ("u1=nan,inf", "u1", [math.nan, math.inf]),
])
def test_vary_arguments(text, name, values):
    got_name, got = sweep.parse_vary(text)
    assert got_name == name
    np.testing.assert_array_equal(got, values)


@pytest.mark.parametrize("text", ["u1", "u1=", "=1,2", "u1=a,b", "u1=0:1", "u1=0:1:0",
                                  "u1=0:1:2.5", "u1=0:1:3:4"])
def test_bad_vary_arguments(text):
    with pytest.raises(ValueError):
        sweep.parse_vary(text)


def test_combinations_first_name_slowest():
    combos = sweep.combinations([("a", [1.0, 2.0]), ("b", [10.0, 20.0, 30.0])])
    assert combos == [{"a": a, "b": b} for a in (1.0, 2.0) for b in (10.0, 20.0, 30.0)]
    assert sweep.combinations([]) == [{}]


def test_tilsen_grid_on_a_local_cluster_follows_the_analytic_lag(tilsen_fmu, tmp_path):
    scenario = sweep.scenarios.load_scenario("tilsen_step")
    varied = [("u1", U1), ("u2", U2)]
    out = str(tmp_path / "a")
    df = sweep.run_sweep("tilsen_step", varied, out, fmu_path=tilsen_fmu, workers=2,
                         progress=False)

    # One row per combination, in combination order, u1 changing slowest.
    assert list(df["run"]) == list(range(9))
    assert list(zip(df["u1"], df["u2"])) == [(a, b) for a in U1 for b in U2]
    assert list(df.columns[:4]) == ["run", "u1", "u2", "status"]
    csv, parquet = read_tables(out)
    pd.testing.assert_frame_equal(csv.drop(columns=TIMING), parquet.drop(columns=TIMING),
                                  check_dtype=False)
    pd.testing.assert_frame_equal(parquet, df)
    check_against_lag(out, parquet, scenario["evaluation_window"])
    assert len(os.listdir(os.path.join(out, "series"))) == 9
    assert os.path.getsize(os.path.join(out, "summary.png")) > 0

    # Two worker processes, each received the FMU once and ran a share.
    manifest = json.load(open(os.path.join(out, "sweep.json")))
    assert len(manifest["workers"]) == 2
    assert [w["fmu_copies"] for w in manifest["workers"].values()] == [1, 1]
    assert sum(w["runs"] for w in manifest["workers"].values()) == 9

    # A rerun gives the same table apart from the timing column.
    again = str(tmp_path / "b")
    df2 = sweep.run_sweep("tilsen_step", varied, again, fmu_path=tilsen_fmu, workers=2,
                          progress=False)
    pd.testing.assert_frame_equal(df.drop(columns=TIMING), df2.drop(columns=TIMING))
    for name in os.listdir(os.path.join(out, "series")):
        with open(os.path.join(out, "series", name)) as a, \
                open(os.path.join(again, "series", name)) as b:
            assert a.read() == b.read()


def test_a_failing_combination_is_recorded_and_the_others_run(tilsen_fmu, tmp_path, capsys):
    out = str(tmp_path)
    rc = sweep.main(["tilsen_step", "--vary", "u1=1,nan,3", "--vary", "u2=2",
                     "--workers", "2", "--fmu", tilsen_fmu, "-o", out, "--no-progress"])
    assert rc == 0
    assert "3 runs, 1 failed" in capsys.readouterr().out
    csv, parquet = read_tables(out)
    for table in (csv, parquet):
        assert list(table["status"]) == ["ok", "failed", "ok"]
        failed = table.iloc[1]
        assert "derivative evaluation failure" in failed["message"]
        assert "fmi2ExitInitializationMode" in failed["message"]
        assert failed["series"] == ""
        assert math.isnan(failed["y.final"])
        assert list(table["message"].iloc[[0, 2]]) == ["", ""]
        assert list(table["y.final"].iloc[[0, 2]]) == pytest.approx(
            [2.0 * lag(u1, 0.2) for u1 in (1.0, 3.0)], abs=3e-3)
    assert sorted(os.listdir(os.path.join(out, "series"))) == ["run_0000.csv", "run_0002.csv"]


@pytest.mark.parametrize("args, complaint", [
    (["tilsen_step", "--vary", "u3=1,2"], "u3"),
    (["tilsen_step", "--vary", "u1=1", "--vary", "u1=2"], "twice"),
] + ([(["driveline", "--vary", "u1=1"], "single unit")]
     if "driveline" in sweep.scenarios.list_scenarios() else []))
def test_a_sweep_that_cannot_run_is_refused_before_any_run(args, complaint, tilsen_fmu,
                                                           tmp_path, capsys):
    rc = sweep.main(args + ["--fmu", tilsen_fmu, "-o", str(tmp_path), "--no-progress"])
    assert rc == 2
    assert complaint in capsys.readouterr().err
    assert not os.path.exists(tmp_path / "runs.csv")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _stop(procs):
    for p in procs:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
    for p in procs:
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def test_sweep_on_a_scheduler_and_two_workers_in_their_own_processes(tilsen_fmu, tmp_path):
    """The workers run in a directory of their own without the project on
    their path: the sweep ships its code and the FMU."""
    from distributed import Client

    address = f"tcp://127.0.0.1:{_free_port()}"
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    dask = [sys.executable, "-m", "dask"]
    logs = []
    procs = []

    def start(args, name):
        log = open(tmp_path / f"{name}.log", "w")
        logs.append(log)
        home = tmp_path / name
        home.mkdir()
        procs.append(subprocess.Popen(dask + args, cwd=home, env=env, stdout=log,
                                      stderr=subprocess.STDOUT))

    try:
        start(["scheduler", "--host", "127.0.0.1", "--port", address.rsplit(":", 1)[1],
               "--no-dashboard"], "scheduler")
        # One worker has two threads, which must still run one simulation at a time.
        for name, threads in (("w1", "1"), ("w2", "2")):
            start(["worker", address, "--nthreads", threads, "--no-nanny", "--no-dashboard",
                   "--host", "127.0.0.1", "--name", name, "--local-directory",
                   str(tmp_path / name / "work"), "--death-timeout", "60"], name)
        deadline = time.monotonic() + 60
        while True:
            try:
                with Client(address, timeout=5) as client:
                    client.wait_for_workers(2, timeout=max(1.0, deadline - time.monotonic()))
                break
            except OSError:
                if time.monotonic() > deadline or any(p.poll() is not None for p in procs):
                    raise
                time.sleep(0.5)

        out = str(tmp_path / "out")
        u1 = [0.5, math.nan, 2.0, 1.0, math.inf, 3.0]
        df = sweep.run_sweep("tilsen_step", [("u1", u1), ("u2", [1.0, 2.0])], out,
                             fmu_path=tilsen_fmu, scheduler=address, progress=False)
        scenario = sweep.scenarios.load_scenario("tilsen_step")
        assert list(df["run"]) == list(range(12))
        np.testing.assert_array_equal(df["u1"], np.repeat(u1, 2))
        finite = np.isfinite(df["u1"])
        assert set(df["status"][finite]) == {"ok"}, list(df["message"][finite])
        assert set(df["status"][~finite]) == {"failed"}
        assert all("derivative evaluation failure" in m for m in df["message"][~finite])
        assert set(df["message"][finite]) == {""}
        check_against_lag(out, df[finite], scenario["evaluation_window"])
        manifest = json.load(open(os.path.join(out, "sweep.json")))
        assert manifest["scheduler"] == address
        assert len(manifest["workers"]) == 2
        assert [w["fmu_copies"] for w in manifest["workers"].values()] == [1, 1]
        assert sum(w["runs"] for w in manifest["workers"].values()) == 12
    finally:
        _stop(procs[1:])
        _stop(procs[:1])
        for log in logs:
            log.close()
    assert all(p.returncode is not None for p in procs)


def test_tolerance_can_be_varied(harlow_fmu, tmp_path):
    """A tolerance study: a holding clutch, whose characteristic is linear
    only within 0.2 rad/s of sliding speed, carries r_1 (inputTorque +
    lossTorque) at tolerance 1e-7 but not at 1e-3, where the output torque
    jumps from sample to sample."""
    import sweep_examples

    df = sweep.run_sweep("harlow_first_gear", [("tolerance", [1e-3, 1e-7]),
                                               ("capacityCommand_1st", [400.0]),
                                               ("inputTorque", [150.0])],
                         str(tmp_path), fmu_path=harlow_fmu, workers=1, progress=False)
    assert list(df["status"]) == ["ok", "ok"]
    holds, expected, _ = sweep_examples.harlow_expected(df)
    assert all(holds)
    deviation = np.abs(df["outputTorque.mean"] - expected) / expected
    spread = df["outputTorque.max"] - df["outputTorque.min"]
    assert deviation[0] > 0.1 and spread[0] > 100.0
    assert deviation[1] < 1e-3 and spread[1] < 1.0


@pytest.mark.parametrize("unit, scenario, varied", [
    ("Harlow", "harlow_first_gear",
     [("capacityCommand_1st", [150.0, 400.0]), ("inputTorque", [100.0, 300.0])]),
    ("Bexley", "bexley_open_converter",
     [("pumpSpeed", [100.0, 250.0]), ("turbineSpeed", [0.0, 150.0, 300.0])]),
])
def test_example_sweeps_meet_their_expected_values(unit, scenario, varied, tmp_path):
    """Small grids of the bundled example sweeps: Harlow's engaged 1st gear
    against r_1 times the torque its clutch carries, Bexley's port torques
    against its K and mu tables."""
    import sweep_examples

    df = sweep.run_sweep(scenario, varied, str(tmp_path), fmu_path=fmu_file(unit), workers=2,
                         progress=False)
    check, _ = sweep_examples.CHECKS[scenario]
    for what, deviation, bound in check(df):
        assert deviation <= bound, what
    if unit == "Harlow":
        holds, _, _ = sweep_examples.harlow_expected(df)
        assert list(holds) == [True, False, True, True]   # 150 N.m slips under 300 N.m
