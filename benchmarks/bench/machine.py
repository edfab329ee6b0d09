"""What the numbers were measured on: CPU, BLAS libraries and their thread counts."""

import os
import platform
import re
import subprocess


def _run(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError):
        return ""


def _cpu_model():
    with open("/proc/cpuinfo") as f:
        text = f.read()
    model = re.search(r"^model name\s*:\s*(.*)$", text, re.M)
    flags = re.search(r"^flags\s*:\s*(.*)$", text, re.M)
    flag_set = set(flags.group(1).split()) if flags else set()
    return (
        model.group(1) if model else platform.processor(),
        sorted(f for f in flag_set if f in {"avx", "avx2", "fma", "avx512f"}),
    )


def _mem_total_gib():
    with open("/proc/meminfo") as f:
        kb = int(re.search(r"MemTotal:\s*(\d+)", f.read()).group(1))
    return round(kb / 2**20, 1)


def linked_libraries(so_path):
    """How the linops extension resolves BLAS/LAPACK: ldd lines and the alternatives behind them."""
    wanted = ("blas", "lapack", "armadillo", "omp", "gfortran")
    lines = [ln.strip() for ln in _run(["ldd", so_path]).splitlines() if any(w in ln for w in wanted)]
    resolved = {}
    for ln in lines:
        parts = ln.split("=>")
        if len(parts) == 2 and parts[1].split():
            target = parts[1].split()[0]
            resolved[parts[0].strip()] = os.path.realpath(target)
    alternatives = {}
    for name in ("libblas.so.3-x86_64-linux-gnu", "liblapack.so.3-x86_64-linux-gnu"):
        value = re.search(r"^Value:\s*(.*)$", _run(["update-alternatives", "--query", name]), re.M)
        alternatives[name] = value.group(1) if value else None
    return {"ldd": lines, "resolved": resolved, "alternatives": alternatives}


def describe(linops_module, threads, original_env):
    import numpy
    from threadpoolctl import threadpool_info

    model, flags = _cpu_model()
    versions = {"python": platform.python_version(), "numpy": numpy.__version__}
    for name in ("scipy", "ase", "threadpoolctl", "matplotlib"):
        try:
            versions[name] = __import__(name).__version__
        except ImportError:
            versions[name] = None
    armadillo = _run(["dpkg-query", "-W", "-f=${Version}", "libarmadillo11"]).strip() or None
    return {
        "cpu": model,
        "cpu_flags": flags,
        "cores_online": os.cpu_count(),
        "cores_usable": len(os.sched_getaffinity(0)),
        "memory_gib": _mem_total_gib(),
        "kernel": platform.release(),
        "load_average_at_start": os.getloadavg(),
        "versions": versions,
        "armadillo_debian_package": armadillo,
        "threads_requested": threads,
        "thread_env": {
            k: os.environ.get(k)
            for k in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")
        },
        "environment_before_run": original_env,
        "threadpools": threadpool_info(),
        "linops_extension": linops_module.__file__,
        "linops_links": linked_libraries(linops_module.__file__),
    }
