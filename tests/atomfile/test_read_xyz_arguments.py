import pathlib
import sys

import pytest
from xyz_support import WATER, write

import atomfile


class SubStr(str):
    pass


@pytest.mark.parametrize(
    "argument, exception, message",
    [
        (None, AttributeError, "'NoneType' object has no attribute 'encode'"),
        (b"water.xyz", TypeError, "Argument 'xyz_file_in' has incorrect type (expected str, got bytes)"),
        (42, TypeError, "Argument 'xyz_file_in' has incorrect type (expected str, got int)"),
        (bytearray(b"x"), TypeError, "Argument 'xyz_file_in' has incorrect type (expected str, got bytearray)"),
        (SubStr("water.xyz"), TypeError, "Argument 'xyz_file_in' has incorrect type (expected str, got SubStr)"),
        (
            pathlib.PurePosixPath("water.xyz"),
            TypeError,
            "Argument 'xyz_file_in' has incorrect type (expected str, got PurePosixPath)",
        ),
        ("water\0.xyz", ValueError, "embedded null byte"),
    ],
)
def test_argument_checks(in_tmp, argument, exception, message):
    write("water.xyz", WATER)
    write("water", "rubbish")  # what a path cut at the NUL would open
    with pytest.raises(exception) as info:
        atomfile.read_xyz(argument)
    assert type(info.value) is exception
    assert str(info.value) == message


def test_unencodable_string_raises_the_encoding_error(in_tmp):
    with pytest.raises(UnicodeEncodeError):
        atomfile.read_xyz("water\udcff.xyz")


# CPython names a builtin function with its module in argument errors from 3.9 on.
NAME = "read_xyz()" if sys.version_info < (3, 9) else "atomfile.read_xyz()"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: atomfile.read_xyz(), NAME + " takes exactly one argument (0 given)"),
        (lambda: atomfile.read_xyz("a", "b"), NAME + " takes exactly one argument (2 given)"),
        (lambda: atomfile.read_xyz(xyz_file_in="a"), NAME + " takes no keyword arguments"),
    ],
)
def test_one_positional_argument_only(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_good_file_returns_none_prints_nothing_and_is_left_unchanged(in_tmp, capfd):
    path = in_tmp / write("water.xyz", WATER)
    before = (path.read_bytes(), path.stat().st_mtime_ns)
    assert atomfile.read_xyz("water.xyz") is None
    assert (path.read_bytes(), path.stat().st_mtime_ns) == before
    assert capfd.readouterr() == ("", "")
