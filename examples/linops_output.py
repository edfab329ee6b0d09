"""Read back the numbers that linops prints.

linops shows eigenvalues and eigenvectors only through `print_eigen`, and matrices through
`print`. Both write through the C++ runtime straight to the process's file descriptor 1,
not through Python's `sys.stdout`, so `contextlib.redirect_stdout` does not see the text.
`captured_output` redirects file descriptor 1 itself for the length of one call.

The printed numbers carry five significant digits (Armadillo's print format), so values
read back this way agree with the exact ones to about 1e-4 relative.

The examples, the tests and the benchmarks import this module; copy it into your own project
as it is.
"""

import os
import sys
import tempfile


def captured_output(func, *args):
    """Call func(*args) and return, as text, what it wrote to file descriptor 1."""
    sys.stdout.flush()  # Python's pending text goes out first, not into the capture
    saved = os.dup(1)
    try:
        with tempfile.TemporaryFile() as tmp:
            os.dup2(tmp.fileno(), 1)
            try:
                func(*args)
            finally:
                os.dup2(saved, 1)
            tmp.seek(0)
            return tmp.read().decode("ascii")
    finally:
        os.close(saved)


def parse_number(token):
    """One printed element: "1.4142e+00", "-0.7071" and "0" are floats; "(+1.0e+00,-2.0e+00)"
    is a complex number."""
    if token.startswith("("):
        real, imag = token[1:-1].split(",")
        return complex(float(real), float(imag))
    return float(token)


def parse_matrix(lines):
    """Printed rows (lines of whitespace-separated elements) as a list of lists."""
    return [[parse_number(token) for token in line.split()] for line in lines]


def eigen_result(op):
    """The (eigenvalues, eigenvectors) that op.print_eigen() prints: a list of N numbers
    and an N by N list of rows whose column k belongs to eigenvalue k. Both are empty when
    the printed pair holds no result ("[matrix size: ...]")."""
    lines = captured_output(op.print_eigen).splitlines()
    if lines and lines[0].startswith("[matrix size:"):
        return [], []
    n = len(lines) // 2  # N lines of eigenvalues, then N rows of eigenvectors
    values = [parse_number(line.strip()) for line in lines[:n]]
    return values, parse_matrix(lines[n:])
