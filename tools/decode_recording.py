#!/usr/bin/env python3
"""Decode the binary recording file of a simulation unit into CSV.

The file is a plain stream of little-endian IEEE doubles:

  header   nV, nP, then the nP parameter values (2 + nP doubles)
  frames   x[0] ... x[nV] (nV + 1 doubles each), x[0] being the time
  error    optional: -1e10 where a frame's time would stand, then one double
           per character of the failure text (the byte as a signed 8-bit
           number), ending with 0.0 for the terminating NUL; nothing follows

A failure in initialization can leave the error record directly after the two
leading header numbers, before any parameter value.

Column names come from the unit's modelDescription.xml (--fmu, given as the
.fmu archive, an extracted FMU directory or the XML file itself): the column
of x[i] is named after the real variable with value reference i. Without
--fmu the columns are x0 ... xN.

Exit status: 0 for a complete file, 1 for a malformed file (frames decoded
before the fault are still written), 2 when the file ends with an error
record (its text goes to stderr, the frames before it are written).

Uses the standard library only, so that it runs anywhere the unit does.
"""

import argparse
import csv
import math
import os
import struct
import sys
import xml.etree.ElementTree as ET
import zipfile

ERROR_MARKER = -1e10
EXIT_OK = 0
EXIT_MALFORMED = 1
EXIT_ERROR_RECORD = 2

# Sanity bound on the variable and parameter counts read from a header; the
# largest unit has a few hundred of each.
MAX_COUNT = 1_000_000


class MalformedRecording(Exception):
    """The file does not follow the recording layout."""


class Recording:
    """Decoded content of a recording file."""

    def __init__(self):
        self.n_vars = 0
        self.n_params = 0
        self.parameters = []  # nP values (empty if the file stops before them)
        self.frames = []  # lists of nV + 1 values
        self.error_text = None  # text of the error record, if any
        self.fault = None  # description of a layout fault, if any

    @property
    def frame_width(self):
        return self.n_vars + 1


def _count(value, what):
    if not math.isfinite(value) or value < 0 or value != math.floor(value) or value > MAX_COUNT:
        raise MalformedRecording(f"header {what} is {value!r}, not a non-negative integer")
    return int(value)


def _decode_error_text(values):
    """Turn the doubles after the marker into the failure text."""
    chars = bytearray()
    for i, v in enumerate(values):
        if v == 0.0:
            if i != len(values) - 1:
                raise MalformedRecording(
                    f"{len(values) - 1 - i} double(s) after the NUL that ends the error record")
            return chars.decode("utf-8", errors="replace")
        if not math.isfinite(v) or v != math.floor(v) or not -128 <= v <= 127:
            raise MalformedRecording(f"error record character {i} is {v!r}, not a signed byte")
        chars.append(int(v) & 0xFF)
    raise MalformedRecording("error record is not terminated by a NUL (0.0)")


def decode_bytes(data):
    """Decode the bytes of a recording file.

    Returns a Recording. A layout fault is stored in Recording.fault (with
    the frames decoded up to it) instead of being raised, so that callers can
    report the fault and still use what was readable.
    """
    rec = Recording()
    try:
        if len(data) % 8:
            raise MalformedRecording(
                f"file size {len(data)} is not a multiple of 8 bytes (one double)")
        n = len(data) // 8
        values = struct.unpack(f"<{n}d", data)
        if n < 2:
            raise MalformedRecording(f"file holds {n} double(s); the header needs at least 2")
        rec.n_vars = _count(values[0], "variable count nV")
        rec.n_params = _count(values[1], "parameter count nP")
        pos = 2
        if pos < n and values[pos] == ERROR_MARKER:
            # Failure right at the start of initialization: no parameters.
            rec.error_text = _decode_error_text(values[pos + 1:])
            return rec
        if n - pos < rec.n_params:
            raise MalformedRecording(
                f"header announces {rec.n_params} parameter(s), file holds {n - pos}")
        rec.parameters = list(values[pos:pos + rec.n_params])
        pos += rec.n_params
        width = rec.frame_width
        while pos < n:
            if values[pos] == ERROR_MARKER:
                rec.error_text = _decode_error_text(values[pos + 1:])
                return rec
            if n - pos < width:
                raise MalformedRecording(
                    f"last frame is truncated: {n - pos} of {width} doubles "
                    f"(frame {len(rec.frames)}, byte offset {pos * 8})")
            rec.frames.append(list(values[pos:pos + width]))
            pos += width
    except MalformedRecording as fault:
        rec.fault = str(fault)
    return rec


def decode_file(path):
    with open(path, "rb") as f:
        return decode_bytes(f.read())


def _model_description_xml(fmu):
    """Bytes of modelDescription.xml from an .fmu, a directory or the XML itself."""
    if os.path.isdir(fmu):
        with open(os.path.join(fmu, "modelDescription.xml"), "rb") as f:
            return f.read()
    if zipfile.is_zipfile(fmu):
        with zipfile.ZipFile(fmu) as zf:
            return zf.read("modelDescription.xml")
    with open(fmu, "rb") as f:
        return f.read()


def real_names_by_reference(fmu):
    """Map value reference -> name of the real variables of a model description."""
    root = ET.fromstring(_model_description_xml(fmu))
    names = {}
    mv = root.find("ModelVariables")
    if mv is None:
        return names
    for sv in mv.findall("ScalarVariable"):
        if sv.find("Real") is None:
            continue
        vr = int(sv.get("valueReference"))
        names.setdefault(vr, sv.get("name"))
    return names


def column_names(rec, names=None):
    names = names or {}
    return [names.get(i, f"x{i}") for i in range(rec.frame_width)]


def parameter_names(rec, names=None):
    names = names or {}
    first = rec.n_vars + 1  # parameters follow the variables in the real vector
    return [names.get(first + k, f"x{first + k}") for k in range(rec.n_params)]


def write_csv(rec, out, names=None):
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(column_names(rec, names))
    for frame in rec.frames:
        writer.writerow([repr(v) for v in frame])


def silence_closed_stdout():
    """After a BrokenPipeError on stdout (the reader stopped early): point
    stdout at the null device so that the interpreter's final flush does not
    fail again with a traceback."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


def main(argv=None):
    ap = argparse.ArgumentParser(
        description="Decode a unit's binary recording file into CSV.",
        epilog="Exit status: 0 complete file, 1 malformed file, 2 file ends with an error record.")
    ap.add_argument("recording", help="recording file (binary, little-endian doubles)")
    ap.add_argument("-o", "--output", help="CSV file to write (default: standard output)")
    ap.add_argument("--fmu", help="FMU (.fmu, extracted directory or modelDescription.xml) "
                                  "whose variable names label the columns")
    ap.add_argument("--parameters", metavar="CSV",
                    help="also write the header's parameter values as name,value rows")
    ap.add_argument("-q", "--quiet", action="store_true", help="no summary line on stderr")
    args = ap.parse_args(argv)

    try:
        rec = decode_file(args.recording)
    except OSError as e:
        print(f"decode_recording: cannot read {args.recording}: {e.strerror}", file=sys.stderr)
        return EXIT_MALFORMED

    names = None
    if args.fmu:
        try:
            names = real_names_by_reference(args.fmu)
        except (OSError, KeyError, ET.ParseError, zipfile.BadZipFile, ValueError, TypeError) as e:
            print(f"decode_recording: cannot read the model description of {args.fmu}: {e}",
                  file=sys.stderr)
            return EXIT_MALFORMED

    if args.output:
        with open(args.output, "w", newline="") as out:
            write_csv(rec, out, names)
    else:
        try:
            write_csv(rec, sys.stdout, names)
            sys.stdout.flush()
        except BrokenPipeError:
            # The reader stopped early (`... | head`): what it took is fine;
            # finish with the file's status.
            silence_closed_stdout()

    if args.parameters:
        with open(args.parameters, "w", newline="") as out:
            w = csv.writer(out, lineterminator="\n")
            w.writerow(["name", "value"])
            for name, v in zip(parameter_names(rec, names), rec.parameters):
                w.writerow([name, repr(v)])

    if not args.quiet:
        print(f"decode_recording: nV={rec.n_vars} nP={rec.n_params} frames={len(rec.frames)}",
              file=sys.stderr)
    if rec.fault is not None:
        print(f"decode_recording: malformed recording {args.recording}: {rec.fault}",
              file=sys.stderr)
        return EXIT_MALFORMED
    if rec.error_text is not None:
        print(f"decode_recording: error record: {rec.error_text.rstrip()}", file=sys.stderr)
        return EXIT_ERROR_RECORD
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
