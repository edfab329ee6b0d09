#!/usr/bin/env python3
"""The packaging check (./dev package): see release/check_packaging.py."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from release import check_packaging  # noqa: E402

if __name__ == "__main__":
    sys.exit(check_packaging.main(sys.argv))
