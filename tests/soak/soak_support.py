"""Resident memory of this process, and whether a memory checker runs it."""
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
