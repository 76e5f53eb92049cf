#!/usr/bin/env python3
"""Linux/Windows parity: the demo scenarios on the .so and, under wine, on
the .dll of the same .fmu, every Real (and Integer) variable compared bit for
bit after initialization and after every 1 ms step; then a state serialized
on one platform is continued on the other and compared with the
uninterrupted run. Needs only the standard library.

  parity.py --native fmu_parity --win64 fmu_parity.exe --wine-run tools/wine_run.sh
            --wine-prefix DIR --fmus build/fmus --scenarios scenarios --work DIR
"""
import argparse
import array
import json
import os
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zipfile

STEP = 1e-3

STALL = {"turbineSpeed": [[0.0, 0.0]], "lockupCommand": [[0.0, 0.0]],
         "pumpSpeed": [[0.0, 0.0], [0.5, 200.0]]}

# name, scenario file, stop time, replaced inputs (a number: an Integer or
# Enumeration start value), tolerance (None: the scenario's, else the
# unit's default), cross-platform continuation
CASES = [
    ("Tilsen step", "tilsen_step", 2.0, {}, None, False),
    ("Bexley stall", "bexley_runup", 2.0, STALL, None, False),
    ("Bexley run-up", "bexley_runup", None, {}, None, True),
    ("Harlow launch and up-shifts", "harlow_upshifts", None, {}, None, True),
    ("Bexley stall, tolerance 0.001", "bexley_runup", 2.0, STALL, 1e-3, False),
    ("Bexley run-up, tolerance 0.001", "bexley_runup", None, {}, 1e-3, False),
    ("Harlow launch and up-shifts, tolerance 0.001", "harlow_upshifts", None, {}, 1e-3, True),
    ("Bexley run-up, stiff solver", "bexley_runup", None, {"solver": 2}, None, True),
    ("Harlow launch and up-shifts, stiff solver", "harlow_upshifts", None, {"solver": 2}, None,
     True),
]


def bits(v):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", float(v)))[0]


def variables(fmu):
    with zipfile.ZipFile(fmu) as z:
        root = ET.fromstring(z.read("modelDescription.xml"))
    md = {"guid": root.get("guid"), "reals": [], "integers": [], "vr": {}}
    for sv in root.iter("ScalarVariable"):
        vr = int(sv.get("valueReference"))
        md["vr"][sv.get("name")] = vr
        if sv.find("Real") is not None:
            md["reals"].append(vr)
        elif sv.find("Integer") is not None or sv.find("Enumeration") is not None:
            md["integers"].append(vr)
    md["reals"] = sorted(set(md["reals"]))
    md["integers"] = sorted(set(md["integers"]))
    return md


def write_case(path, unit, md, scenario, stop, inputs, tol):
    steps = int(round((stop - scenario["start_time"]) / STEP))
    lines = ["unit %s %s" % (unit, md["guid"]),
             "steps %d %s %s %s" % (steps, bits(STEP), bits(scenario["start_time"]),
                                    "none" if tol is None else bits(tol)),
             "reals %d %s" % (len(md["reals"]), " ".join(map(str, md["reals"]))),
             "integers %d %s" % (len(md["integers"]), " ".join(map(str, md["integers"])))]
    assert not scenario.get("consistent_starts"), "the case file carries fixed start values only"
    for name, value in scenario.get("start_values", {}).items():
        lines.append("start %d %s" % (md["vr"][name], bits(value)))
    for name, value in list(inputs.items()):
        if not isinstance(value, list):
            lines.append("integer %d %d" % (md["vr"][name], value))
            del inputs[name]
    for name, points in inputs.items():
        lines.append("input %d %d %s" % (md["vr"][name], len(points),
                                         " ".join(bits(t) + " " + bits(v) for t, v in points)))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return steps


class Runner:
    def __init__(self, args, libdirs):
        self.args = args
        self.libdirs = libdirs

    def start(self, platform, unit, *argv):
        env = dict(os.environ)
        env["FMU_UNIT_LIBRARY_DIR"] = self.libdirs[unit][platform]
        if platform == "linux64":
            cmd = [self.args.native]
        else:
            cmd = [self.args.wine_run, self.args.wine_prefix, self.args.win64]
        return subprocess.Popen(cmd + list(argv), env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)


def finish(procs):
    ok = True
    for what, p in procs:
        out, _ = p.communicate()
        if p.returncode != 0:
            print("%s failed (%d): %s" % (what, p.returncode, out.strip()))
            ok = False
    return ok


def compare(a_path, b_path, n_real, n_int, first_step):
    """Counts differing doubles; returns (compared, differing, first divergence)."""
    with open(a_path, "rb") as f:
        a = f.read()
    with open(b_path, "rb") as f:
        b = f.read()
    rec = 8 * n_real + 4 * n_int
    if len(a) != len(b) or len(a) % rec:
        return None
    records = len(a) // rec
    compared = records * n_real
    if a == b:
        return compared, 0, None
    differing, first = 0, None
    for k in range(records):
        ra, rb = a[k * rec:(k + 1) * rec], b[k * rec:(k + 1) * rec]
        if ra == rb:
            continue
        da = array.array("d", ra[:8 * n_real])
        db = array.array("d", rb[:8 * n_real])
        qa = array.array("Q", ra[:8 * n_real])
        qb = array.array("Q", rb[:8 * n_real])
        diff = [i for i in range(n_real) if qa[i] != qb[i]]
        differing += len(diff)
        if not diff:  # only the integers differ
            differing += 1
        if first is None:
            i = diff[0] if diff else 0
            first = "step %d (t = %.3f s), vr %d: %r vs %r" % (first_step + k, da[0], i,
                                                               da[i], db[i])
    return compared, differing, first


def main():
    ap = argparse.ArgumentParser()
    for opt in ("native", "win64", "wine-run", "wine-prefix", "fmus", "scenarios", "work"):
        ap.add_argument("--" + opt, required=True)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)

    units = sorted({json.load(open(os.path.join(args.scenarios, c[1] + ".json")))["fmu"]
                    for c in CASES})
    libdirs, mds = {}, {}
    for unit in units:
        fmu = os.path.join(args.fmus, unit + ".fmu")
        dest = os.path.join(args.work, unit)
        with zipfile.ZipFile(fmu) as z:
            names = z.namelist()
            for platform in ("linux64", "win64"):
                if not any(n.startswith("binaries/%s/" % platform) and not n.endswith("/")
                           for n in names):
                    print("%s has no binaries/%s" % (fmu, platform))
                    return 1
            z.extractall(dest)
        libdirs[unit] = {p: os.path.join(dest, "binaries", p) for p in ("linux64", "win64")}
        mds[unit] = variables(fmu)
    run = Runner(args, libdirs)

    failures = 0
    rows = []
    for title, stem, stop, replaced, tol, cross in CASES:
        scenario = json.load(open(os.path.join(args.scenarios, stem + ".json")))
        unit = scenario["fmu"]
        md = mds[unit]
        inputs = dict(scenario["inputs"])
        inputs.update(replaced)
        stop = scenario["stop_time"] if stop is None else stop
        key = "".join(ch if ch.isalnum() else "_" for ch in title.lower())
        case = os.path.join(args.work, key + ".case")
        steps = write_case(case, unit, md, scenario, stop, inputs,
                           scenario.get("tolerance") if tol is None else tol)
        half = steps // 2
        p = {k: os.path.join(args.work, "%s.%s" % (key, k)) for k in (
            "linux", "windows", "image_linux", "image_windows", "linux_to_windows",
            "windows_to_linux")}
        save = ["save", str(half)]
        procs = [("%s on linux64" % title,
                  run.start("linux64", unit, case, p["linux"], *(save + [p["image_linux"]] if cross else []))),
                 ("%s on win64" % title,
                  run.start("win64", unit, case, p["windows"], *(save + [p["image_windows"]] if cross else [])))]
        if not finish(procs):
            failures += 1
            continue
        n_real, n_int = len(md["reals"]), len(md["integers"])
        checks = [(title, p["linux"], p["windows"], 0)]
        if cross:
            procs = [("%s: linux64 image continued on win64" % title,
                      run.start("win64", unit, case, p["linux_to_windows"], "resume", p["image_linux"])),
                     ("%s: win64 image continued on linux64" % title,
                      run.start("linux64", unit, case, p["windows_to_linux"], "resume", p["image_windows"]))]
            if not finish(procs):
                failures += 1
                continue
            rec = 8 * n_real + 4 * n_int
            with open(p["linux"], "rb") as f:
                tail = f.read()[(half + 1) * rec:]
            p["linux_tail"] = p["linux"] + ".tail"
            with open(p["linux_tail"], "wb") as f:
                f.write(tail)
            checks.append(("%s, linux64 state continued on win64" % title,
                           p["linux_tail"], p["linux_to_windows"], half + 1))
            checks.append(("%s, win64 state continued on linux64" % title,
                           p["linux_tail"], p["windows_to_linux"], half + 1))
        for what, a, b, first_step in checks:
            r = compare(a, b, n_real, n_int, first_step)
            if r is None:
                rows.append((what, "-", "-", "traces of different length"))
                failures += 1
                continue
            compared, differing, first = r
            rows.append((what, "{:,}".format(compared), "{:,}".format(differing), first or "-"))
            if differing:
                failures += 1
        if not failures:  # the traces are large; keep them only to look at a failure
            for path in p.values():
                if os.path.exists(path):
                    os.remove(path)

    width = max(len(r[0]) for r in rows) if rows else 10
    print("%-*s %14s %12s  %s" % (width, "run (1 ms steps)", "doubles", "differing",
                                  "first divergence"))
    for r in rows:
        print("%-*s %14s %12s  %s" % (width, r[0], r[1], r[2], r[3]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
