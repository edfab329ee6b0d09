import pytest


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    """Runs the test inside its temporary directory, so that paths in messages are short."""
    monkeypatch.chdir(tmp_path)
    return tmp_path
