"""The linops classes grouped as the tests use them, and the message of an index outside."""

import linops

# Registration order, which is also the order of the module's namespace.
CLASS_NAMES = ["OperatorReal", "OperatorComplex", "BasisReal", "BasisComplex", "HamiltonianReal", "HamiltonianComplex"]
CLASSES = tuple(getattr(linops, name) for name in CLASS_NAMES)
OPERATOR_CLASSES = (linops.OperatorReal, linops.OperatorComplex, linops.HamiltonianReal, linops.HamiltonianComplex)
BASIS_CLASSES = (linops.BasisReal, linops.BasisComplex)
# For issubclass: the Hamiltonians derive from the operators.
COMPLEX_CLASSES = (linops.OperatorComplex, linops.BasisComplex)
COMPLEX_OPERATOR_CLASSES = (linops.OperatorComplex, linops.HamiltonianComplex)

OUT_OF_BOUNDS = "Mat::operator(): index out of bounds"
