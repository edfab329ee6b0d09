"""The reader's 64-byte window over an atom line against its byte by byte scan: generated files
(random spacing, signs, exponents, long and short fields, damaged bytes) read in two children,
one with VARSKO_PLAIN_ATOM_LINES=1, give the same structure bit for bit or the same exception
and message (which names the line and the item)."""

import json
import os
import shutil
import signal
import subprocess
import tempfile

import pytest

pytest.importorskip("hypothesis")
from child import run_python  # noqa: E402
from hypothesis import given  # noqa: E402
from hypothesis import strategies as st

# Each child reads the files whose paths come on its standard input, one outcome a line.
READER = r"""
import json, sys
import atomfile_numpy
for path in sys.stdin:
    try:
        s = atomfile_numpy.read_xyz(path.rstrip("\n"))
        outcome = ["read", s.natom, s.symbols, s.cell.tobytes().hex(), s.positions.tobytes().hex()]
    except Exception as e:
        outcome = [type(e).__name__, str(e)]
    sys.stdout.write(json.dumps(outcome) + "\n")
    sys.stdout.flush()
"""


class Readers:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="varsko-atom-lines-")
        self.path = os.path.join(self.folder, "generated.xyz")
        self.children = {}
        for plain in (False, True):
            env = dict(os.environ)
            env.pop("VARSKO_PLAIN_ATOM_LINES", None)
            if plain:
                env["VARSKO_PLAIN_ATOM_LINES"] = "1"
            self.children[plain] = run_python(READER, env=env, wait=False, stdin=subprocess.PIPE)

    def read(self, content):
        with open(self.path, "wb") as f:
            f.write(content)
        outcomes = {}
        for child in self.children.values():
            child.stdin.write(self.path + "\n")
            child.stdin.flush()
        for plain, child in self.children.items():
            line = child.stdout.readline()
            assert line, "the reader child (plain %s) ended: %s" % (plain, child.stderr.read())
            outcomes[plain] = json.loads(line)
        return outcomes

    def close(self):
        for child in self.children.values():
            os.killpg(child.pid, signal.SIGKILL)
            child.communicate()
        shutil.rmtree(self.folder)


@pytest.fixture(scope="module")
def readers():
    started = Readers()
    yield started
    started.close()


SYMBOLS = ["H", "He", "C", "O", "Fe", "Og", "Xx", "c", "1x", "0", "119", "+6", "-6", "007"]
blanks = st.text(st.sampled_from([" ", "\t", "\r"]), min_size=1, max_size=12)
digits = st.text(st.sampled_from("0123456789"), min_size=1, max_size=24)


@st.composite
def real(draw):
    sign = draw(st.sampled_from(["", "", "-", "+"]))
    whole = draw(st.one_of(st.just(""), digits))
    point = draw(st.sampled_from(["", ".", "."]))
    fraction = draw(st.one_of(st.just(""), digits)) if point else ""
    if not whole and not fraction:
        whole = "0"
    exponent = ""
    if draw(st.integers(0, 3)) == 0:
        exponent = draw(st.sampled_from("eEdD")) + draw(st.sampled_from(["", "+", "-"]))
        exponent += draw(st.text(st.sampled_from("0123456789"), min_size=1, max_size=4))
    return sign + whole + point + fraction + exponent


@st.composite
def atom_line(draw):
    head = draw(st.one_of(st.integers(1, 118).map(str), st.sampled_from(SYMBOLS)))
    line = draw(st.sampled_from(["", "", " ", "\t"])) + head
    for _ in range(3):
        line += draw(blanks) + draw(real())
    line += draw(st.sampled_from(["", "", "", " ", "\t", "\r", " tail", " 1 2 3", ","]))
    return line


@st.composite
def structure_file(draw):
    n = draw(st.integers(0, 24))
    text = str(n) + "\n" + "cell: 10 0 0 | 0 10 0 | 0 0 10\n"
    lines = [draw(atom_line()) for _ in range(n + draw(st.integers(-1, 1)))]
    text += "\n".join(lines) + draw(st.sampled_from(["", "\n", "\r\n"]))
    # Bytes after the atoms give the window its reach on the last lines too.
    text += draw(st.sampled_from(["", "\n" * 100, " " * 100, "\nafter " * 20]))
    data = bytearray(text.encode("ascii"))
    for _ in range(draw(st.integers(0, 3))):
        at = draw(st.integers(0, len(data)))
        cut = draw(st.integers(0, 3))
        data[at : at + cut] = draw(
            st.one_of(
                st.binary(max_size=3),
                st.sampled_from([b"\n", b",", b" ", b"\t", b".", b"-", b"e", b"\x00", b"\xff", b"9" * 20]),
            )
        )
    return bytes(data)


@given(structure_file())
def test_the_window_and_the_byte_by_byte_scan_read_alike(readers, content):
    outcomes = readers.read(content)
    assert outcomes[False] == outcomes[True]
