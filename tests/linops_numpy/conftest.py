import os
import sys

# The operator suite's helpers (get/set loops, printed-output parsing) and the soak suite's
# resident-memory probe.
HERE = os.path.dirname(os.path.abspath(__file__))
for folder in ("linops", "soak"):
    path = os.path.join(HERE, os.pardir, folder)
    if path not in sys.path:
        sys.path.append(path)
