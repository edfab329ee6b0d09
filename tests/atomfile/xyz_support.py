"""Shared helpers of the structure-file tests."""

import os

import pytest
from child import run_python  # noqa: F401

CELL = "cell: 10 0 0 | 0 10 0 | 0 0 10\n"
WATER = "3\n" + CELL + "8 0.0 0.0 0.119\n1 0.0 0.763 -0.477\n1 0.0 -0.763 -0.477\n"
# As the writer lays out a C and an H atom in a 12 x 12 x 1e17 cell: list-directed, 17
# significant digits, fixed or E form by magnitude, symbols heading the atom lines.
WRITTEN = (
    "           2\n"
    " cell:    12.000000000000000          0.0000000000000000          0.0000000000000000    "
    "   |    0.0000000000000000          12.000000000000000          0.0000000000000000       "
    "|    0.0000000000000000          0.0000000000000000          1.0000000000000000E+017\n"
    " C    1.3970000000000000        0.0000000000000000        0.0000000000000000     \n"
    " H   -2.4830000000000001        1.0000000000000001E-005  -0.0000000000000000     \n"
)


def write(path, content):
    """Writes str or bytes content to path (str, bytes or pathlib) and returns path."""
    data = content.encode() if isinstance(content, str) else content
    with open(path, "wb") as f:
        f.write(data)
    return path


# An address-space limit leaves AddressSanitizer no room for its shadow memory.
needs_plain_allocator = pytest.mark.skipif(
    "VARSKO_SANITIZER_LOGS" in os.environ, reason="address-space limits do not work under AddressSanitizer"
)
