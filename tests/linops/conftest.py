import child
import pytest


@pytest.fixture
def run_python():
    """child.run_python: code in a fresh interpreter, so that a crash (or a hang) of the module
    fails one test only."""
    return child.run_python
