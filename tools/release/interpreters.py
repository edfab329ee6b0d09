"""The CPython interpreters of this machine, one per minor version: `python3.N` on PATH first,
else the newest pyenv build of it. Every tool finds them here (`./dev` through the command line
below); an interpreter counts only if it really runs (a pyenv shim of a version that is not
installed does not).

    python3 tools/release/interpreters.py 7 13     # "3.N PATH" lines, for 3.7 to 3.13
"""

import glob
import os
import re
import shutil
import subprocess
import sys


def runs(python):
    try:
        return (
            subprocess.run(
                [python, "-c", "import sys"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60
            ).returncode
            == 0
        )
    except (OSError, subprocess.TimeoutExpired):
        return False


def pyenv_root():
    pyenv = shutil.which("pyenv")
    if pyenv is None:
        return None
    try:
        out = subprocess.run(
            [pyenv, "root"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, universal_newlines=True, timeout=60
        )
    except (OSError, subprocess.TimeoutExpired):
        return None
    return out.stdout.strip() or None


def _version_key(path):
    return [
        int(part) if part.isdigit() else -1 for part in re.split(r"[.\-]", path.split("/versions/")[1].split("/")[0])
    ]


def find(first=7, last=30, root=None):
    """[(minor, path)] for each CPython 3.first to 3.last that runs, in order of minor."""
    root = pyenv_root() if root is None else root
    found = []
    for minor in range(first, last + 1):
        name = "python3.%d" % minor
        candidate = shutil.which(name)
        if candidate is None or not runs(candidate):
            candidate = None
            if root:
                builds = sorted(
                    glob.glob(os.path.join(root, "versions", "3.%d.*" % minor, "bin", name)), key=_version_key
                )
                if builds and runs(builds[-1]):
                    candidate = builds[-1]
        if candidate is not None:
            found.append((minor, candidate))
    return found


def main(argv):
    first, last = (int(argv[1]), int(argv[2])) if len(argv) == 3 else (7, 30)
    for minor, path in find(first, last):
        print("3.%d %s" % (minor, path))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
