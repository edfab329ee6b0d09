import os

import pytest
from xyz_support import run_python

import atomfile

ATOMS = 10**6


@pytest.fixture(scope="module")
def million_atoms(tmp_path_factory):
    """A million atom lines of 80 bytes, written line by line."""
    path = str(tmp_path_factory.mktemp("large") / "million.xyz")
    with open(path, "w") as f:
        f.write("%-11d\ncell: 50 0 0 | 0 50 0 | 0 0 50\n" % ATOMS)
        for i in range(ATOMS):
            f.write("%3d %24.17e %24.17e %24.17e\n" % (i % 118 + 1, i * 0.5, -i * 0.25, i / 7))
    return path


def without_fake_stacks():
    """This environment, except that under AddressSanitizer the frames of use-after-return
    checking (heap blocks of ASan's own, megabytes of them) stay out of the peak measured."""
    env = dict(os.environ)
    if env.get("ASAN_OPTIONS"):
        env["ASAN_OPTIONS"] += ":detect_stack_use_after_return=0"
    return env


def test_million_atoms_read_in_memory_bounded_by_the_record(million_atoms):
    size = os.path.getsize(million_atoms)
    assert size > 79 * ATOMS
    result = run_python(
        """
        import sys
        import atomfile

        def peak():
            with open("/proc/self/status") as f:
                return next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmHWM:"))

        before = peak()
        assert atomfile.read_xyz(sys.argv[1]) is None
        print(peak() - before)
    """,
        million_atoms,
        env=without_fake_stacks(),
    )
    assert result.returncode == 0, result.stderr
    growth = int(result.stdout)
    record = ATOMS * (24 + 2)  # three doubles and a two-character symbol per atom
    assert growth < record + 8 * 2**20 < size / 2


def test_failure_on_the_last_line_of_a_million_names_that_line(million_atoms):
    """Every line is counted, across every refill of the buffer."""
    with open(million_atoms, "r+") as f:
        f.write("%-11d" % (ATOMS + 1))
        f.seek(0, os.SEEK_END)
        f.write("6 1.0 2.0 zz\n")
    with pytest.raises(ValueError) as info:
        atomfile.read_xyz(million_atoms)
    assert str(info.value) == (
        "File \"%s\", line %d, atom %d z coordinate: expected a real number, found 'zz'"
        % (million_atoms, ATOMS + 3, ATOMS + 1)
    )
