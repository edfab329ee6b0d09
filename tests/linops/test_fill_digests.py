"""Seeded fills pinned by the SHA-256 of their bytes, on every build.

Each case seeds the calling thread's generator, runs its fills one after the other and hashes
the elements of each (column-major, as stored). The sizes sit on both sides of the size from
which a normal fill runs on the OpenMP workers (1024 real elements, 512 complex ones) and split
evenly and unevenly among 4 workers: an odd share leaves a worker's last pair half used, and
the elements left over after the even shares come from the first worker's stream. A case of
several fills pins how far each fill moves the calling thread's generator. The table was
recorded from the build whose conversions were the C++ runtime's (libstdc++ 12); any build,
whatever its C++ runtime, must give it bit for bit."""

import json
import os

import pytest

CHILD = r"""
import hashlib, json
import linops, linops_numpy

CASES = json.loads(CASES_JSON)
out = {}
for name, seed, fills in CASES:
    linops_numpy.seed(seed)
    digest = hashlib.sha256()
    for cls, fill, shape in fills:
        obj = getattr(linops, cls)()
        getattr(obj, fill)(*shape)
        digest.update(linops_numpy.to_numpy(obj).tobytes(order="F"))
    out[name] = digest.hexdigest()
print(json.dumps(out, sort_keys=True))
"""

# (name, seed, [(class, fill, shape), ...])
CASES = [
    ("real randu 1", 11, [("OperatorReal", "randu", (1, 1))]),
    ("real randu 37x29", 12, [("OperatorReal", "randu", (37, 29))]),
    ("real randu 4099", 13, [("BasisReal", "randu", (4099,))]),
    ("complex randu 1", 14, [("OperatorComplex", "randu", (1, 1))]),
    ("complex randu 515", 15, [("BasisComplex", "randu", (515,))]),
    ("complex randu 33x31", 16, [("HamiltonianComplex", "randu", (33, 31))]),
    ("real randn 1", 21, [("OperatorReal", "randn", (1, 1))]),
    ("real randn 7", 22, [("BasisReal", "randn", (7,))]),
    ("real randn 1023 serial", 23, [("OperatorReal", "randn", (1023, 1))]),
    ("real randn 1024 parallel", 24, [("OperatorReal", "randn", (32, 32))]),
    ("real randn 1031 uneven", 25, [("BasisReal", "randn", (1031,))]),
    ("real randn 1030 uneven", 26, [("OperatorReal", "randn", (103, 10))]),
    ("real randn 4099 uneven", 27, [("HamiltonianReal", "randn", (4099, 1))]),
    ("complex randn 1", 31, [("OperatorComplex", "randn", (1, 1))]),
    ("complex randn 511 serial", 32, [("BasisComplex", "randn", (511,))]),
    ("complex randn 512 parallel", 33, [("OperatorComplex", "randn", (16, 32))]),
    ("complex randn 515 uneven", 34, [("BasisComplex", "randn", (515,))]),
    ("complex randn 1029 uneven", 35, [("OperatorComplex", "randn", (1029, 1))]),
    # A long fill stops inside a block of the generator's state; the next ones go on from there.
    (
        "randu sequence",
        41,
        [
            ("BasisReal", "randu", (1000,)),
            ("BasisReal", "randu", (3,)),
            ("OperatorComplex", "randu", (2, 2)),
        ],
    ),
    (
        "sequence",
        2**64 - 1,
        [
            ("OperatorReal", "randn", (5, 3)),
            ("OperatorReal", "randn", (1031, 1)),
            ("OperatorComplex", "randu", (3, 3)),
            ("OperatorComplex", "randn", (515, 1)),
            ("BasisReal", "randu", (9,)),
            ("BasisComplex", "randn", (3,)),
            ("OperatorReal", "randn", (2000, 1)),
            ("BasisReal", "randn", (5,)),
        ],
    ),
]

DIGESTS = {
    1: {
        # The reference engine and conversion of test_fill_values, in Python.
        "randu sequence": "ff4d0ff45283c0e2c6dc4a9f99586a8cbc5ed244a348e74b23d6d28afa366458",
        "complex randn 1": "f0ad8df747ff5c579392873b676a7e56d65722642b1ed1698873729856627ec6",
        "complex randn 1029 uneven": "ef5cd4e5a6bd2cc48decd4f789a62020a3dbfb65ffec83232fb3dc2d8c1d04c7",
        "complex randn 511 serial": "6df32b77da1ba7ac4f80540f9965b011f6db9b636d3c0cd31b13cc18d64f77ec",
        "complex randn 512 parallel": "93e3a548dad2c5791ed0ee02d9bf2ad02e3813706836c25ef054a2dc13cf1040",
        "complex randn 515 uneven": "41621ec75db0d9c6e867208dc48c6a4a4f8f9fc16651d9d35fcd65dbd7a3b3ed",
        "complex randu 1": "bf60184ad7882f12819fd8d1837ce47e94163fea2eb05f1eb0c3b4effb35a01a",
        "complex randu 33x31": "fc19cdc107b4ba04367ec184e5245e4ac3efeef43be79bf749cce1a95c1e661b",
        "complex randu 515": "e56117be0ba535ff704bc52a6895e3d5214f89d863ca2db710d586bbec0d21ba",
        "real randn 1": "4f3d0c35181b7e564204e8804ec20bc16bca40f01eed7faffa570c2db2a4cb1f",
        "real randn 1023 serial": "1bce77aa19250e939d9d5b0d28921a055d80c43a6b95b7bbe2dbc0b283dd3357",
        "real randn 1024 parallel": "0facd2dde3772fd614ce23f3a67642d05e3c6b497b094e3fc0d8c2346012139d",
        "real randn 1030 uneven": "28e279dcd2d036af300cfa848df765e9b3fefaae96510ae5cfa9b2130ffb8fa3",
        "real randn 1031 uneven": "9e675197980d2af303b62a7f4035afb6e2d64b98b20fbee2f96117bbc4dcbdda",
        "real randn 4099 uneven": "53b608618d9dc16c5d0dc198fc2578c17f7deb57e60c071ef35a9b4174a14be6",
        "real randn 7": "db01200ca624ea9db7a5bb43b2d9b185f630741bb143f4ab00a85ab6ab085367",
        "real randu 1": "816ca9a9052c4964b272b53fd81aaaadec2c377d69d91e7b08e9ffddaf375d5a",
        "real randu 37x29": "244c65640c5fe836b182aacb109d3538c5e3896c605e765495c0e30738f2b74d",
        "real randu 4099": "8d52310df569f90656b931ef5ed48f56dcd059423b081d272557b070d838f635",
        "sequence": "eee2c98b8e29ad26275099a4c6f3f3cbfa913ff13a61f293aae6066878fa8c28",
    },
    4: {
        # The reference engine and conversion of test_fill_values, in Python.
        "randu sequence": "ff4d0ff45283c0e2c6dc4a9f99586a8cbc5ed244a348e74b23d6d28afa366458",
        "complex randn 1": "f0ad8df747ff5c579392873b676a7e56d65722642b1ed1698873729856627ec6",
        "complex randn 1029 uneven": "6077d1128ec90f19c8d742e4484a2f160627af232270be14192a9b9eec8d9e43",
        "complex randn 511 serial": "6df32b77da1ba7ac4f80540f9965b011f6db9b636d3c0cd31b13cc18d64f77ec",
        "complex randn 512 parallel": "ac3cb768b1b11d42796c319e246c93d04628aa5e8bad56d2f576b71bcd4fbe0e",
        "complex randn 515 uneven": "6e094d0f0f039b40d7780f6d268fce06f26d4b666c1c995aee94e838267b9d2a",
        "complex randu 1": "bf60184ad7882f12819fd8d1837ce47e94163fea2eb05f1eb0c3b4effb35a01a",
        "complex randu 33x31": "fc19cdc107b4ba04367ec184e5245e4ac3efeef43be79bf749cce1a95c1e661b",
        "complex randu 515": "e56117be0ba535ff704bc52a6895e3d5214f89d863ca2db710d586bbec0d21ba",
        "real randn 1": "4f3d0c35181b7e564204e8804ec20bc16bca40f01eed7faffa570c2db2a4cb1f",
        "real randn 1023 serial": "1bce77aa19250e939d9d5b0d28921a055d80c43a6b95b7bbe2dbc0b283dd3357",
        "real randn 1024 parallel": "3dd42847ca10154c66d92f74593fd041489cb8b1e9820d3d68e40e7f9514d22e",
        "real randn 1030 uneven": "990b6f4c2503ff420b2893afa5bb20c60b3f2bf9fd7db827c18b5542ca7a810f",
        "real randn 1031 uneven": "016fece75d6f9f300b92d364b36e919b8962cda4fdfa6e9ac287490d9a73c830",
        "real randn 4099 uneven": "3d9880e42c22566ef95b6616f3d2fc920f214a78a78b86242fdd858abbe75740",
        "real randn 7": "db01200ca624ea9db7a5bb43b2d9b185f630741bb143f4ab00a85ab6ab085367",
        "real randu 1": "816ca9a9052c4964b272b53fd81aaaadec2c377d69d91e7b08e9ffddaf375d5a",
        "real randu 37x29": "244c65640c5fe836b182aacb109d3538c5e3896c605e765495c0e30738f2b74d",
        "real randu 4099": "8d52310df569f90656b931ef5ed48f56dcd059423b081d272557b070d838f635",
        "sequence": "32ddc446e85f9242deb0e23a56444c114bd6b6b15c068d11d39e7e4982d0a143",
    },
}


def fill_digests(run_python, threads):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads), OPENBLAS_NUM_THREADS="1")
    code = "CASES_JSON = %r\n" % json.dumps(CASES) + CHILD
    out = run_python(code, env=env, threads=None, timeout=120)
    assert out.returncode == 0, out.stderr
    return json.loads(out.stdout)


@pytest.mark.parametrize("threads", sorted(DIGESTS))
def test_seeded_fills_give_the_recorded_bytes(threads, run_python):
    got = fill_digests(run_python, threads)
    assert sorted(got) == sorted(name for name, _, _ in CASES)
    wrong = {name: got[name] for name in got if got[name] != DIGESTS[threads][name]}
    assert wrong == {}
