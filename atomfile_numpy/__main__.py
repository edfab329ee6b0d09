"""The command line of atomfile_numpy: python -m atomfile_numpy check FILE... | info FILE.

check reads every block of each file and prints one line per file, "FILE: well formed" or
"FILE: line L, ITEM: what was expected and found"; its exit status is 0 when every file is
well formed, 1 when some file is malformed, 2 for a usage error or a file that cannot be read.
info prints a file's atom count, formula, cell, cell volume and number of blocks (frames).

atomfile_numpy is an extension module that is also a package (the extension is its
__init__), so that python -m finds this file beside it."""

import argparse
import sys

import numpy as np

import atomfile_numpy

WELL_FORMED, MALFORMED, FAILED = 0, 1, 2


def parser():
    p = argparse.ArgumentParser(
        prog="python -m atomfile_numpy",
        description="Check structure files (the cell on line 2) or describe one.",
        epilog="Exit status: 0 every file is well formed, 1 some file is malformed, "
        "2 a usage error or a file that cannot be read.",
    )
    commands = p.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True
    check = commands.add_parser("check", help="read every block of each file: well formed, or where it is not")
    check.add_argument("files", nargs="+", metavar="FILE")
    info = commands.add_parser("info", help="atom count, formula, cell, volume and frames of a file")
    info.add_argument("file", metavar="FILE")
    return p


def problem(error, path):
    """The reader's message without its 'File "NAME", ' opening, with a layout hint cut to a
    few words on the same line."""
    text = str(error)
    hint = ""
    if "\n(hint) " in text:
        text, hint = text.split("\n(hint) ", 1)
        for layout in ("an extended XYZ file", "a plain XYZ file"):
            if layout.split(" ", 1)[1] in hint:
                hint = " (this looks like %s)" % layout
    opening = 'File "%s", ' % path
    if text.startswith(opening):
        text = text[len(opening) :]
    return text + hint


def read(path):
    """(frames, None), or (None, (status, text)) for a file that cannot be read or is malformed."""
    try:
        return atomfile_numpy.read_frames(path), None
    except OSError as e:
        return None, (FAILED, "cannot read: %s" % (e.strerror or e))
    except (ValueError, MemoryError) as e:
        return None, (MALFORMED, problem(e, path))


def check(files):
    status = WELL_FORMED
    for path in files:
        _, failure = read(path)
        if failure is None:
            print("%s: well formed" % path)
        else:
            status = max(status, failure[0])
            print("%s: %s" % (path, failure[1]))
    return status


def formula(symbols):
    """Hill's order: C, then H, then the others alphabetically (all alphabetically without C)."""
    counts = {}
    for s in symbols:
        counts[s] = counts.get(s, 0) + 1
    order = sorted(counts)
    if "C" in counts:
        order = ["C"] + (["H"] if "H" in counts else []) + [s for s in order if s not in ("C", "H")]
    return "".join(s + (str(counts[s]) if counts[s] > 1 else "") for s in order) or "(no atoms)"


def number(x):
    return "%.10g" % x


def info(path):
    frames, failure = read(path)
    if failure is not None:
        print("%s: %s" % (path, failure[1]), file=sys.stderr)
        return failure[0]
    if not frames:
        print("%s: no blocks" % path, file=sys.stderr)
        return MALFORMED
    first = frames[0]
    cell = np.asarray(first.cell)
    counts = sorted({len(f) for f in frames})
    print(path)
    print(
        "  atoms:   %d%s"
        % (len(first), "" if len(counts) == 1 else " (first frame; %d to %d)" % (counts[0], counts[-1]))
    )
    print("  formula: %s" % formula(first.symbols))
    print("  cell:    %s" % " | ".join(" ".join(number(v) for v in row) for row in cell))
    print("  volume:  %s (the cell's length unit cubed)" % number(abs(np.linalg.det(cell))))
    print("  frames:  %d" % len(frames))
    return WELL_FORMED


def main(argv=None):
    arguments = parser().parse_args(argv)
    if arguments.command == "check":
        return check(arguments.files)
    return info(arguments.file)


if __name__ == "__main__":
    sys.exit(main())
