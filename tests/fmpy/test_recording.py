"""The recording file: decoder on hand-built files, and files written by Tilsen."""

import math
import os
import struct

import pytest

import decode_recording as dr
from conftest import unit_refs

MARK = -1e10


def doubles(*values):
    return struct.pack(f"<{len(values)}d", *values)


def text_doubles(text):
    """Error text as the file holds it: one double per byte, signed, then NUL."""
    return [float(b - 256 if b > 127 else b) for b in text.encode()] + [0.0]


# --- decoder on hand-built files ------------------------------------------

def test_header_parameters_and_frames():
    data = doubles(2.0, 3.0, 10.0, 20.0, 30.0,
                   0.0, 1.0, 2.0,
                   0.5, 1.5, 2.5)
    rec = dr.decode_bytes(data)
    assert rec.fault is None and rec.error_text is None
    assert (rec.n_vars, rec.n_params, rec.parameters) == (2, 3, [10.0, 20.0, 30.0])
    assert rec.frames == [[0.0, 1.0, 2.0], [0.5, 1.5, 2.5]]
    assert dr.column_names(rec) == ["x0", "x1", "x2"]
    assert dr.parameter_names(rec) == ["x3", "x4", "x5"]


@pytest.mark.parametrize("layout, frames", [
    ("after_frames", 1),      # failure in a later step
    ("after_header", 0),      # failure before the first frame
    ("no_parameters", 0),     # failure at the start of initialization
])
def test_error_record(layout, frames):
    body = {"after_frames": [2.0, 1.0, 7.0, 0.0, 1.0, 2.0],
            "after_header": [2.0, 1.0, 7.0],
            "no_parameters": [2.0, 1.0]}[layout]
    rec = dr.decode_bytes(doubles(*body, MARK, *text_doubles("abc")))
    assert rec.fault is None
    assert rec.error_text == "abc"
    assert len(rec.frames) == frames


def test_error_text_bytes_are_signed():
    text = "t=1 \u00b5s"  # a two-byte UTF-8 character, both bytes above 127
    values = text_doubles(text)
    assert min(values) < 0
    rec = dr.decode_bytes(doubles(4.0, 0.0, MARK, *values))
    assert rec.error_text == text


@pytest.mark.parametrize("data, fault", [
    (b"", "header needs at least 2"),
    (doubles(4.0), "header needs at least 2"),
    (doubles(4.0, 0.0) + b"\0\0\0", "multiple of 8"),
    (doubles(-1.0, 0.0), "not a non-negative integer"),
    (doubles(2.5, 0.0), "not a non-negative integer"),
    (doubles(math.nan, 0.0), "not a non-negative integer"),
    (doubles(2.0, 3.0, 1.0), "announces 3 parameter"),
    (doubles(4.0, 0.0, 0.0, 1.0, 2.0, 3.0, 4.0, 0.1, 1.0), "truncated: 2 of 5"),
    (doubles(4.0, 0.0, MARK, 97.0, 98.0), "not terminated"),
    (doubles(4.0, 0.0, MARK, 97.0, 0.0, 0.0), "after the NUL"),
    (doubles(4.0, 0.0, MARK, 300.0, 0.0), "not a signed byte"),
    (doubles(4.0, 0.0, MARK, 97.5, 0.0), "not a signed byte"),
], ids=lambda p: p if isinstance(p, str) else None)
def test_malformed_files(data, fault):
    rec = dr.decode_bytes(data)
    assert rec.fault is not None and fault in rec.fault


def test_truncated_file_keeps_complete_frames():
    rec = dr.decode_bytes(doubles(1.0, 0.0, 0.0, 5.0, 0.1, 6.0, 0.2))
    assert rec.frames == [[0.0, 5.0], [0.1, 6.0]]
    assert "truncated" in rec.fault


@pytest.mark.parametrize("content, status, stderr_part", [
    (doubles(1.0, 0.0, 0.0, 5.0), dr.EXIT_OK, "frames=1"),
    (doubles(1.0, 0.0, 0.0, 5.0, MARK, *text_doubles("bad")), dr.EXIT_ERROR_RECORD,
     "error record: bad"),
    (doubles(1.0, 0.0, 0.0), dr.EXIT_MALFORMED, "malformed"),
])
def test_command_line(tmp_path, capsys, content, status, stderr_part):
    src = tmp_path / "rec.bin"
    src.write_bytes(content)
    out = tmp_path / "rec.csv"
    assert dr.main([str(src), "-o", str(out)]) == status
    assert stderr_part in capsys.readouterr().err
    lines = out.read_text().splitlines()
    assert lines[0] == "x0,x1"
    if status != dr.EXIT_MALFORMED:
        assert lines[1] == "0.0,5.0"


def test_command_line_missing_file(tmp_path, capsys):
    assert dr.main([str(tmp_path / "none.bin")]) == dr.EXIT_MALFORMED
    assert "cannot read" in capsys.readouterr().err


def test_reader_that_stops_early(tmp_path):
    """`decode_recording.py rec.bin | head -1`: no traceback, the file's status."""
    import subprocess
    import sys

    src = tmp_path / "rec.bin"
    src.write_bytes(doubles(1.0, 0.0, *[float(v) for k in range(50000) for v in (k, 2 * k)]))
    p = subprocess.Popen([sys.executable, dr.__file__, str(src), "-q"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert p.stdout.readline() == b"x0,x1\n"
    p.stdout.close()
    err = p.stderr.read().decode()
    assert p.wait() == dr.EXIT_OK
    assert "Traceback" not in err and "Broken pipe" not in err, err


# --- files written by Tilsen ----------------------------------------------

def _run_tilsen_with_recording(tilsen_fmu, bin_path, stop_time, interval, u1=None):
    fmpy = pytest.importorskip("fmpy")
    from fmpy.fmi2 import FMU2Slave

    tilsen_refs = unit_refs("Tilsen")
    unzipdir = fmpy.extract(tilsen_fmu)
    md = fmpy.read_model_description(unzipdir)
    fmu = FMU2Slave(guid=md.guid, unzipDirectory=unzipdir,
                    modelIdentifier=md.coSimulation.modelIdentifier, instanceName="rec")
    fmu.instantiate()
    try:
        fmu.setString([tilsen_refs.recordingFileName], [str(bin_path)])
        fmu.setupExperiment(startTime=0.0, stopTime=stop_time)
        fmu.enterInitializationMode()
        if u1 is not None:
            fmu.setReal([tilsen_refs.u1], [u1])
        fmu.exitInitializationMode()
        t = 0.0
        for _ in range(round(stop_time / interval)):
            fmu.doStep(currentCommunicationPoint=t, communicationStepSize=interval)
            t += interval
        fmu.terminate()
    finally:
        fmu.freeInstance()


def test_tilsen_recording_of_two_steps(tilsen_fmu, tmp_path):
    bin_path = tmp_path / "tilsen.bin"
    _run_tilsen_with_recording(tilsen_fmu, bin_path, 0.02, 0.01)
    raw = bin_path.read_bytes()
    assert len(raw) == 8 * (2 + 3 * 5)
    values = struct.unpack("<17d", raw)
    assert values[:2] == (4.0, 0.0)

    rec = dr.decode_file(bin_path)
    assert rec.fault is None and rec.error_text is None
    assert [f[0] for f in rec.frames] == pytest.approx([0.0, 0.01, 0.02], abs=1e-15)
    for t, s, y, u1, u2 in rec.frames:
        assert s == pytest.approx(1.0 - math.exp(-100.0 * t), abs=1e-3)
        assert (y, u1, u2) == (s, 1.0, 1.0)


def test_tilsen_recording_with_fmpy_master_and_names(tilsen_fmu, tmp_path):
    import run_demos
    import scenarios

    bin_path = tmp_path / "tilsen.bin"
    scenario = scenarios.load_scenario("tilsen_step")
    rows = run_demos.run_with_recording(scenario, tilsen_fmu, str(bin_path))
    out = tmp_path / "tilsen.csv"
    assert dr.main([str(bin_path), "-o", str(out), "--fmu", tilsen_fmu, "-q"]) == dr.EXIT_OK
    lines = out.read_text().splitlines()
    assert lines[0] == "time,lag,y,u1,u2"
    assert len(lines) == 1 + rows
    last = [float(v) for v in lines[-1].split(",")]
    assert last[0] == pytest.approx(scenario["stop_time"])
    assert last[3:] == [3.0, 0.5]
    assert last[2] == pytest.approx(0.5 * last[1], rel=1e-12)


def test_tilsen_failed_initialization_ends_with_error_record(tilsen_fmu, tmp_path):
    from fmpy.fmi1 import FMICallException

    bin_path = tmp_path / "fail.bin"
    with pytest.raises(FMICallException):
        _run_tilsen_with_recording(tilsen_fmu, bin_path, 0.01, 0.01, u1=math.inf)
    raw = bin_path.read_bytes()
    values = struct.unpack(f"<{len(raw) // 8}d", raw)
    assert values[:3] == (4.0, 0.0, MARK) and values[-1] == 0.0
    rec = dr.decode_bytes(raw)
    assert rec.fault is None and rec.frames == []
    assert "index-1 and derivative evaluation failure" in rec.error_text
    assert dr.main([str(bin_path), "-o", os.devnull, "-q"]) == dr.EXIT_ERROR_RECORD


def test_tilsen_recording_name_as_an_fmpy_start_value(tilsen_fmu, tmp_path):
    """FMPy sets start values in initialization mode, after the setup: the
    name still takes effect, and the file is that of a name set first."""
    fmpy = pytest.importorskip("fmpy")

    late = tmp_path / "late.bin"
    fmpy.simulate_fmu(tilsen_fmu, stop_time=0.02, output_interval=0.01,
                      start_values={"recordingFileName": str(late)})
    early = tmp_path / "early.bin"
    _run_tilsen_with_recording(tilsen_fmu, early, 0.02, 0.01)
    assert late.read_bytes() == early.read_bytes()
    rec = dr.decode_file(late)
    assert rec.fault is None and len(rec.frames) == 3
