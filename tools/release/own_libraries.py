"""With the system's Armadillo, BLAS, LAPACK and OpenMP libraries hidden: none of them can be
loaded, and linops runs on the libraries its wheel bundles.

    python tools/release/own_libraries.py
"""

import ctypes
import os
import sys
import sysconfig


def main():
    for name in (
        "libarmadillo.so.11",
        "libopenblas.so.0",
        "libblas.so.3",
        "liblapack.so.3",
        "libgomp.so.1",
        "libomp.so.5",
    ):
        try:
            ctypes.CDLL(name)
        except OSError:
            continue
        sys.exit("the system's %s can still be loaded" % name)
    import linops  # only once the system's libraries are known to be out of reach

    op = linops.OperatorReal()
    op.randn(300, 300)
    op.eigen()
    libs = os.path.join(sysconfig.get_paths()["platlib"], "varsko.libs")
    with open("/proc/self/maps") as f:
        mapped = {line.split()[-1] for line in f if ".so" in line}
    ours = sorted(os.path.basename(m) for m in mapped if m.startswith(libs + os.sep))
    assert any(n.startswith("libscipy_openblas") for n in ours), ours
    assert any(n.startswith("libomp") for n in ours), ours
    print("linops loads only its own libraries:", ", ".join(ours))


if __name__ == "__main__":
    main()
