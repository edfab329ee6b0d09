"""A small typed program over both modules; mypy --strict must accept it as it is."""
import atomfile
import linops


def chain(n: int, t: float) -> linops.HamiltonianReal:
    h = linops.HamiltonianReal()
    h.zeros(n, n)
    for i in range(n - 1):
        h.set(i, i + 1, -t)
        h.set(i + 1, i, -t)
    return h


def commutator(a: linops.OperatorReal, b: linops.OperatorReal) -> linops.OperatorReal:
    return a * b - b * a


h = chain(4, 1.0)
shifted: linops.OperatorReal = h + h.transpose()  # a Hamiltonian is accepted as an operator
assert not commutator(h, shifted).is_hermitian() or shifted.is_symmetric()
det: float = shifted.det()
h.eigen()
h.print_eigen()

c = linops.OperatorComplex()
c.randn(3, 3)
z: complex = (c * c.transpose()).inverse().get(0, 0)

v = linops.BasisComplex()
v.ones(3)
v.set(0, 2.5)
w: linops.BasisComplex = v + v - v
element: complex = w.get(0)


def check(path: str) -> None:
    try:
        atomfile.read_xyz(path)
    except (OSError, ValueError) as err:
        print("not a structure file:", err)
