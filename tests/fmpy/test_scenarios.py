"""The scenario files, their loader and the demo runner's command line."""

import numpy as np
import pytest

pytest.importorskip("fmpy")
import run_demos  # noqa: E402
import scenarios  # noqa: E402
from conftest import fmu_file  # noqa: E402

ALL = scenarios.list_scenarios()


def test_the_bundled_demos_are_there():
    assert {"tilsen_step", "bexley_runup", "harlow_upshifts"} <= set(ALL)


def test_unknown_name_raises_with_the_list():
    with pytest.raises(KeyError) as e:
        scenarios.load_scenario("harlow")
    assert all(name in str(e.value) for name in ALL)


def test_runner_refuses_unknown_name_and_lists_the_known(capsys):
    assert run_demos.main(["--only", "harlow"]) != 0
    err = capsys.readouterr().err
    assert "harlow" in err and all(name in err for name in ALL)
    assert run_demos.main(["--list"]) == 0
    out = capsys.readouterr().out
    assert all(name in out for name in ALL + [run_demos.RECORDING_JOB])


@pytest.mark.parametrize("name", ALL)
def test_scenario_names_what_its_unit_publishes(name):
    """Inputs are inputs, start values are settable, panel and derived signals
    exist, and the evaluation window lies inside the run."""
    from fmpy import read_model_description

    s = scenarios.load_scenario(name)
    units = s["fmus"] if "fmus" in s else [s["fmu"]]
    assert set(units) <= {"Harlow", "Bexley", "Tilsen"}
    # A coupled scenario qualifies every name with its unit.
    variables = {(f"{u}.{v.name}" if "fmus" in s else v.name): v for u in units
                 for v in read_model_description(fmu_file(u)).modelVariables}
    for c in s.get("connections", []):
        assert variables[c["from"]].causality == "output", c
        assert variables[c["to"]].causality == "input" and c["to"] not in s["inputs"], c
    for signal in s["inputs"]:
        assert variables[signal].causality == "input", signal
    for start in s["start_values"]:
        assert variables[start].causality in ("parameter", "input") or \
            variables[start].initial in ("exact", "approx"), start
    for start, source in s.get("consistent_starts", {}).items():
        assert variables[start].initial in ("exact", "approx"), start
        assert variables[source].causality == "input", source
    for signal in scenarios.recorded_names(s):
        assert signal in variables, signal
    for panel in s["panels"]:
        assert panel["ylabel"] and panel["title"]
        for signal in panel["signals"] + panel.get("secondary", {}).get("signals", []):
            assert signal in variables or signal in s["derived"], signal
    t0, t1 = s["evaluation_window"]
    assert s["start_time"] <= t0 < t1 <= s["stop_time"]
    assert 0 < s["step"] <= s["stop_time"] - s["start_time"]


@pytest.mark.parametrize("held, expected", [(None, 0.0), (120.0, 0.0), ([[0.0, 120.0]], 0.0)],
                         ids=["ramp from rest", "held by a sweep", "table override"])
def test_consistent_starts_follow_the_imposed_speed(bexley_fmu, held, expected):
    """bexley_open_converter starts its internal inertias at the imposed speeds
    (also when an override holds the pump speed) and the pump-side spring
    relaxed, so no damper carries torque at t = 0: pumpTorque is exactly 0
    in the first sample. Left at the published 200 rad/s against a pump held
    at 120 rad/s, the damper would show 80 rad/s * 1000 N*m*s/rad."""
    s = scenarios.load_scenario("bexley_open_converter")
    overrides = None if held is None else {"pumpSpeed": held}
    r = scenarios.simulate(s, bexley_fmu, overrides=overrides)
    assert r["pumpTorque"][0] == expected
    if held is not None:
        r = scenarios.simulate(s, bexley_fmu, overrides={"pumpSpeed": held,
                                                         "pumpInertia.w": 200.0})
        assert r["pumpTorque"][0] == pytest.approx(80.0 * 1000.0, rel=1e-9)


def test_input_table_repeats_step_times():
    table = scenarios.input_table({"a": [[0.0, 1.0], [0.5, 1.0], [0.5, 3.0], [1.0, 3.0]],
                                   "b": [[0.0, 0.0], [1.0, 2.0]]})
    assert list(table["time"]) == [0.0, 0.5, 0.5, 1.0]
    assert list(table["a"]) == [1.0, 1.0, 3.0, 3.0]
    assert list(table["b"]) == [0.0, 1.0, 1.0, 2.0]


def test_summary_overrides_and_exact_lag(tilsen_fmu):
    """Tilsen against its exact solution, a start-value override and the
    summary over the evaluation window."""
    s = scenarios.load_scenario("tilsen_step")
    r = scenarios.simulate(s, tilsen_fmu)
    # The unit's solver tolerance is 0.001 on a state of order 1.
    np.testing.assert_allclose(r["lag"], r["lag_exact"], atol=1e-3, rtol=0)
    np.testing.assert_allclose(r["y"], r["y_exact"], atol=1e-3, rtol=0)
    summary = scenarios.summarize(s, r)
    assert summary["y.final"] == pytest.approx(1.5, abs=1e-3)  # 3 * 0.5
    assert summary["y.min"] <= summary["y.mean"] <= summary["y.max"]
    assert "u1.mean" not in summary  # inputs are not summarized
    # u2 held at 2 instead of its table: y ends at 3 * 2.
    held = scenarios.simulate(s, tilsen_fmu, overrides={"u2": 2.0})
    assert scenarios.summarize(s, held)["y.final"] == pytest.approx(6.0, abs=3e-3)


@pytest.mark.parametrize("name", [n for n in ALL if "fmu" in scenarios.load_scenario(n)])
def test_scenario_runs_and_its_checks_hold(name):
    """Every single-unit scenario runs through FMPy to its stop time, and the
    checks it carries (torque balances, analytic responses) hold; run_demos.py
    prints the same verdicts. (The coupled rig has its own master and test.)"""
    s = scenarios.load_scenario(name)
    r = scenarios.simulate(s, fmu_file(s["fmu"]))
    assert r["time"][-1] == pytest.approx(s["stop_time"])
    for n in scenarios.recorded_names(s):
        assert np.all(np.isfinite(r[n])), n
    assert scenarios.summarize(s, r)
    failed = [(what, detail) for what, ok, detail in scenarios.check(s, r) if not ok]
    assert not failed, failed


def test_a_failing_check_is_reported_with_where_and_what():
    s = {"start_time": 0.0, "stop_time": 1.0,
         "checks": [{"what": "y is 1", "signal": "y", "expected": 1.0, "atol": 0.1}]}
    r = np.array([(0.0, 1.0), (0.5, 1.05), (1.0, 2.0)], dtype=[("time", float), ("y", float)])
    [(what, ok, detail)] = scenarios.check(s, r)
    assert what == "y is 1" and not ok
    assert "t = 1 s" in detail and "y = 2" in detail
