"""Shared helpers of the structure-file tests."""
import os

import pytest
from child import run_python  # noqa: F401

CELL = "cell: 10 0 0 | 0 10 0 | 0 0 10\n"
WATER = "3\n" + CELL + "8 0.0 0.0 0.119\n1 0.0 0.763 -0.477\n1 0.0 -0.763 -0.477\n"


def write(path, content):
    """Writes str or bytes content to path (str, bytes or pathlib) and returns path."""
    data = content.encode() if isinstance(content, str) else content
    with open(path, "wb") as f:
        f.write(data)
    return path


# An address-space limit leaves AddressSanitizer no room for its shadow memory.
needs_plain_allocator = pytest.mark.skipif(
    "VARSKO_SANITIZER_LOGS" in os.environ,
    reason="address-space limits do not work under AddressSanitizer")
