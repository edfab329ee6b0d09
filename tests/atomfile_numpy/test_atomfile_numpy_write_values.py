"""The bytes write_xyz gives each double: a corpus of awkward values against the bytes the
writer has always given them (edge_values.xyz), and random bit patterns against the
list-directed layout rebuilt here from Python's correctly rounded 17-digit formatting."""

import math
import pathlib
import struct

import numpy as np
import pytest

import atomfile_numpy

HERE = pathlib.Path(__file__).parent


def _from_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def _neighbours(v):
    bits = struct.unpack("<Q", struct.pack("<d", v))[0]
    return [_from_bits(bits - 1), _from_bits(bits + 1)]


def _edge_values():
    v = [
        0.0,
        -0.0,
        1.0,
        -1.0,
        0.1,
        0.3,
        1.5,
        100.0,
        1e-5,
        1e22,
        1e23,
        2.0**53,
        2.0**53 + 2,
        2.0**63,
        2.0**-1074,
        -(2.0**-1074),
        _from_bits(0x000FFFFFFFFFFFFF),
        _from_bits(0x0010000000000000),
        1.7976931348623157e308,
        -1.7976931348623157e308,
        math.inf,
        -math.inf,
        math.nan,
        _from_bits(0xFFF8000000000000),
        1e-310,
        -1.2345e-320,
        # 18 significant digits ending in 5: ties at 17, to the even digit
        123456789012345.625,
        123456789012345.375,
        -123456789012345.875,
        0.5**20,
        0.5**60,
        1.0 / 3,
        2.0 / 3,
        3.141592653589793,
        99999999999999999.0,
        0.09999999999999999,
        0.099999999999999999,
        9999999999999999.0,
        99999999999999984.0,
    ]
    for e in list(range(-22, 23)) + list(range(-323, 309, 17)) + [16, 17, -1, -2]:
        p = float("1e%d" % e)
        v += [p, -p] + _neighbours(p)
    return v + [-x for x in _neighbours(1e16) + _neighbours(1e17) + _neighbours(0.1)]


def _field(v):
    """A real's list-directed field: 17 significant digits in 25 characters."""
    if math.isnan(v):
        return "NaN".rjust(25)
    if math.isinf(v):
        return ("Infinity" if v > 0 else "-Infinity").rjust(25)
    text = "%.16e" % v
    sign = "-" if text[0] == "-" else ""
    mantissa, exponent = text.lstrip("-").split("e")
    digits, exponent = mantissa.replace(".", ""), int(exponent)
    if v == 0:
        return (sign + "0." + digits[:16]).rjust(20) + " " * 5
    if -1 <= exponent <= 16:
        if exponent == -1:
            body = "0." + digits
        else:
            body = digits[: exponent + 1] + "." + digits[exponent + 1 :]
        return (sign + body).rjust(20) + " " * 5
    return ("%s%s.%sE%s%03d" % (sign, digits[0], digits[1:], "-" if exponent < 0 else "+", abs(exponent))).rjust(25)


def _padded(values):
    return list(values) + [0.25] * (-len(values) % 3)


def _written(path, values):
    values = _padded(values)
    xyz = np.array(values, dtype=float).reshape(-1, 3)
    atomfile_numpy.write_xyz(str(path), np.arange(9.0).reshape(3, 3), [26] * len(xyz), xyz)
    return pathlib.Path(path).read_bytes()


def test_awkward_values_keep_their_bytes(tmp_path):
    assert _written(tmp_path / "edge.xyz", _edge_values()) == (HERE / "data" / "edge_values.xyz").read_bytes()


@pytest.mark.parametrize("seed", [1, 2])
def test_random_doubles_match_the_list_directed_layout(tmp_path, seed):
    rng = np.random.RandomState(seed)
    bits = rng.randint(0, 2**62, size=20001, dtype=np.int64).astype(np.uint64) * np.uint64(3)
    values = [float(x) for x in bits.view(np.float64)]
    values = _padded(values + [float(x) for x in rng.uniform(-1000, 1000, 20001)])
    lines = _written(tmp_path / "random.xyz", values).decode().split("\n")
    assert lines[-1] == ""
    expected = [" Fe" + "".join(" " + _field(v) for v in values[i : i + 3]) for i in range(0, len(values), 3)]
    assert lines[2:-1] == expected
