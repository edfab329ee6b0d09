import os

import pytest
from xyz_support import WATER, write

import atomfile

BAD = "1\nnot a cell line\n"


def path_of_bytes(total, char="a"):
    """A relative path of `total` UTF-8 bytes in directories of at most 200 bytes."""
    unit = len(char.encode())
    parts, left = [], total
    while left > 200:
        parts.append(char * (150 // unit))
        left -= len(parts[-1].encode()) + 1
    last = char * (left // unit) + "x" * (left % unit)
    return "/".join(parts + [last])


@pytest.mark.parametrize(
    "total, char",
    [
        (127, "a"),
        (128, "a"),
        (129, "a"),
        (300, "a"),
        (129, "\u00e9"),
        (300, "\u6c34"),
    ],
)
def test_long_and_non_ascii_paths_are_used_whole(in_tmp, total, char):
    path = path_of_bytes(total, char)
    encoded = path.encode()
    assert len(encoded) == total
    if os.path.dirname(path):
        os.makedirs(os.path.dirname(path))
    write(path, WATER)
    # A file at the first 128 bytes, which a path cut at 128 bytes would open instead.
    cut = encoded[:128].rstrip(b"/")
    if total > 128 and not os.path.isdir(cut):
        write(cut, BAD)
    assert atomfile.read_xyz(path) is None


def test_trailing_blanks_are_not_part_of_the_path(in_tmp):
    write("water.xyz", WATER)
    write("water.xyz ", BAD)
    write(" water.xyz", BAD)
    assert atomfile.read_xyz("water.xyz   ") is None
    with pytest.raises(ValueError):
        atomfile.read_xyz(" water.xyz")  # leading blanks are part of the name
