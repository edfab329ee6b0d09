"""What the model layer refuses, and how it says so: the argument named, the non-Hermitian bond
named by (i, j, shift), rules for elements the structure lacks warned about."""

import sys

import numpy as np
import pytest

import varsko_models as vm


def chain(pbc=(True, False, False)):
    return vm.Model.from_arrays(np.diag([1.0, 5.0, 5.0]), [[0.0, 0.0, 0.0]], ["C"], pbc=pbc)


def hbn():
    return vm.Model.from_arrays(
        [[2.5, 0, 0], [1.25, 2.5 * np.sqrt(3) / 2, 0], [0, 0, 10]],
        [[0, 0, 0], [1.25, 2.5 / (2 * np.sqrt(3)), 0]],
        ["B", "N"],
        pbc=(True, True, False),
        orbitals={"N": 2},
    )


REFUSED = [
    (
        lambda: vm.Model.from_arrays(np.eye(2), [[0, 0, 0]], [6]),
        "Model.from_arrays(): cell must be 3 x 3, got shape (2, 2)",
    ),
    (
        lambda: vm.Model.from_arrays(np.eye(3), [[0, 0]], [6]),
        "Model.from_arrays(): positions must be natom x 3, got shape (1, 2)",
    ),
    (
        lambda: vm.Model.from_arrays(np.eye(3), [[0, 0, 0]], [6, 6]),
        "numbers must have one entry per atom (1), got shape (2,)",
    ),
    (
        lambda: vm.Model.from_arrays(np.eye(3), [[0, 0, 0]], ["Xx"]),
        "Model.from_arrays(): numbers[0]: unknown element symbol 'Xx'",
    ),
    (lambda: vm.Model.from_arrays(np.eye(3), [[0, 0, 0]], [119]), "numbers[0]: atomic number 119 is outside 1 to 118"),
    (lambda: vm.Model.from_arrays(np.eye(3), [[0, 0, 0]], [6], pbc=(1, 0)), "pbc must be three bools, got 2 values"),
    (lambda: vm.Model.from_arrays(np.zeros((3, 3)), [[0, 0, 0]], [6]), "the cell's vectors are not independent"),
    (lambda: vm.Model(object()), "Model(): structure has no 'cell'"),
    (lambda: chain().add_hopping(("C", "Q"), 1.0, shell=1), "add_hopping(): pair[1]: unknown element symbol 'Q'"),
    (lambda: chain().add_hopping("C", 1.0, shell=1), "add_hopping(): pair must be two elements"),
    (lambda: chain().add_hopping(("C", "C"), 1.0), "give exactly one of shell (1, 2, ...) or distance"),
    (lambda: chain().add_hopping(("C", "C"), 1.0, shell=0), "add_hopping(): shell must be an integer from 1, got 0"),
    (
        lambda: chain().add_hopping(("C", "C"), 1.0, distance=-1),
        "add_hopping(): distance must be a positive real, got -1.0",
    ),
    (lambda: chain().add_hopping(("C", "C"), lambda *a: 1.0), "a function needs a cutoff"),
    (lambda: chain().add_hopping(None, 1.0, shell=1), "pair=None (every pair of elements) takes a function"),
    (lambda: chain().add_hopping(("C", "C"), "x", shell=1), "add_hopping(): value must be a number or a matrix"),
    (
        lambda: hbn().add_hopping(("B", "N"), [[1.0, 2.0, 3.0]], shell=1),
        "add_hopping(): value must be 1 x 2 (orbitals), got shape (1, 3)",
    ),
    (lambda: hbn().add_hopping(("N", "B"), 1.0, shell=1), "a single number needs as many orbitals on both sides"),
    (lambda: hbn().set_onsite("N", [[0, 1], [2, 0]]), "set_onsite(): energy of N must be a Hermitian matrix"),
    (
        lambda: hbn().set_onsite_atoms([1.0]),
        "set_onsite_atoms(): energies must have one value per atom (2), got shape (1,)",
    ),
    (lambda: chain().set_disorder(-1), "set_disorder(): width must be a finite real from 0"),
    (lambda: chain().set_disorder(1, distribution="cauchy"), "distribution must be 'uniform' or 'normal'"),
    (
        lambda: vm.bloch_hamiltonian(chain(), [[0, 0]]),
        "bloch_hamiltonian(): k must be a k-point (3,) or an array of them (nk, 3), got shape (1, 2)",
    ),
    (lambda: vm.bloch_hamiltonian(chain(), [0, 0, 0], gauge="orbital"), "gauge must be 'lattice' or 'atomic'"),
    (lambda: vm.monkhorst_pack(chain(), (4, 2, 1)), "monkhorst_pack(): size[1] must be 1: axis 1 is not periodic"),
    (
        lambda: vm.bandpath(chain(), "GX", special_points={"G": (0, 0, 0)}),
        "bandpath(): path point 'X' is not in special_points",
    ),
    (lambda: vm.bandpath(chain(), "GX", 1, {"G": (0, 0, 0)}), "bandpath(): npoints must be an integer from 2, got 1"),
    (lambda: vm.dos(chain(), (4, 1, 1), width=0), "dos(): width must be a positive real, got 0.0"),
    (lambda: chain(pbc=False).shells(("C", "C"), 1), "shell 1 of C-C: the structure has only 0 distinct distances"),
    (lambda: chain().repeat((2, 0, 1)), "repeat(): reps must be three counts from 1, got [2, 0, 1]"),
]


@pytest.mark.parametrize("call, message", REFUSED, ids=[m[:40] for _, m in REFUSED])
def test_bad_input_is_refused_naming_the_argument(call, message):
    with pytest.raises(ValueError) as e:
        call()
    assert message in str(e.value)


@pytest.mark.parametrize(
    "call, message",
    [
        (
            lambda m: m.add_hopping(("C", "Si"), -1.0, shell=1),
            "add_hopping(): pair C-Si: element Si is not in the structure",
        ),
        (lambda m: m.set_onsite("O", 1.0), "set_onsite(): element O is not in the structure"),
    ],
)
def test_a_rule_for_an_element_the_structure_lacks_is_warned_about_and_adds_nothing(call, message):
    model = chain().add_hopping(("C", "C"), -1.0, shell=1)
    before = vm.bloch_hamiltonian(model, [0.3, 0, 0])
    with pytest.warns(UserWarning) as record:
        call(model)
    assert len(record) == 1 and message in str(record[0].message)
    assert np.array_equal(vm.bloch_hamiltonian(model, [0.3, 0, 0]), before)


def test_a_non_hermitian_function_is_refused_naming_the_bond():
    # exp(i d) on both directions of a bond: equal values, not conjugate ones.
    model = chain().add_hopping(("C", "C"), lambda zi, zj, v, d: np.exp(1j * v[:, 0]) * (v[:, 0] > 0), cutoff=1.5)
    with pytest.raises(ValueError) as e:
        vm.bloch_hamiltonian(model, [0, 0, 0])
    message = str(e.value)
    assert "gives a non-Hermitian matrix: bond (i, j, shift) = (0, 0, (" in message, message
    assert (
        "(0, 0, (1, 0, 0))" in message
        and "its reverse (0, 0, (-1, 0, 0))" in message
        or ("(0, 0, (-1, 0, 0))" in message and "its reverse (0, 0, (1, 0, 0))" in message)
    ), message
    # The conjugate on the reverse bond is what a Hermitian function gives: accepted.
    hermitian = chain().add_hopping(("C", "C"), lambda zi, zj, v, d: np.exp(1j * v[:, 0]), cutoff=1.5)
    assert np.allclose(vm.bloch_hamiltonian(hermitian, [0.4, 0, 0])[0, 0, 0], 2 * np.cos(1 + 0.4))


def test_a_non_hermitian_block_between_like_atoms_is_refused_naming_the_bond():
    model = hbn().add_hopping(("N", "N"), [[0.0, 1.0], [0.0, 0.0]], shell=1)
    with pytest.raises(ValueError) as e:
        vm.bloch_hamiltonian(model, [0, 0, 0])
    assert "the hopping rule N-N is not Hermitian: bond (i, j, shift) = (1, 1, (" in str(e.value)


def test_a_hopping_function_of_the_wrong_shape_is_refused():
    model = hbn().add_hopping(("B", "N"), lambda zi, zj, v, d: np.ones(len(d)), cutoff=2.0)
    with pytest.raises(ValueError) as e:
        vm.bloch_hamiltonian(model, [0, 0, 0])
    assert "the hopping function returned shape (3,) for 3 bonds, expected (3, 1, 2)" in str(e.value)


def test_sparse_without_scipy_says_what_to_install(monkeypatch):
    monkeypatch.setitem(sys.modules, "scipy", None)
    monkeypatch.setitem(sys.modules, "scipy.sparse", None)
    with pytest.raises(ImportError) as e:
        vm.sparse_hamiltonian(chain())
    assert "sparse_hamiltonian() needs scipy: pip install scipy" in str(e.value)


def test_bandpath_by_labels_without_ase_asks_for_the_points(monkeypatch):
    monkeypatch.setitem(sys.modules, "ase", None)
    monkeypatch.setitem(sys.modules, "ase.cell", None)
    with pytest.raises(ValueError) as e:
        vm.bandpath(chain(), "GX")
    assert "ASE is not installed, so give the points: special_points=" in str(e.value)
