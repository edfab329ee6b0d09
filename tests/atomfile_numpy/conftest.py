import os
import sys

import pytest

# The structure-file suite's helpers and the soak suite's resident-memory probe.
HERE = os.path.dirname(os.path.abspath(__file__))
for folder in ("atomfile", "soak"):
    path = os.path.join(HERE, os.pardir, folder)
    if path not in sys.path:
        sys.path.append(path)


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    """Runs the test inside its temporary directory, so that paths in messages are short."""
    monkeypatch.chdir(tmp_path)
    return tmp_path
