"""Child process: peak resident memory that one read adds, printed as JSON.

Run as `python -m bench.xyz_memory READER CELL_PATH PLAIN_PATH`. The peak is reset just
before the read (Linux's clear_refs), so imports and setup do not count.
"""

import gc
import json
import sys

from .xyz_readers import READERS


def _status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def main():
    name, cell_path, plain_path = sys.argv[1:4]
    run = READERS[name](cell_path, plain_path)
    gc.collect()
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        reset = True
    except OSError:
        reset = False
    before = _status_kb("VmRSS")
    result = run()
    peak = _status_kb("VmHWM")
    del result
    json.dump({"peak_added_bytes": (peak - before) * 1024, "peak_reset": reset}, sys.stdout)


if __name__ == "__main__":
    main()
