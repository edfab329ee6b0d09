"""Resident memory of this process, its growth over repeated calls, and whether a memory
checker runs it."""

import gc
import os

PAGE = os.sysconf("SC_PAGE_SIZE")
MIB = 1024 * 1024


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def under_memory_checker():
    """True under AddressSanitizer or valgrind, whose allocators keep freed memory aside."""
    with open("/proc/self/maps") as f:
        maps = f.read()
    return "libasan" in maps or "vgpreload" in maps


def resident_growth(call, count):
    """Resident memory gained over `count` calls of call, measured after count // 2 calls that
    let caches and pools settle."""
    for _ in range(count // 2):
        call()
    gc.collect()
    before = resident_bytes()
    for _ in range(count):
        call()
    gc.collect()
    return resident_bytes() - before
