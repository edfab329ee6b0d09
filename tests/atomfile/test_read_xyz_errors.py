import errno
import os
import shutil

import pytest
from xyz_support import CELL, WATER, needs_plain_allocator, run_python, write

import atomfile

EXPECT_ELEMENT = "expected an atomic number from 1 to 118 or an element symbol"


@pytest.mark.parametrize(
    "content, message",
    [
        ("", "line 1, atom count: expected an integer, found end of file"),
        ("\n\n", "line 3, atom count: expected an integer, found end of file"),
        ("three\n" + CELL, "line 1, atom count: expected an integer, found 'three'"),
        ("3.0\n" + CELL, "line 1, atom count: expected an integer, found '3.0'"),
        ("2147483648\n" + CELL, "line 1, atom count: expected an integer that fits in 32 bits, found '2147483648'"),
        ("\n-1\n" + CELL, "line 2, atom count: expected a count of 0 or more, found '-1'"),
        ("-2147483648\n" + CELL, "line 1, atom count: expected a count of 0 or more, found '-2147483648'"),
        ("-2147483649\n" + CELL, "line 1, atom count: expected an integer that fits in 32 bits, found '-2147483649'"),
        # The bound on one value: 1 MiB is read to its end, one byte more is refused.
        pytest.param(
            "9" * (1 << 20) + "\n" + CELL,
            "line 1, atom count: expected an integer, found '%s...'" % ("9" * 40),
            id="count of 1 MiB",
        ),
        pytest.param(
            "9" * ((1 << 20) + 1) + "\n" + CELL,
            "line 1, atom count: expected a value shorter than 1 MiB, found '%s...'" % ("9" * 40),
            id="count of 1 MiB and 1 byte",
        ),
        ("1\n", "line 2, cell row 1 label: expected a label, found end of file"),
        ("1\ncell: 1 0 zero | 0 1 0 | 0 0 1\n", "line 2, cell(1,3): expected a real number, found 'zero'"),
        ("1\ncell: 1 0 0 | 0 1 0 |\n", "line 3, cell(3,1): expected a real number, found end of file"),
        ("1\ncell: 1 0 0 | 0 1 0\n", "line 3, cell row 3 label: expected a label, found end of file"),
        (
            "1\ncell: 1 0 0 | 0 1e400 0 | 0 0 1\n",
            "line 2, cell(2,2): expected a real number within the range of double, found '1e400'",
        ),
        ("1\n" + CELL + "Xx 0 0 0\n", "line 3, atom 1 element: %s, found 'Xx'" % EXPECT_ELEMENT),
        ("1\n" + CELL + "fe 0 0 0\n", "line 3, atom 1 element: %s, found 'fe'" % EXPECT_ELEMENT),
        ("1\n" + CELL + "0 0 0 0\n", "line 3, atom 1 element: %s, found '0'" % EXPECT_ELEMENT),
        ("1\n" + CELL + "119 0 0 0\n", "line 3, atom 1 element: %s, found '119'" % EXPECT_ELEMENT),
        ("1\n" + CELL + "-6 0 0 0\n", "line 3, atom 1 element: %s, found '-6'" % EXPECT_ELEMENT),
        ("1\n" + CELL + "99999999999 0 0 0\n", "line 3, atom 1 element: %s, found '99999999999'" % EXPECT_ELEMENT),
        # Digits then other characters: neither a number nor a symbol, on each path of an atom line
        # (the short line, the window over a line with bytes enough after it, value by value).
        ("1\n" + CELL + "1x 0 0 0\n", "line 3, atom 1 element: %s, found '1x'" % EXPECT_ELEMENT),
        ("1\n" + CELL + "12x 0 0 0\n", "line 3, atom 1 element: %s, found '12x'" % EXPECT_ELEMENT),
        ("1\n" + CELL + "1x 0 0 0\n" + "\n" * 200, "line 3, atom 1 element: %s, found '1x'" % EXPECT_ELEMENT),
        ("1\n" + CELL + "1x, 0, 0, 0\n", "line 3, atom 1 element: %s, found '1x'" % EXPECT_ELEMENT),
        ("1\n" + CELL + "6 1 two 3\n", "line 3, atom 1 y coordinate: expected a real number, found 'two'"),
        ("1\n" + CELL + "6 1 2 3x\n", "line 3, atom 1 z coordinate: expected a real number, found '3x'"),
        ("1\n" + CELL + "6 1,,3 4\n", "line 3, atom 1 y coordinate: expected a real number, found ','"),
        ("1\n" + CELL + "6 3*0.0\n", "line 3, atom 1 x coordinate: expected a real number, found '3*0.0'"),
        ("1\n" + CELL + "6 1 2 1.5q3\n", "line 3, atom 1 z coordinate: expected a real number, found '1.5q3'"),
        (
            "1\n" + CELL + "6 1 2 " + "9" * 50 + "e\n",
            "line 3, atom 1 z coordinate: expected a real number, found '%s...'" % ("9" * 40),
        ),
        # Up to 40 bytes a value is shown whole.
        (
            "1\n" + CELL + "6 1 2 " + "9" * 39 + "e\n",
            "line 3, atom 1 z coordinate: expected a real number, found '%s'" % ("9" * 39 + "e"),
        ),
        (
            "1\n" + CELL + "6 1 2 " + "9" * 40 + "e\n",
            "line 3, atom 1 z coordinate: expected a real number, found '%s...'" % ("9" * 40),
        ),
        # A short atom line takes its last value from the next line, so the last atom meets the end.
        ("2\n" + CELL + "6 1 2\n6 1 2 3\n", "line 5, atom 2 element: %s, found end of file" % EXPECT_ELEMENT),
        ("3\n" + CELL + "8 0 0 0\n1 0 0 1\n", "line 5, atom 3 element: %s, found end of file" % EXPECT_ELEMENT),
        ("1\n" + CELL + "8 0 0", "line 3, atom 1 z coordinate: expected a real number, found end of file"),
    ],
)
def test_malformed_content_raises_value_error(in_tmp, content, message):
    write("bad.xyz", content)
    with pytest.raises(ValueError) as info:
        atomfile.read_xyz("bad.xyz")
    assert str(info.value) == 'File "bad.xyz", ' + message


AT_X = 'File "bad.xyz", line 3, atom 1 x coordinate: expected a real number, found '


@pytest.mark.parametrize(
    "content, message",
    [
        # Bytes that are not UTF-8 are escaped by the decoding; control bytes and NUL by the reader.
        (b"1\n" + CELL.encode() + b"6 \xff 2 3\n", AT_X + "'\\xff'"),
        (b"1\n" + CELL.encode() + b"6 0.5\x000 2 3\n", AT_X + "'0.5\\x000'"),
        (b"1\n" + CELL.encode() + b"6 \x1b0.5 2 3\n", AT_X + "'\\x1b0.5'"),
        (b"1\n" + CELL.encode() + b"6 \x7f\x01\x0b\x0c\x1f 2 3\n", AT_X + "'\\x7f\\x01\\x0b\\x0c\\x1f'"),
        (b"1\n" + CELL.encode() + b"6 \xc3\xa90 2 3\n", AT_X + "'\u00e90'"),  # UTF-8 stays
        (b"1\n" + CELL.encode() + b"6 " + b"\x00" * 50 + b" 2 3\n", AT_X + "'%s...'" % ("\\x00" * 40)),
        # A byte-order mark is named; it is no part of any value of the layout.
        (
            b"\xef\xbb\xbf3\n" + CELL.encode(),
            "File \"bad.xyz\", line 1, atom count: expected an integer, found '\ufeff3' (the file "
            "starts with a UTF-8 byte-order mark)",
        ),
        (
            "3\n".encode("utf-16"),
            "File \"bad.xyz\", line 1, atom count: expected an integer, found '\\xff\\xfe3\\x00' (the "
            "file starts with a UTF-16 byte-order mark)",
        ),
        (
            b"\xfe\xff" + "3\n".encode("utf-16-be"),
            "File \"bad.xyz\", line 1, atom count: expected an integer, found '\\xfe\\xff\\x003\\x00' (the "
            "file starts with a UTF-16 byte-order mark)",
        ),
        (
            b" \xef\xbb\xbf3\n" + CELL.encode(),
            "File \"bad.xyz\", line 1, atom count: expected an integer, found '\ufeff3'",
        ),
    ],
)
def test_message_shows_every_byte_of_the_text_found(in_tmp, content, message):
    write("bad.xyz", content)
    with pytest.raises(ValueError) as info:
        atomfile.read_xyz("bad.xyz")
    assert str(info.value) == message


@pytest.mark.parametrize(
    "path, exception, code",
    [
        ("missing.xyz", FileNotFoundError, errno.ENOENT),
        ("", FileNotFoundError, errno.ENOENT),
        ("   ", FileNotFoundError, errno.ENOENT),
        ("subdir", IsADirectoryError, errno.EISDIR),
        ("water.xyz/inside", NotADirectoryError, errno.ENOTDIR),
    ],
)
def test_unopenable_file_raises_the_matching_os_error(in_tmp, path, exception, code):
    os.mkdir("subdir")
    write("water.xyz", WATER)
    with pytest.raises(OSError) as info:
        atomfile.read_xyz(path)
    assert type(info.value) is exception
    assert (info.value.errno, info.value.filename) == (code, path)
    assert str(info.value) == "[Errno %d] %s: %r" % (code, os.strerror(code), path)


def test_unreadable_file_raises_permission_error(tmp_path):
    path = write(str(tmp_path / "secret.xyz"), WATER)
    os.chmod(path, 0)
    prefix = ()
    if os.geteuid() == 0:
        # Root reads every file; without these capabilities it cannot.
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            pytest.skip("running as root without setpriv")
        prefix = (setpriv, "--bounding-set=-dac_override,-dac_read_search")
    result = run_python(
        """
        import atomfile, sys
        try:
            atomfile.read_xyz(sys.argv[1])
        except PermissionError as e:
            print(e.errno, e.filename == sys.argv[1])
    """,
        path,
        prefix=prefix,
    )
    assert (result.returncode, result.stdout) == (0, "%d True\n" % errno.EACCES), result.stderr


@needs_plain_allocator
def test_exhausted_memory_raises_memory_error_and_the_interpreter_lives_on(in_tmp):
    write("huge.xyz", "2147483647\n" + CELL)
    result = run_python(
        """
        import resource
        import atomfile
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        try:
            atomfile.read_xyz("huge.xyz")
        except MemoryError as e:
            print(e)
        print("alive")
    """,
        cwd=str(in_tmp),
    )
    assert (result.returncode, result.stdout) == (
        0,
        ('File "huge.xyz", line 1, atom count: cannot allocate 51539607528 bytes for 2147483647 atoms\nalive\n'),
    )
