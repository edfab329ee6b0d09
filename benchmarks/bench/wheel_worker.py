"""One side of the wheel benchmark: a long-lived child that imports the modules of the
environment it runs in (the portable wheel's or the development build's) and times one call
of the case it was last given whenever it is asked.

Started by bench/wheel_cases.py as `PYTHON -I wheel_worker.py` in an empty folder, so that
nothing of the source tree is importable; it needs only the standard library, numpy and the
installed modules. One JSON request a line on stdin, one JSON answer a line on stdout:

    {"op": "info"}                                  where the modules and thread pools are
    {"op": "setup", "case": NAME, "size": N, ...}   makes the data, runs the call once
    {"op": "time", "settle": SECONDS}               rests, then times one call
    {"op": "save", "path": PATH}                    the filled values into a .npy file
"""

import hashlib
import json
import sys
import time
import traceback


def _symmetric_real(n):
    import linops

    op = linops.OperatorReal()
    op.randu(n, n)
    return op + op.transpose()


def _fill(method, n_elem):
    import linops

    cols = 1000 if n_elem >= 10**6 else 100
    op = linops.OperatorReal()
    op.zeros(n_elem // cols, cols)
    fill = getattr(op, method)
    return op, lambda: fill(n_elem // cols, cols)


def _values(op):
    import linops_numpy

    return linops_numpy.to_numpy(op)


def make_case(request):
    """The callable of one case, and the operator it fills (None where it fills none)."""
    name, size = request["case"], request["size"]
    if name in ("randu", "randn"):
        op, call = _fill(name, size)
        return call, op
    if name == "eigen":
        op = _symmetric_real(size)
        return op.eigen, None
    if name == "product":
        import linops

        x, y = linops.OperatorReal(), linops.OperatorReal()
        x.randu(size, size)
        y.randu(size, size)
        return lambda: x * y, None
    if name == "read_xyz":
        import atomfile_numpy

        path = request["path"]

        def read():
            structure = atomfile_numpy.read_xyz(path)
            if structure.natom != size:
                raise RuntimeError("read %d atoms of %d" % (structure.natom, size))

        return read, None
    raise ValueError("unknown case %r" % name)


def info():
    import numpy

    import atomfile_numpy
    import linops

    out = {
        "python": sys.version.split()[0],
        "executable": sys.executable,
        "prefix": sys.prefix,
        "numpy": numpy.__version__,
        "linops": linops.__file__,
        "atomfile_numpy": atomfile_numpy.__file__,
    }
    try:
        from threadpoolctl import threadpool_info
    except ImportError:
        out["threadpools"] = []
    else:
        out["threadpools"] = [
            {k: p.get(k) for k in ("user_api", "internal_api", "prefix", "version", "num_threads", "filepath")}
            for p in threadpool_info()
        ]
    return out


def _once(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def serve(lines, answer):
    call = filled = None
    for line in lines:
        request = json.loads(line)
        try:
            if request["op"] == "info":
                reply = info()
            elif request["op"] == "setup":
                call = filled = None  # the previous case's data goes before the next is made
                call, filled = make_case(request)
                reply = {"seconds": _once(call)}
                if filled is not None:
                    # Both builds are to draw the same numbers from the same generator state:
                    # the checksum of what the call left tells.
                    reply["digest"] = hashlib.sha256(_values(filled).tobytes()).hexdigest()[:16]
            elif request["op"] == "time":
                if request.get("settle"):
                    time.sleep(request["settle"])
                reply = {"seconds": _once(call)}
            elif request["op"] == "save":
                import numpy

                numpy.save(request["path"], _values(filled))
                reply = {}
            else:
                raise ValueError("unknown request %r" % request["op"])
        except Exception:
            reply = {"error": traceback.format_exc()}
        answer(reply)


def main():
    def answer(reply):
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()

    serve(sys.stdin, answer)


if __name__ == "__main__":
    main()
