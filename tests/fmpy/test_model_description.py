"""What the model descriptions and the documentation in the .fmu files tell a
user: descriptions, units and display units, log categories, and a
documentation/index.html listing the same variables."""

import html
import xml.etree.ElementTree as ET
import zipfile

import numpy as np
import pytest

from conftest import UNITS, fmu_file


def read(unit):
    with zipfile.ZipFile(fmu_file(unit)) as z:
        md = ET.fromstring(z.read("modelDescription.xml"))
        names = z.namelist()
        doc = z.read("documentation/index.html").decode() if "documentation/index.html" in names \
            else None
    return md, doc


@pytest.mark.parametrize("unit", UNITS)
def test_every_variable_is_described_and_speeds_display_in_rpm(unit):
    md, _ = read(unit)
    variables = md.find("ModelVariables")
    descriptions = {}
    for v in variables:
        assert v.get("description"), v.get("name")
        real = v.find("Real")
        if real is not None and real.get("unit") == "rad/s":
            assert real.get("displayUnit") == "rpm", v.get("name")
        # Elements of an array (name[k]) may share theirs.
        if v.get("causality") in ("input", "output", "parameter") and "[" not in v.get("name"):
            descriptions.setdefault(v.get("description"), []).append(v.get("name"))
    # Published variables are told apart by their descriptions.
    shared = {d: n for d, n in descriptions.items() if len(n) > 1}
    assert not shared, shared
    units = {u.get("name"): u for u in md.find("UnitDefinitions")}
    if "rad/s" in units:
        rpm = units["rad/s"].find("DisplayUnit")
        assert rpm.get("name") == "rpm"
        assert float(rpm.get("factor")) == pytest.approx(30 / 3.141592653589793)
    for u in units.values():
        assert u.find("BaseUnit") is not None, u.get("name")


@pytest.mark.parametrize("unit", UNITS)
def test_log_categories_are_declared(unit):
    md, _ = read(unit)
    categories = [c.get("name") for c in md.find("LogCategories")]
    assert categories == ["log", "warning", "error"]


@pytest.mark.parametrize("unit", UNITS)
def test_documentation_lists_the_variables_and_the_behaviour(unit):
    md, doc = read(unit)
    assert doc is not None, "no documentation/index.html"
    text = html.unescape(doc)
    for v in md.find("ModelVariables"):
        assert f"<code>{v.get('name')}</code>" in text, v.get("name")
    assert "Behaviour" in text and "Default experiment" in text
    assert md.get("description") in text


@pytest.mark.parametrize("unit", UNITS)
def test_plain_simulation_runs_the_default_experiment(unit):
    """`fmpy simulate <unit>.fmu` without options: the default experiment
    with the published start values."""
    from fmpy import simulate_fmu

    md, _ = read(unit)
    ex = md.find("DefaultExperiment")
    r = simulate_fmu(fmu_file(unit), output=None)
    assert r["time"][-1] == pytest.approx(float(ex.get("stopTime")))
    assert all(np.all(np.isfinite(r[n])) for n in r.dtype.names)
    if unit == "Tilsen":
        # Step response of the lag: u1 = u2 = 1 from lag = 0.
        assert r["y"][-1] == pytest.approx(1.0 - np.exp(-r["time"][-1] / 0.01), abs=1e-5)
    if unit == "Bexley":
        # A steady stall at 200 rad/s with the lock-up clutch open, from the
        # first sample on: the converter loads the pump with
        # -(30/pi)^2 K(0) 200^2, drives the turbine with mu(0) = 1.81 times
        # as much, and all the pump power is dissipated.
        pump = -((30.0 / np.pi) ** 2) * 3.8e-5 * 200.0 ** 2
        assert pump == pytest.approx(-138.607, abs=1e-3)
        np.testing.assert_allclose(r["pumpTorque"], pump, rtol=1e-9)
        np.testing.assert_allclose(r["turbineTorque"], -1.81 * pump, rtol=1e-9)
        np.testing.assert_allclose(r["powerLoss"], 200.0 * -pump, rtol=1e-9)
        s = simulate_fmu(fmu_file(unit), output=["pumpSpeed", "turbineSpeed", "pumpInertia.w",
                                                 "turbineInertia.w", "lockupClutch.capacity",
                                                 "converter.speedRatio"])
        np.testing.assert_array_equal(s["pumpSpeed"], 200.0)
        np.testing.assert_allclose(s["pumpInertia.w"], 200.0, rtol=1e-12)
        for n in ("turbineSpeed", "turbineInertia.w", "lockupClutch.capacity",
                  "converter.speedRatio"):
            np.testing.assert_array_equal(s[n], 0.0, err_msg=n)
    if unit == "Harlow":
        # The input shaft settles where the ten clutches (1 N*m each) balance
        # the drag: no net torque on it, and outputTorque constant.
        s = simulate_fmu(fmu_file(unit), output=["inputDrivingTorque", "clutchTorqueOnInput",
                                                 "outputTorque"])
        late = s["time"] >= 0.5
        assert np.all(np.abs(s["inputDrivingTorque"][late] + s["clutchTorqueOnInput"][late]) < 1e-2)
        assert np.ptp(s["outputTorque"][late]) < 1e-2
