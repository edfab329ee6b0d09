"""Capture what native code writes to file descriptor 1 (linops prints there, not to sys.stdout)."""

import contextlib
import os
import sys
import tempfile


class _Captured:
    def __init__(self):
        self._text = ""

    def text(self):
        return self._text


@contextlib.contextmanager
def captured_fd1():
    result = _Captured()
    sys.stdout.flush()
    saved = os.dup(1)
    with tempfile.TemporaryFile(mode="w+b") as tmp:
        os.dup2(tmp.fileno(), 1)
        try:
            yield result
        finally:
            os.dup2(saved, 1)
            os.close(saved)
            tmp.seek(0)
            result._text = tmp.read().decode()
