"""write_xyz over a file its user may not write: PermissionError, and the file stays whole. The
suite runs as root, who may write every file, so the write runs in a child as nobody."""

import errno
import os
import shutil

import pytest
from xyz_support import WATER, run_python, write


def as_unprivileged_user():
    """run_python's keywords for a child that lacks root's leave to write every file."""
    if os.geteuid() != 0:
        return {}
    if shutil.which("setpriv") is None:
        pytest.skip("running as root without setpriv, so no child can run as an unprivileged user")
    return dict(user="nobody", reads_all=True)


@pytest.mark.parametrize("append", [False, True])
def test_a_file_the_user_may_not_write_raises_permission_error_and_stays_whole(append, tmp_path):
    # The folder is open to everyone, so a temporary file beside the target and a rename over it
    # would succeed: only the target's own permission bits stop the write.
    folder = tmp_path / "shared"
    folder.mkdir()
    os.chmod(str(folder), 0o777)
    path = write(str(folder / "keep.xyz"), WATER)
    os.chmod(path, 0o444)
    result = run_python(
        """
        import sys
        import numpy as np
        import atomfile_numpy
        try:
            atomfile_numpy.write_xyz("keep.xyz", np.eye(3), ["C"], np.zeros((1, 3)), append=APPEND)
        except PermissionError as e:
            print(e.errno, e.filename)
    """.replace("APPEND", str(append)),
        cwd=str(folder),
        timeout=60,
        **as_unprivileged_user(),
    )
    assert (result.returncode, result.stdout, result.stderr) == (0, "%d keep.xyz\n" % errno.EACCES, "")
    assert os.listdir(str(folder)) == ["keep.xyz"]
    with open(path) as f:
        assert f.read() == WATER
    assert os.stat(path).st_mode & 0o777 == 0o444
