#!/usr/bin/env python3
"""The portable wheels (./dev wheel): see release/build_wheels.py."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from release import build_wheels  # noqa: E402

if __name__ == "__main__":
    sys.exit(build_wheels.main(sys.argv))
