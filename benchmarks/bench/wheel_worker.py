"""One side of the wheel benchmark: a long-lived child that imports the modules of the
environment it runs in (the portable wheel's or the development build's) and times one call
of the case it was last given whenever it is asked.

Started by bench/wheel_cases.py as `PYTHON -I wheel_worker.py` in an empty folder, so that
nothing of the source tree is importable; it needs only the standard library, numpy and the
installed modules. One JSON request a line on stdin, one JSON answer a line on stdout:

    {"op": "info"}                                  where the modules and thread pools are
    {"op": "setup", "case": NAME, "size": N, ...}   makes the data, runs the call once
    {"op": "time", "settle": SECONDS}               rests, then times one call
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


def _digest(op):
    # Every build draws the same numbers from the same generator state: both sides compare this.
    import linops_numpy

    return hashlib.sha256(linops_numpy.to_numpy(op).tobytes()).hexdigest()[:16]


def make_case(request):
    """The callable of one case and what the answer to the setup reports beside its time."""
    name, size = request["case"], request["size"]
    if name in ("randu", "randn"):
        op, call = _fill(name, size)
        return call, lambda: {"digest": _digest(op)}
    if name == "eigen":
        op = _symmetric_real(size)
        return op.eigen, dict
    if name == "product":
        import linops

        x, y = linops.OperatorReal(), linops.OperatorReal()
        x.randu(size, size)
        y.randu(size, size)
        return lambda: x * y, dict
    if name == "read_xyz":
        import atomfile_numpy

        path = request["path"]

        def read():
            structure = atomfile_numpy.read_xyz(path)
            if structure.natom != size:
                raise RuntimeError("read %d atoms of %d" % (structure.natom, size))

        return read, dict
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
    call = None
    for line in lines:
        request = json.loads(line)
        try:
            if request["op"] == "info":
                reply = info()
            elif request["op"] == "setup":
                call = None  # the previous case's data goes before the next is made
                call, extra = make_case(request)
                seconds = _once(call)
                reply = dict(extra(), seconds=seconds)  # what the call left
            elif request["op"] == "time":
                if request.get("settle"):
                    time.sleep(request["settle"])
                reply = {"seconds": _once(call)}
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
