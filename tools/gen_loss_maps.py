#!/usr/bin/env python3
"""Generate the constant table store of the Harlow unit.

Writes models/harlow/harlow_tables.cpp: table 1 is the clutch friction
characteristic, tables 2 to 101 are the five slices of each of the twenty
transmission loss maps combiTable3D1 ... combiTable3D20.

How the loss-map data are made:
  * Two slices are the reference data and are kept verbatim: slice 1 of
    combiTable3D10 (a map over input speed and input torque) and slice 1 of
    combiTable3D12 (a map over input speed and the second input / 1000).
  * Every other slice of maps 2 to 10 is the combiTable3D10 slice-1 grid
    scaled by (slice maximum / 6.9), every other slice of maps 12 to 20 the
    combiTable3D12 slice-1 grid scaled by (slice maximum / 2.11). Values are
    rounded half up to two decimals in exact rational arithmetic, so each
    maximum lands exactly on its grid point (500 rev/min and 250 N*m, or
    7000 rev/min and 3000) and stays the largest value of its slice.
  * The guard rows and columns are then set from the data they repeat, and
    the two reverse maps, combiTable3D1 and combiTable3D11, are zero.

Usage:
  python3 tools/gen_loss_maps.py            write the file
  python3 tools/gen_loss_maps.py --check    exit 1 if the committed file differs
  python3 tools/gen_loss_maps.py --output F write to F instead
"""

import argparse
import math
import os
import sys
from fractions import Fraction

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = os.path.join(REPO_ROOT, "models", "harlow", "harlow_tables.cpp")

SMOOTHNESS = 0      # linear
EXTRAPOLATION = 2   # linear extrapolation

# Clutch characteristic over the sliding speed (1-D, 5 x 2).
CLUTCH_U = ["-1", "-0.2", "0", "0.2", "1"]
CLUTCH_Y = ["1", "1", "0", "-1", "-1"]

# Grid of every loss-map slice (2-D, 13 x 8).
SPEEDS = ["-1", "0", "500", "1000", "1500", "2000", "2500", "3000", "5000",
          "6000", "7000", "7001"]
TORQUE_COLUMNS = ["-1", "0", "20", "50", "100", "250", "251"]   # maps 1-10
SECOND_COLUMNS = ["-1", "0", "500", "1000", "2000", "3000", "3001"]  # maps 11-20
NUM_SLICES = 5
NUM_MAPS = 20

# Interior data (speeds 500 ... 7000) of the two reference slices. Maps 1-10:
# columns 20, 50, 100, 250. Maps 11-20: columns 0, 500, 1000, 2000, 3000.
TORQUE_SHAPE = [  # slice 1 of combiTable3D10
    ["0.55", "1.38", "2.76", "6.9"],   # 500
    ["0.49", "1.22", "2.44", "6.1"],   # 1000
    ["0.46", "1.14", "2.28", "5.7"],   # 1500
    ["0.42", "1.04", "2.08", "5.2"],   # 2000
    ["0.39", "0.98", "1.96", "4.9"],   # 2500
    ["0.38", "0.94", "1.88", "4.7"],   # 3000
    ["0.34", "0.84", "1.68", "4.2"],   # 5000
    ["0.33", "0.82", "1.64", "4.1"],   # 6000
    ["0.32", "0.8", "1.6", "4"],       # 7000
]
TORQUE_SHAPE_MAX = (0, 3)  # 500 rev/min, 250 N*m

SECOND_SHAPE = [  # slice 1 of combiTable3D12
    ["1.33", "1.43", "1.53", "1.63", "1.73"],  # 500
    ["1.36", "1.46", "1.56", "1.66", "1.76"],  # 1000
    ["1.39", "1.49", "1.59", "1.69", "1.79"],  # 1500
    ["1.42", "1.52", "1.62", "1.72", "1.82"],  # 2000
    ["1.45", "1.55", "1.65", "1.75", "1.85"],  # 2500
    ["1.47", "1.57", "1.67", "1.77", "1.87"],  # 3000
    ["1.59", "1.69", "1.79", "1.89", "1.99"],  # 5000
    ["1.65", "1.75", "1.85", "1.95", "2.05"],  # 6000
    ["1.71", "1.81", "1.91", "2.01", "2.11"],  # 7000
]
SECOND_SHAPE_MAX = (8, 4)  # 7000 rev/min, 3000

# Slice maxima, slices 1 to 5, by map number (reverse maps 1 and 11 are zero).
SLICE_MAXIMA = {
    2: ["14.28", "13.5", "12.72", "11.95", "11.17"],
    3: ["12.86", "12.21", "11.55", "10.92", "10.27"],
    4: ["11.58", "11.05", "10.49", "9.99", "9.46"],
    5: ["10.45", "10.02", "9.54", "9.17", "8.75"],
    6: ["9.45", "9.12", "8.72", "8.45", "8.12"],
    7: ["8.6", "8.35", "8.01", "7.83", "7.58"],
    8: ["7.89", "7.7", "7.42", "7.32", "7.13"],
    9: ["7.33", "7.19", "6.95", "6.91", "6.77"],
    10: ["6.9", "6.8", "6.6", "6.6", "6.5"],
    12: ["2.11", "2.14", "2.29", "2.75", "3.66"],
    13: ["2.37", "2.42", "2.62", "3.11", "4.21"],
    14: ["2.67", "2.74", "2.97", "3.51", "4.84"],
    15: ["3.03", "3.13", "3.42", "4.01", "5.61"],
    16: ["3.5", "3.63", "3.98", "4.64", "6.59"],
    17: ["3.88", "4.03", "4.44", "5.16", "7.39"],
    18: ["4.22", "4.4", "4.86", "5.62", "8.1"],
    19: ["4.74", "4.96", "5.49", "6.32", "9.2"],
    20: ["5.32", "5.58", "6.2", "7.11", "10.43"],
}


def map_position(m):
    """Position of combiTable3D<m> in the lexicographic order of map names."""
    names = sorted(str(k) for k in range(1, NUM_MAPS + 1))
    return names.index(str(m))


def slice_table_id(m, s):
    return 2 + 5 * map_position(m) + s - 1


def round_cents(q):
    """Round a non-negative rational to two decimals, half up, as a Fraction."""
    assert q >= 0
    cents = math.floor(q * 100 + Fraction(1, 2))
    return Fraction(cents, 100)


def scaled_core(shape, shape_max_at, maximum):
    """The interior grid of a slice: the shape scaled to the given maximum."""
    r0, c0 = shape_max_at
    peak = Fraction(shape[r0][c0])
    target = Fraction(maximum)
    core = [[round_cents(Fraction(v) * target / peak) for v in row] for row in shape]
    assert core[r0][c0] == target
    # The maximum must stay the strict largest of the interior data.
    for r, row in enumerate(core):
        for c, v in enumerate(row):
            if (r, c) != (r0, c0):
                assert v < target, (maximum, r, c, v)
    return core


def torque_slice(core):
    """13 x 8 table of a map over input torque (maps 1 to 10)."""
    cols = len(TORQUE_COLUMNS)
    zero = Fraction(0)
    grid = [[zero] * cols, [zero] * cols]                    # -1 and 0 rev/min
    for row in core:
        data = [zero, zero] + list(row)                     # -1 and 0 N*m
        grid.append(data + [data[-1]])                      # 251 repeats 250
    grid.append(list(grid[-1]))                             # 7001 repeats 7000
    return with_abscissas(grid, TORQUE_COLUMNS)


def second_slice(core):
    """13 x 8 table of a map over the second input (maps 11 to 20)."""
    cols = len(SECOND_COLUMNS)
    zero = Fraction(0)
    grid = [[zero] * cols, [zero] * cols]                    # -1 and 0 rev/min
    for row in core:
        data = [row[0]] + list(row)                         # -1 repeats 0
        grid.append(data + [data[-1]])                      # 3001 repeats 3000
    grid.append(list(grid[-1]))                             # 7001 repeats 7000
    return with_abscissas(grid, SECOND_COLUMNS)


def with_abscissas(grid, columns):
    assert len(grid) == len(SPEEDS)
    table = [[Fraction(0)] + [Fraction(c) for c in columns]]
    for speed, row in zip(SPEEDS, grid):
        assert len(row) == len(columns)
        table.append([Fraction(speed)] + row)
    return table


def zero_slice(columns):
    zero = Fraction(0)
    return with_abscissas([[zero] * len(columns) for _ in SPEEDS], columns)


def build_tables():
    """Returns {id: (rows, columns, [[Fraction]])} for all 101 tables."""
    tables = {1: [[Fraction(u), Fraction(y)] for u, y in zip(CLUTCH_U, CLUTCH_Y)]}
    for m in range(1, NUM_MAPS + 1):
        torque_map = m <= 10
        for s in range(1, NUM_SLICES + 1):
            if m in (1, 11):
                table = zero_slice(TORQUE_COLUMNS if torque_map else SECOND_COLUMNS)
            elif torque_map:
                table = torque_slice(
                    scaled_core(TORQUE_SHAPE, TORQUE_SHAPE_MAX, SLICE_MAXIMA[m][s - 1]))
            else:
                table = second_slice(
                    scaled_core(SECOND_SHAPE, SECOND_SHAPE_MAX, SLICE_MAXIMA[m][s - 1]))
            tid = slice_table_id(m, s)
            assert tid not in tables
            tables[tid] = table
    assert sorted(tables) == list(range(1, 102))
    return tables


def cpp_double(q):
    """Shortest text that reads back as the double nearest to q."""
    text = repr(float(q))
    assert float(text) == float(q)
    return text


def table_comment(tid):
    if tid == 1:
        return "clutch friction characteristic over the sliding speed (rad/s)"
    for m in range(1, NUM_MAPS + 1):
        for s in range(1, NUM_SLICES + 1):
            if slice_table_id(m, s) == tid:
                return "combiTable3D%d, slice %d" % (m, s)
    raise AssertionError(tid)


def render(tables):
    ids = sorted(tables)
    out = []
    out.append("// Generated by tools/gen_loss_maps.py -- do not edit by hand.")
    out.append("// Regenerate with `python3 tools/gen_loss_maps.py` from the repository root;")
    out.append("// `python3 tools/gen_loss_maps.py --check` fails when this file is out of date.")
    out.append("//")
    out.append("// Table 1: clutch characteristic (1-D, 5 x 2). Tables 2 to 101: the five")
    out.append("// slices of the loss maps combiTable3D1 ... combiTable3D20 (2-D, 13 x 8; row 1")
    out.append("// holds the column abscissas, column 1 the input speeds in rev/min), under")
    out.append("// ID 2 + 5p + s - 1 with p the map's position in the lexicographic order of")
    out.append("// the map names. All tables: linear, linear extrapolation.")
    out.append("//")
    out.append("// Slice 1 of combiTable3D10 (table 7) and of combiTable3D12 (table 17) are the")
    out.append("// reference data. The other slices of maps 2-10 and 12-20 are those grids scaled")
    out.append("// to each slice's maximum and rounded half up to two decimals; the reverse maps")
    out.append("// combiTable3D1 and combiTable3D11 are zero.")
    out.append("")
    out.append('#include "models/harlow/harlow_tables.h"')
    out.append("")
    out.append("namespace harlow {")
    out.append("namespace {")
    out.append("")
    for tid in ids:
        table = tables[tid]
        rows, cols = len(table), len(table[0])
        out.append("// Table %d: %s." % (tid, table_comment(tid)))
        out.append("const double kTable%d[%d] = {" % (tid, rows * cols))
        for row in table:
            out.append("    " + ", ".join(cpp_double(v) for v in row) + ",")
        out.append("};")
        out.append("")

    def wrapped(first, items):
        """Array items filled into lines of at most 96 characters."""
        line = first
        for item in items:
            if len(line) + len(item) > 96:
                out.append(line)
                line = "   "
            line += item
        out.append(line)
        out.append("};")
        out.append("")

    def int_array(name, values):
        out.append("const int64_t %s[%d] = {" % (name, len(ids) + 1))
        wrapped("    0,", [" %d," % v for v in values])

    int_array("kRows", [len(tables[t]) for t in ids])
    int_array("kColumns", [len(tables[t][0]) for t in ids])
    int_array("kSmoothness", [SMOOTHNESS for _ in ids])
    int_array("kExtrapolation", [EXTRAPOLATION for _ in ids])

    out.append("const double* const kValues[%d] = {" % (len(ids) + 1))
    out.append("    nullptr,")
    wrapped("   ", [" kTable%d," % tid for tid in ids])
    out.append("}  // namespace")
    out.append("")
    out.append("const tables::TableStore kTables = {%d, kRows, kColumns, kSmoothness, kExtrapolation,"
               % len(ids))
    out.append("                                  kValues};")
    out.append("")
    out.append("}  // namespace harlow")
    return "\n".join(out) + "\n"


def main(argv):
    parser = argparse.ArgumentParser(description="Generate the Harlow table store.")
    parser.add_argument("--check", action="store_true",
                        help="compare with the file on disk instead of writing it")
    parser.add_argument("--output", default=DEFAULT_OUTPUT, help="file to write or check")
    args = parser.parse_args(argv)

    text = render(build_tables())
    if args.check:
        try:
            with open(args.output, "r", encoding="utf-8", newline="") as f:
                current = f.read()
        except OSError as err:
            print("%s: cannot read: %s" % (args.output, err.strerror), file=sys.stderr)
            return 1
        if current != text:
            print("%s is out of date; run python3 tools/gen_loss_maps.py" % args.output,
                  file=sys.stderr)
            return 1
        return 0

    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
