"""The driveline rig from its SSP file (SystemStructure.ssd) in libcosimpy,
against the FMPy master loop of tools/driveline.py (short variant: launch,
lock-up and the 1-2 upshift, 5 s at 1 ms).

- The system file is valid against the SSP schema (FMPy's reader validates).
- libcosimpy's fixed-step algorithm steps both units at once with each
  other's values of t; the FMPy master in that scheme makes the same calls
  at the same points, and every recorded signal agrees bit for bit.
- The rig's own scheme (Harlow first, Bexley with Harlow's new speed) holds
  Bexley's inputs one step later; its 0.5 s window means agree with
  libcosimpy's within 0.5 % of each signal's range.
- libcosimpy's run passes the rig's energy and slip checks.
"""

import numpy as np
import pytest

from conftest import build_dir, fmu_file

pytest.importorskip("fmpy")
pytest.importorskip("libcosimpy")
import driveline  # noqa: E402
import driveline_ssp  # noqa: E402

BAND = 0.005  # of each signal's range, 0.5 s window means, 1 ms


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    fmu_file("Bexley"), fmu_file("Harlow")
    s = driveline.load(variant="short")
    ssp = driveline_ssp.write_ssp(s, build_dir(), str(tmp_path_factory.mktemp("ssp") / "rig"))
    cosim, params = driveline_ssp.run_cosim(s, ssp)
    jacobi, _ = driveline.simulate(s, build_dir(), scheme="jacobi")
    rig, _ = driveline.simulate(s, build_dir())
    return s, ssp, cosim, params, driveline_ssp.aligned(jacobi, cosim), \
        driveline_ssp.aligned(rig, cosim)


def test_system_structure_is_valid_and_names_both_units(runs):
    from fmpy.ssp.ssd import read_ssd

    s, ssp, *_ = runs
    ssd = read_ssd(ssp + ".ssp")  # validates against the schema
    assert sorted(c.name for c in ssd.system.elements) == ["Bexley", "Harlow"]
    pairs = {(c.startElement, c.startConnector, c.endElement, c.endConnector)
             for c in ssd.system.connections}
    assert pairs == {("Harlow", "inputSpeed", "Bexley", "turbineSpeed"),
                     ("Bexley", "turbineTorque", "Harlow", "inputTorque")}


def test_same_calls_give_the_same_bits(runs):
    s, _, cosim, _, jacobi, _ = runs
    assert len(cosim) == round((s["stop_time"] - s["start_time"]) / s["step"])
    np.testing.assert_array_equal(cosim["time"], jacobi["time"])
    for name in cosim.dtype.names:
        np.testing.assert_array_equal(cosim[name], jacobi[name], err_msg=name)


def test_window_means_agree_with_the_rig_scheme(runs):
    _, _, cosim, _, _, rig = runs
    a = driveline.window_means(rig, 0.5, driveline_ssp.COMPARED)
    b = driveline.window_means(cosim, 0.5, driveline_ssp.COMPARED)
    for name in driveline_ssp.COMPARED:
        span = np.ptp(rig[name])
        for t in a:
            assert abs(a[t][name] - b[t][name]) <= BAND * span, (name, t)


def test_second_master_passes_the_physics_checks(runs):
    s, _, cosim, params, _, _ = runs
    c = driveline.checks(s, cosim, params)
    assert c["window_residual"] < s["checks"]["energy_band"]["0.001"]
    assert set(c["slip"]) == {1, 2}
    assert max(c["slip"].values()) <= s["checks"]["slip_band"]
