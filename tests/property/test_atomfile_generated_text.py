"""atomfile.read_xyz on generated text: well-formed files read, and any text at all only
returns None or raises ValueError or OSError (MemoryError for a count too large to hold),
never a crash. Each read runs in a forked child."""

import os
import tempfile

import pytest

pytest.importorskip("hypothesis")
from hypothesis import given  # noqa: E402
from hypothesis import strategies as st
from isolated import run_isolated  # noqa: E402

import atomfile  # noqa: E402

SYMBOLS = ["H", "He", "C", "N", "O", "Fe", "Og"]
separators = st.sampled_from([" ", "  ", "\t", ",", ", ", " , ", "\t,\t"])
line_ends = st.sampled_from(["\n", "\r\n", "\n\n", "\n \n"])
words = st.text(
    st.characters(blacklist_characters=" \t\r\n,", min_codepoint=33, max_codepoint=0x2FFF), min_size=1, max_size=6
)
finite = st.floats(allow_nan=False, allow_infinity=False)
reals = st.one_of(
    finite.map(repr),
    finite.map(lambda x: "%.17E" % x),
    finite.map(lambda x: ("%.16E" % x).replace("E", "D")),
    finite.map(lambda x: ("%.5e" % x).replace("e", "d")),
    st.integers(-(10**6), 10**6).map(str),
    st.sampled_from(
        ["+2.", ".5", "-.5", "-0.0", "+0", "1E+017", "4.9406564584124654E-324", "1e-400", "NaN", "Infinity", "-inf"]
    ),
)
atoms = st.one_of(st.integers(1, 118).map(str), st.sampled_from(SYMBOLS), st.integers(1, 118).map(lambda z: "+%d" % z))


@st.composite
def well_formed(draw):
    n = draw(st.integers(0, 4))
    text = draw(st.sampled_from(["", "\n", " \n\t\n"])) + str(n)
    text += draw(st.sampled_from(["", " atoms", "\twords, more"])) + draw(line_ends)
    for row in range(3):
        values = [draw(words)] + [draw(reals) for _ in range(3)]
        for k, v in enumerate(values):
            first = row == 0 and k == 0
            # Values may continue on the next line, but a step never begins with a comma.
            text += "" if first else draw(st.one_of(separators, line_ends))
            text += v
    for _ in range(n):
        text += draw(line_ends) + draw(st.sampled_from(["", " ", "\t"])) + draw(atoms)
        for _ in range(3):
            text += draw(separators) + draw(reals)
        text += draw(st.sampled_from(["", " C", " 1 2 3", ", tail"]))
    return text + draw(st.sampled_from(["", "\n", "\r\n", "\nlines after the atoms\n"]))


@st.composite
def damaged(draw):
    text = draw(well_formed())
    for _ in range(draw(st.integers(1, 3))):
        at = draw(st.integers(0, len(text)))
        cut = draw(st.integers(0, 8))
        text = (
            text[:at]
            + draw(st.one_of(st.just(""), st.text(max_size=6), words, separators, line_ends))
            + text[at + cut :]
        )
    return text


def write(content):
    fd, path = tempfile.mkstemp(suffix=".xyz")
    with os.fdopen(fd, "wb") as f:
        f.write(content if isinstance(content, bytes) else content.encode("utf-8"))
    return path


def read_documented(path, must_read):
    try:
        result = atomfile.read_xyz(path)
    except ValueError as e:
        assert not must_read, str(e)
        assert str(e).startswith('File "%s", line ' % path), str(e)
    except OSError as e:
        assert not must_read, str(e)
    except MemoryError as e:
        assert not must_read
        assert str(e).startswith('File "%s", line ' % path), str(e)
    else:
        assert result is None


def check(content, must_read):
    path = write(content)
    try:
        run_isolated(read_documented, path, must_read)
    finally:
        os.remove(path)


@given(well_formed())
def test_well_formed_text_reads(text):
    check(text, True)


@given(st.one_of(damaged(), st.text(max_size=300), st.binary(max_size=300)))
def test_any_text_returns_none_or_raises_value_or_os_error(content):
    check(content, False)
