"""python -m atomfile_numpy check FILE... and info FILE: what each prints and its exit status
(0 every file well formed, 1 some malformed, 2 usage or I/O error)."""

import os

import pytest
from child import run_python
from xyz_support import write

import atomfile_numpy

GOOD = b"3\ncell: 10 0 0 | 0 10 0 | 0 0 10\nO 0 0 0.119\nH 0 0.763 -0.477\nH 0 -0.763 -0.477\n"
DAMAGED = b"3\ncell: 10 0 0 | 0 10 0 | 0 0 10\nO 0 0 0.119\nH 0 0.763 x\nH 0 -0.763 -0.477\n"
EXTENDED = b'1\nLattice="5 0 0 0 5 0 0 0 5" Properties=species:S:1:pos:R:3\nH 0 0 0\n'


def cli(*args, cwd):
    return run_python(None, *args, module="atomfile_numpy", cwd=str(cwd))


@pytest.fixture
def files(tmp_path):
    write(str(tmp_path / "good.xyz"), GOOD)
    write(str(tmp_path / "damaged.xyz"), DAMAGED)
    write(str(tmp_path / "ext.xyz"), EXTENDED)
    write(str(tmp_path / "frames.xyz"), GOOD + GOOD.replace(b"O 0", b"C 0", 1))
    return tmp_path


@pytest.mark.parametrize(
    "names, status, lines",
    [
        (["good.xyz", "frames.xyz"], 0, ["good.xyz: well formed", "frames.xyz: well formed"]),
        (
            ["good.xyz", "damaged.xyz", "ext.xyz"],
            1,
            [
                "good.xyz: well formed",
                "damaged.xyz: line 4, atom 2 z coordinate: expected a real number, found 'x'",
                "ext.xyz: line 2, cell(3,1): expected a real number, found 'Properties=species:S:1:pos:R:3' "
                "(this looks like an extended XYZ file)",
            ],
        ),
        (
            ["damaged.xyz", "missing.xyz"],
            2,
            [
                "damaged.xyz: line 4, atom 2 z coordinate: expected a real number, found 'x'",
                "missing.xyz: cannot read: No such file or directory",
            ],
        ),
    ],
    ids=["all-good", "some-malformed", "one-unreadable"],
)
def test_check_prints_one_line_per_file_and_its_status(files, names, status, lines):
    result = cli("check", *names, cwd=files)
    assert (result.returncode, result.stdout.splitlines(), result.stderr) == (status, lines, "")


@pytest.mark.parametrize("args", [[], ["check"], ["lint", "good.xyz"], ["info", "a.xyz", "b.xyz"]])
def test_a_usage_error_exits_with_status_2(files, args):
    result = cli(*args, cwd=files)
    assert result.returncode == 2 and "usage: python -m atomfile_numpy" in result.stderr and result.stdout == ""


def test_info_prints_count_formula_cell_volume_and_frames(files):
    write(str(files / "cell.xyz"), b"2\ncell: 2 0 0 | 0 3 0 | 1 0 4.5\nH 0 0 0\nC 0 0 1\n")
    result = cli("info", "cell.xyz", cwd=files)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "cell.xyz",
        "  atoms:   2",
        "  formula: CH",
        "  cell:    2 0 0 | 0 3 0 | 1 0 4.5",
        "  volume:  27 (the cell's length unit cubed)",
        "  frames:  1",
    ]
    frames = cli("info", "frames.xyz", cwd=files)
    assert "  formula: H2O" in frames.stdout.splitlines() and "  frames:  2" in frames.stdout.splitlines()


@pytest.mark.parametrize("name, status", [("damaged.xyz", 1), ("missing.xyz", 2)])
def test_info_of_a_file_that_does_not_read(files, name, status):
    result = cli("info", name, cwd=files)
    assert result.returncode == status and result.stdout == "" and result.stderr.startswith(name + ": ")


def test_the_module_is_still_the_extension():
    # The package's __init__ is the extension: the same module, classes and pickles as before.
    assert atomfile_numpy.__name__ == atomfile_numpy.Structure.__module__ == "atomfile_numpy"
    assert os.path.basename(atomfile_numpy.__file__).startswith("__init__.") and atomfile_numpy.__file__.endswith(".so")
    assert callable(atomfile_numpy.read_xyz)
