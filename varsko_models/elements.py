"""Element symbols and atomic numbers, as the structure files spell them."""

from typing import Any  # noqa: F401 (type comments)

SYMBOLS = (
    "H He Li Be B C N O F Ne Na Mg Al Si P S Cl Ar K Ca Sc Ti V Cr Mn Fe Co Ni Cu Zn Ga Ge As Se Br "
    "Kr Rb Sr Y Zr Nb Mo Tc Ru Rh Pd Ag Cd In Sn Sb Te I Xe Cs Ba La Ce Pr Nd Pm Sm Eu Gd Tb Dy Ho "
    "Er Tm Yb Lu Hf Ta W Re Os Ir Pt Au Hg Tl Pb Bi Po At Rn Fr Ra Ac Th Pa U Np Pu Am Cm Bk Cf Es "
    "Fm Md No Lr Rf Db Sg Bh Hs Mt Ds Rg Cn Nh Fl Mc Lv Ts Og"
).split()
NUMBERS = {s: z for z, s in enumerate(SYMBOLS, start=1)}


def atomic_number(element, argument):
    # type: (Any, str) -> int
    """The atomic number of a symbol ("C") or a number (6); ValueError naming the argument."""
    if isinstance(element, str):
        if element not in NUMBERS:
            raise ValueError("%s: unknown element symbol %r" % (argument, element))
        return NUMBERS[element]
    try:
        z = int(element)  # type: ignore[call-overload]
    except (TypeError, ValueError):
        raise ValueError("%s: expected an element symbol or an atomic number, got %r" % (argument, element)) from None
    if z != element or not 1 <= z <= len(SYMBOLS):
        raise ValueError("%s: atomic number %r is outside 1 to %d" % (argument, element, len(SYMBOLS)))
    return z


def symbol(z):
    # type: (int) -> str
    return SYMBOLS[z - 1]
