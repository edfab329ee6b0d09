import os
import signal

import pytest
from xyz_support import CELL, WATER, WRITTEN, run_python, write

import atomfile

EXAMPLES = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples")


@pytest.mark.parametrize(
    "content",
    [
        WATER,
        "0\n" + CELL,
        "0\ncell: 1 0 0 | 0 1 0 |\n 0 0 1\n",
        "\n\n3 water\n\n" + CELL + "\n8, 0.0, 0.0, 0.119 O\n1\t0.0 0.763D0 -0.477\n\n1 0 -0.763 -4.77d-1\n",
        "2\r\n" + CELL.replace("\n", "\r\n") + "O 0 0 0\r\nH 1.0 0.0\r\n0.0\r\n",
        "1\n" + CELL + "6 Infinity -inf NaN\n",
        WRITTEN,
        "1\n" + CELL + "6 0 0 1.2 C\nthis line and\n\x00\xff what follows are never read",
    ],
    ids=[
        "water",
        "count 0",
        "cell over two lines",
        "free format",
        "CR LF and a symbol",
        "special reals",
        "writer layout",
        "rubbish after the last atom",
    ],
)
def test_well_formed_files_read(in_tmp, content):
    write("good.xyz", content)
    assert atomfile.read_xyz("good.xyz") is None


@pytest.mark.parametrize("name", ["water.xyz", "benzene.xyz"])
def test_examples_read(name):
    assert atomfile.read_xyz(os.path.join(EXAMPLES, name)) is None


def test_reading_stops_after_the_last_atom_line(in_tmp):
    """From a pipe whose writer keeps it open: the read must return without its end."""
    os.mkfifo("pipe.xyz")
    feeder = run_python(
        ("import sys, time\nf = open('pipe.xyz', 'w')\nf.write(sys.argv[1])\nf.flush()\ntime.sleep(60)\n"),
        WATER + "more lines\n",
        wait=False,
    )
    try:
        assert atomfile.read_xyz("pipe.xyz") is None
        assert feeder.poll() is None  # the writer has not ended the input
    finally:
        os.killpg(feeder.pid, signal.SIGKILL)
        feeder.communicate()
