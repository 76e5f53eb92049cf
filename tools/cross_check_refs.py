#!/usr/bin/env python3
"""Reference results of the three units, laid out as the FMI cross-check
expects of an exporting tool.

Usage:  tools/cross_check_refs.py [BUILD_DIR] [--out DIR] [--tolerance TOL]

Writes DIR (default BUILD_DIR/cross-check) as a vendor repository:

  fmus/2.0/cs/<platform>/<TOOL>/<VERSION>/<Unit>/
      <Unit>.fmu       the unit as built
      <Unit>_in.csv    the inputs of the unit's scenario (a time listed twice
                       is a step: value before, value after)
      <Unit>_ref.csv   the reference: at most ten important variables from
                       StartTime to StopTime at every communication point
      <Unit>_ref.opt   StartTime, StopTime, StepSize, RelTol
      ReadMe.txt       what the run is

for every platform whose binaries the .fmu carries (linux64; win64 when the
Windows cross-build went into it). The references are simulated through
FMPy from exactly those inputs and options, at a tight tolerance, with the
linux64 binary, and the ReadMe says so: FMPy's remoting server, tried for
running the win64 binary under wine, ran the first unit and then exited on
its second start ("Lock file ... open. Exiting.") with the client left
waiting.
"""

import argparse
import csv
import os
import re
import shutil
import sys
import zipfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import scenarios  # noqa: E402

TOOL = "TransmissionFmus"
TOLERANCE = 1e-9
# Unit: (scenario, reference variables), at most ten each. A checker sets
# only the inputs, so each scenario starts from the unit's published start
# values (Bexley's: the steady stall at 200 rad/s that bexley_at_speed runs).
UNITS = {
    "Tilsen": ("tilsen_step", ["lag", "y"]),
    "Bexley": ("bexley_at_speed", ["pumpTorque", "turbineTorque", "powerLoss",
                                "lockupClutch.capacity", "pumpInertia.w", "turbineInertia.w",
                                "lockupClutch.w_slip", "converter.speedRatio"]),
    "Harlow": ("harlow_upshifts", ["inputSpeed", "outputTorque", "powerLoss", "lossTorque",
                                   "clutch_1st.capacity", "clutch_2nd.capacity",
                                   "clutch_3rd.capacity", "clutch_4th.capacity"]),
}
PLATFORMS = ("linux64", "win64")


def version():
    """The project version, from the top-level CMakeLists.txt."""
    with open(os.path.join(HERE, "..", "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", f.read())
    return m.group(1)


def platforms_of(fmu):
    with zipfile.ZipFile(fmu) as z:
        names = z.namelist()
    return [p for p in PLATFORMS if any(n.startswith(f"binaries/{p}/") and not n.endswith("/")
                                        for n in names)]


def write_csv(path, table):
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(table.dtype.names)
        for row in table:
            w.writerow([repr(float(v)) for v in row])


def read_csv(path):
    return np.genfromtxt(path, delimiter=",", names=True, deletechars="")


def read_opt(path):
    from fmpy.util import read_ref_opt_file
    return read_ref_opt_file(path)


def simulate(fmu, inputs, opt, names):
    """The unit through FMPy (native binary) from an input table and the
    options of a _ref.opt file, recording `names`."""
    from fmpy import simulate_fmu

    return simulate_fmu(fmu, start_time=opt["StartTime"], stop_time=opt["StopTime"],
                        output_interval=opt["StepSize"], relative_tolerance=opt["RelTol"],
                        input=inputs, output=names, fmi_type="CoSimulation",
                        remote_platform=None)


def make_unit(unit, fmu, folder, platform, tolerance):
    name, variables = UNITS[unit]
    s = scenarios.load_scenario(name)
    if s["start_values"] or s.get("consistent_starts"):
        raise ValueError(f"scenario {name!r} sets start values, which a cross-check "
                         "reference cannot carry")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(fmu, os.path.join(folder, unit + ".fmu"))
    inputs = scenarios.input_table(s["inputs"])
    write_csv(os.path.join(folder, unit + "_in.csv"), inputs)
    opt_path = os.path.join(folder, unit + "_ref.opt")
    with open(opt_path, "w") as f:
        f.write(f"StartTime, {s['start_time']!r}\nStopTime, {s['stop_time']!r}\n"
                f"StepSize, {s['step']!r}\nRelTol, {tolerance!r}\n")
    # Simulate from the files just written, as a checker will.
    result = simulate(os.path.join(folder, unit + ".fmu"),
                      read_csv(os.path.join(folder, unit + "_in.csv")), read_opt(opt_path),
                      variables)
    ref = np.zeros(len(result), dtype=[("time", np.float64)] + [(v, np.float64)
                                                                for v in variables])
    for v in ("time", *variables):
        ref[v] = result[v]
    write_csv(os.path.join(folder, unit + "_ref.csv"), ref)
    with open(os.path.join(folder, "ReadMe.txt"), "w") as f:
        f.write(f"{unit}: {s['title']}\n\n{s['description']}\n\n"
                f"Inputs: {unit}_in.csv (linear between rows, a repeated time is a step).\n"
                f"Reference: {unit}_ref.csv, {', '.join(variables)}, at every communication "
                f"point of {s['step']!r} s from {s['start_time']!r} s to {s['stop_time']!r} s, "
                f"simulated as a co-simulation with relative tolerance {tolerance!r} "
                f"(the tolerance handed to fmi2SetupExperiment), with the linux64 "
                f"binary of this .fmu.\nExported by {TOOL} {version()} from the scenario "
                f"scenarios/{name}.json.\n")


def make_repository(build_dir, out, tolerance=TOLERANCE):
    """Write the vendor repository; returns {platform: [units]}."""
    if os.path.isdir(os.path.join(out, "fmus")):
        shutil.rmtree(os.path.join(out, "fmus"))
    made = {}
    for unit in UNITS:
        fmu = os.path.join(build_dir, "fmus", unit + ".fmu")
        for platform in platforms_of(fmu):
            folder = os.path.join(out, "fmus", "2.0", "cs", platform, TOOL, version(), unit)
            make_unit(unit, fmu, folder, platform, tolerance)
            made.setdefault(platform, []).append(unit)
    return made


def main(argv=None):
    ap = argparse.ArgumentParser(description="Write the cross-check reference folder.")
    ap.add_argument("build_dir", nargs="?", default="build")
    ap.add_argument("--out")
    ap.add_argument("--tolerance", type=float, default=TOLERANCE)
    args = ap.parse_args(argv)
    build_dir = os.path.abspath(args.build_dir)
    out = args.out or os.path.join(build_dir, "cross-check")
    made = make_repository(build_dir, out, args.tolerance)
    for platform, units in made.items():
        print(f"{out}/fmus/2.0/cs/{platform}/{TOOL}/{version()}: {', '.join(units)}")
    from fmpy.cross_check.validate_vendor_repo import validate_repo
    count, _, problems = validate_repo(out)
    print(f"fmpy.cross_check: {count} FMUs validated, {len(problems)} problems")
    for p in problems:
        print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
