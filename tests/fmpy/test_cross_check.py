"""The cross-check reference folder (tools/cross_check_refs.py).

Each unit's folder is re-simulated in FMPy from its _in.csv and _ref.opt
and compared with its _ref.csv: the same binary, inputs and options must
give the same values, so the band is 1e-9 of each signal's range (plus
1e-12), far inside the cross-check's own band for an importing tool's
result (which needs SciPy, not among the pinned packages). FMPy's validation of a vendor repository must report no
problem; since it silently skips folders at the wrong depth, the test also
checks which folders it validated: the three units for every platform.
"""

import os

import numpy as np
import pytest

from conftest import build_dir, fmu_file

pytest.importorskip("fmpy")
import cross_check_refs as xc  # noqa: E402

UNITS = ["Bexley", "Harlow", "Tilsen"]


@pytest.fixture(scope="module")
def repo(tmp_path_factory):
    for u in UNITS:
        fmu_file(u)
    out = str(tmp_path_factory.mktemp("xc"))
    made = xc.make_repository(build_dir(), out)
    return out, made


def folders(out, made):
    for platform, units in made.items():
        for u in units:
            yield platform, u, os.path.join(out, "fmus", "2.0", "cs", platform, xc.TOOL,
                                            xc.version(), u)


def test_layout_and_files(repo):
    out, made = repo
    assert "linux64" in made
    for platform, units in made.items():
        assert sorted(units) == UNITS, platform
    for platform, u, d in folders(out, made):
        names = sorted(os.listdir(d))
        assert names == sorted([u + ".fmu", u + "_in.csv", u + "_ref.csv", u + "_ref.opt",
                                "ReadMe.txt"]), d
        ref = xc.read_csv(os.path.join(d, u + "_ref.csv"))
        opt = xc.read_opt(os.path.join(d, u + "_ref.opt"))
        assert 1 <= len(ref.dtype.names) - 1 <= 10
        assert ref["time"][0] == opt["StartTime"] and ref["time"][-1] == pytest.approx(
            opt["StopTime"])
        assert os.path.getsize(os.path.join(d, u + "_ref.csv")) < 1e6
        assert platform in xc.platforms_of(os.path.join(d, u + ".fmu"))


def test_resimulation_matches_the_reference(repo):
    out, made = repo
    for platform, u, d in folders(out, made):
        ref = xc.read_csv(os.path.join(d, u + "_ref.csv"))
        opt = xc.read_opt(os.path.join(d, u + "_ref.opt"))
        inputs = xc.read_csv(os.path.join(d, u + "_in.csv"))
        names = list(ref.dtype.names[1:])
        result = xc.simulate(os.path.join(d, u + ".fmu"), inputs, opt, names)
        np.testing.assert_array_equal(result["time"], ref["time"])
        for n in names:
            band = 1e-9 * np.ptp(ref[n]) + 1e-12
            assert np.max(np.abs(result[n] - ref[n])) <= band, (platform, u, n)


def test_fmpy_validation_sees_every_unit_of_every_platform(repo, monkeypatch):
    from fmpy.cross_check import validate_vendor_repo as v

    out, made = repo
    seen = []
    original = v.validate_test_fmu

    def recording(model_dir):
        seen.append(os.path.relpath(model_dir, out).split(os.sep))
        return original(model_dir)

    monkeypatch.setattr(v, "validate_test_fmu", recording)
    count, results, problems = v.validate_repo(out)
    assert problems == []
    assert results == 0
    assert count == sum(len(units) for units in made.values())
    by_platform = {}
    for parts in seen:
        assert parts[:3] == ["fmus", "2.0", "cs"] and parts[4:6] == [xc.TOOL, xc.version()]
        by_platform.setdefault(parts[3], []).append(parts[6])
    assert {p: sorted(u) for p, u in by_platform.items()} == {p: UNITS for p in made}
