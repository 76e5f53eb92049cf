#!/usr/bin/env python3
"""The driveline rig as an SSP system, run in a second master (libcosimpy).

Usage:  tools/driveline_ssp.py [BUILD_DIR] [--step H] [--variant short]

Writes BUILD_DIR/ssp/driveline/ (SystemStructure.ssd with the two units,
their connectors and connections, the scenario's start values and the
inputs' values at the start time as parameter bindings, resources/*.fmu)
and the same as BUILD_DIR/ssp/driveline.ssp, loads it with libcosimpy's SSP
loader and runs it with its fixed-step algorithm. SSP has no time tables, so
the rig's time-varying inputs (engine speed, output speed, clutch commands)
are applied before each step through libcosimpy's override manipulator.

libcosimpy's fixed-step algorithm steps all units at once and transfers the
connections after the step (both units see each other's values of t): the
"jacobi" scheme of tools/driveline.py. The FMPy master in that scheme makes
the same calls at the same points and agrees bit for bit; against the rig's
own scheme (Harlow first, Bexley with Harlow's new speed) the two masters
agree within a band of each signal's range (see BANDS).
"""

import argparse
import os
import shutil
import sys
import zipfile
from xml.sax.saxutils import quoteattr

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import driveline  # noqa: E402
import scenarios  # noqa: E402

NS = {
    "ssd": "http://ssp-standard.org/SSP1/SystemStructureDescription",
    "ssc": "http://ssp-standard.org/SSP1/SystemStructureCommon",
    "ssv": "http://ssp-standard.org/SSP1/SystemStructureParameterValues",
}
# Largest deviation between the two masters' schemes, as a fraction of each
# signal's range over the run, at 1 ms and 10 ms.
BANDS = {0.001: 0.005, 0.01: 0.02}
COMPARED = ["Harlow.inputSpeed", "Harlow.outputTorque", "Harlow.powerLoss",
            "Bexley.turbineTorque", "Bexley.pumpTorque", "Bexley.powerLoss",
            "Bexley.turbineInertia.w", "Bexley.lockupClutch.capacity"]


def initial_values(scenario):
    """{unit: {name: value}}: start values and the inputs at the start time."""
    out = {u: {} for u in scenario["fmus"]}
    for q, v in scenario.get("start_values", {}).items():
        u, name = driveline.split(q)
        out[u][name] = float(v)
    for q, points in scenario["inputs"].items():
        u, name = driveline.split(q)
        out[u][name] = float(scenarios._value_at(points, scenario["start_time"], "right"))
    return out


def system_structure(scenario, stop_time=None):
    """Text of SystemStructure.ssd for the coupled scenario."""
    from fmpy import read_model_description

    connectors = {u: {} for u in scenario["fmus"]}
    for c in scenario["connections"]:
        (fu, fn), (tu, tn) = driveline.split(c["from"]), driveline.split(c["to"])
        connectors[fu][fn] = "output"
        connectors[tu][tn] = "input"
    for q in scenario["inputs"]:
        u, name = driveline.split(q)
        connectors[u][name] = "input"
    starts = initial_values(scenario)
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<ssd:SystemStructureDescription version="1.0" name="driveline"'
             + "".join(f' xmlns:{k}="{v}"' for k, v in NS.items()) + ">",
             f'  <ssd:System name="driveline" description={quoteattr(scenario["title"])}>',
             "    <ssd:Elements>"]
    for u in scenario["fmus"]:
        md = read_model_description(
            os.path.join(scenario["_build_dir"], "fmus", u + ".fmu"))
        units = {v.name: v.unit for v in md.modelVariables}
        lines.append(f'      <ssd:Component name="{u}" type="application/x-fmu-sharedlibrary" '
                     f'source="resources/{u}.fmu">')
        lines.append("        <ssd:Connectors>")
        for name, kind in connectors[u].items():
            unit = f' unit="{units[name]}"' if units.get(name) else ""
            lines.append(f'          <ssd:Connector name="{name}" kind="{kind}">'
                         f'<ssc:Real{unit}/></ssd:Connector>')
        lines.append("        </ssd:Connectors>")
        lines += ["        <ssd:ParameterBindings>", "          <ssd:ParameterBinding>",
                  "            <ssd:ParameterValues>",
                  f'              <ssv:ParameterSet version="1.0" name="{u}_initial">',
                  "                <ssv:Parameters>"]
        for name, value in starts[u].items():
            lines.append(f'                  <ssv:Parameter name="{name}">'
                         f'<ssv:Real value="{value!r}"/></ssv:Parameter>')
        lines += ["                </ssv:Parameters>", "              </ssv:ParameterSet>",
                  "            </ssd:ParameterValues>", "          </ssd:ParameterBinding>",
                  "        </ssd:ParameterBindings>", "      </ssd:Component>"]
    lines.append("    </ssd:Elements>")
    lines.append("    <ssd:Connections>")
    for c in scenario["connections"]:
        (fu, fn), (tu, tn) = driveline.split(c["from"]), driveline.split(c["to"])
        lines.append(f'      <ssd:Connection startElement="{fu}" startConnector="{fn}" '
                     f'endElement="{tu}" endConnector="{tn}"/>')
    lines += ["    </ssd:Connections>", "  </ssd:System>",
              f'  <ssd:DefaultExperiment startTime="{scenario["start_time"]!r}" '
              f'stopTime="{float(stop_time or scenario["stop_time"])!r}"/>',
              "</ssd:SystemStructureDescription>", ""]
    return "\n".join(lines)


def write_ssp(scenario, build_dir, out_dir, stop_time=None):
    """Write <out_dir>/SystemStructure.ssd with resources/ and the zipped
    <out_dir>.ssp; returns the directory."""
    scenario = dict(scenario, _build_dir=build_dir)
    if os.path.isdir(out_dir):
        shutil.rmtree(out_dir)
    os.makedirs(os.path.join(out_dir, "resources"))
    for u in scenario["fmus"]:
        shutil.copy(os.path.join(build_dir, "fmus", u + ".fmu"),
                    os.path.join(out_dir, "resources", u + ".fmu"))
    with open(os.path.join(out_dir, "SystemStructure.ssd"), "w", encoding="utf-8") as f:
        f.write(system_structure(scenario, stop_time))
    with zipfile.ZipFile(out_dir.rstrip("/") + ".ssp", "w", zipfile.ZIP_DEFLATED) as z:
        for root, _, files in os.walk(out_dir):
            for name in files:
                path = os.path.join(root, name)
                z.write(path, os.path.relpath(path, out_dir))
    return out_dir


def run_cosim(scenario, ssp_dir, step=None, stop_time=None):
    """Run the SSP system in libcosimpy; returns (result, parameters) laid
    out like driveline.simulate's (held inputs reconstructed from the
    override values and the transferred connections)."""
    from libcosimpy.CosimExecution import CosimExecution
    from libcosimpy.CosimLogging import CosimLogLevel, log_output_level
    from libcosimpy.CosimManipulator import CosimManipulator
    from libcosimpy.CosimObserver import CosimObserver

    log_output_level(CosimLogLevel.ERROR)
    h = step or scenario["step"]
    step_ns = int(round(h * 1e9))
    t0 = scenario["start_time"]
    n = int(round(((stop_time or scenario["stop_time"]) - t0) / h))
    ex = CosimExecution.from_ssp_file(ssp_dir, step_size=step_ns)
    index = {u: ex.slave_index_from_instance_name(u) for u in scenario["fmus"]}
    refs = {u: {v.name.decode() if isinstance(v.name, bytes) else v.name: v.reference
                for v in ex.slave_variables(index[u])} for u in scenario["fmus"]}
    # libcosimpy applies the system's parameter bindings to inputs and
    # parameters but not to a state's start value (Bexley's pumpInertia.w, a
    # local): all initial values go through its API as well.
    for u, values in initial_values(scenario).items():
        for name, value in values.items():
            assert ex.real_initial_value(index[u], refs[u][name], value), (u, name)
    observer = CosimObserver.create_last_value()
    ex.add_observer(observer=observer)
    manipulator = CosimManipulator.create_override()
    ex.add_manipulator(manipulator=manipulator)
    recorded = {u: list(dict.fromkeys(driveline.RECORDED[u]
                                      + [driveline.split(q)[1] for q in scenario["inputs"]
                                         if q.startswith(u + ".")]))
                for u in scenario["fmus"]}
    (speed_from, speed_to), (torque_from, torque_to) = (
        (driveline.split(c["from"]), driveline.split(c["to"])) for c in scenario["connections"])
    recorded["Bexley"].append(speed_to[1])
    recorded["Harlow"].append(torque_to[1])
    inputs = {}
    for q, points in scenario["inputs"].items():
        u, name = driveline.split(q)
        inputs.setdefault(u, {})[name] = points
    columns = ["time"] + [f"{u}.{name}" for u in scenario["fmus"] for name in recorded[u]]
    rows = []

    def sample(t, held):
        row = [t]
        for u in scenario["fmus"]:
            values = dict(zip(recorded[u], observer.last_real_values(
                slave_index=index[u], variable_references=[refs[u][m] for m in recorded[u]])))
            values.update(held[u])
            row += [values[m] for m in recorded[u]]
        rows.append(row)

    held = {u: {} for u in scenario["fmus"]}
    for k in range(n):
        t = (int(round(t0 * 1e9)) + k * step_ns) / 1e9
        for u, table in inputs.items():
            values = {m: scenarios._value_at(pts, t, "right") for m, pts in table.items()}
            manipulator.slave_real_values(index[u], [refs[u][m] for m in values],
                                          list(values.values()))
            held[u] = dict(values)
        assert ex.step(), f"libcosimpy failed the step at t = {t}"
        sample((int(round(t0 * 1e9)) + (k + 1) * step_ns) / 1e9, held)
    params = {}
    for u in scenario["fmus"]:
        names = driveline.PARAMETERS[u]
        values = observer.last_real_values(slave_index=index[u],
                                           variable_references=[refs[u][m] for m in names])
        params.update({f"{u}.{m}": v for m, v in zip(names, values)})
    data = np.array(rows)
    result = np.zeros(len(data), dtype=[(c, np.float64) for c in columns])
    for j, c in enumerate(columns):
        result[c] = data[:, j]
    return result, params


def aligned(fmpy_result, cosim_result):
    """The FMPy rows at the libcosimpy communication points (the state after
    initialization is not observable there, so its rows start at t_1)."""
    first = int(np.argmin(np.abs(fmpy_result["time"] - cosim_result["time"][0])))
    return fmpy_result[first:first + len(cosim_result)]


def deviation(a, b, names=COMPARED):
    """{name: largest |a - b| / range of a}, a and b aligned row by row."""
    out = {}
    for name in names:
        x, y = a[name], b[name]
        span = float(np.max(x) - np.min(x)) or 1.0
        out[name] = float(np.max(np.abs(x - y))) / span
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description="Run the driveline rig from an SSP file.")
    ap.add_argument("build_dir", nargs="?", default="build")
    ap.add_argument("--step", type=float)
    ap.add_argument("--variant")
    args = ap.parse_args(argv)
    build_dir = os.path.abspath(args.build_dir)
    s = driveline.load(variant=args.variant)
    ssp = write_ssp(s, build_dir, os.path.join(build_dir, "ssp", "driveline"))
    h = args.step or s["step"]
    r_cosim, params = run_cosim(s, ssp, step=h)
    r_jacobi, _ = driveline.simulate(s, build_dir, step=h, scheme="jacobi")
    r_rig, _ = driveline.simulate(s, build_dir, step=h)
    print(f"{ssp}/SystemStructure.ssd (and {ssp}.ssp): {len(r_cosim)} points, step {h:g} s")
    r_jacobi, r_rig = aligned(r_jacobi, r_cosim), aligned(r_rig, r_cosim)
    same = {n: bool(np.array_equal(r_cosim[n], r_jacobi[n])) for n in COMPARED}
    print("  libcosimpy vs FMPy, same calls (jacobi): "
          + ("bit for bit" if all(same.values()) else
             "differ in " + ", ".join(n for n, v in same.items() if not v)))
    dev = deviation(r_rig, r_cosim)
    print("  libcosimpy vs FMPy rig scheme, largest deviation / range: "
          + ", ".join(f"{n} {100 * v:.3f} %" for n, v in dev.items()))
    c = driveline.checks(s, r_cosim, params)
    print(f"  libcosimpy run: window residual {100 * c['window_residual']:.3f} % of the pump "
          f"work, slip " + ", ".join(f"{g}: {v:.3f}" for g, v in c["slip"].items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
