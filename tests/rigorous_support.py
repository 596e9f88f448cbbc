"""Helpers shared by the rigorous-geometry suites: term sets from a real term
library, a call-counting wrapper, and an independent numpy simulation of the
exact mount geometry with additive and flexure terms."""
import math
import os

import numpy as np

AS = math.pi / 180.0 / 3600.0

# First-order corrections (correction_1, correction_2) of the built-in terms
# that the suites use, written out from the term tables, for the simulation.
SIM_TERMS = {
    "azel": {
        "IA": lambda a, e, phi: (1.0, 0.0),
        "IE": lambda a, e, phi: (0.0, -1.0),
        "TF": lambda a, e, phi: (0.0, np.cos(e)),
        "TX": lambda a, e, phi: (0.0, 1.0 / np.tan(e)),
        "PZZ3": lambda a, e, phi: (0.0, (0.5 * np.pi - e) ** 3),
        "ACES": lambda a, e, phi: (np.sin(a), 0.0),
        "HZSA": lambda a, e, phi: (0.0, np.sin(a)),
    },
    "hadec": {
        "IH": lambda h, d, phi: (-1.0, 0.0),
        "ID": lambda h, d, phi: (0.0, -1.0),
        "TF": lambda h, d, phi: (
            -np.cos(phi) * np.sin(h) / np.cos(d),
            -(np.cos(phi) * np.cos(h) * np.sin(d) - np.sin(phi) * np.cos(d)),
        ),
        "FO": lambda h, d, phi: (0.0, -np.cos(h)),
        "HCES": lambda h, d, phi: (-np.sin(h), 0.0),
    },
}
FLEXURE = {"TF", "TX", "PZZ3", "PZZ5", "FO"}
ROTATION = {"azel": ("CA", "NPAE", "AN", "AW"), "hadec": ("CH", "NP", "ME", "MA")}


def termset(tmp_path, mode, names, phi=None, additional=None, aux1=None, aux2=None):
    """A TermSet of the real term library for a fresh application folder,
    optionally with an additional_terms.py of the given source."""
    from merivel.model import TermLibrary, TermSet

    folder = tmp_path / ("app_%s_%d" % (mode, len(os.listdir(tmp_path))))
    folder.mkdir()
    if additional is not None:
        (folder / "additional_terms.py").write_text(additional, encoding="utf-8")
    return TermSet(TermLibrary(str(folder)), mode, phi, list(names), aux1, aux2)


class Counting:
    """A term set that counts its evaluations and passes everything else on."""

    def __init__(self, inner):
        self.inner = inner
        self.calls = 0
        self.selected = inner.selected
        self.flexure = inner.flexure
        self.kinds = inner.kinds
        self.rotation = inner.rotation

    def __call__(self, c1, c2):
        self.calls += 1
        return self.inner(c1, c2)


def _rot1(t):
    c, s = math.cos(t), math.sin(t)
    return np.array([[1.0, 0.0, 0.0], [0.0, c, s], [0.0, -s, c]])


def _rot2(t):
    c, s = math.cos(t), math.sin(t)
    return np.array([[c, 0.0, -s], [0.0, 1.0, 0.0], [s, 0.0, c]])


def geometric(mode, p, c1, c2):
    """The exact rotation of the mount written with 3x3 matrices per star."""
    get = lambda t: p.get(t, 0.0)
    if mode == "azel":
        ca, npp, an, aw, off = -get("CA"), -get("NPAE"), -get("AN"), -get("AW"), math.pi
    else:
        ca, npp, an, aw, off = get("CH"), get("NP"), -get("ME"), get("MA"), 0.0
    attitude_t = (_rot1(aw) @ _rot2(-an)).T
    optical = np.array([math.cos(ca), math.sin(ca), 0.0])
    g1, g2 = np.empty(len(c1)), np.empty(len(c1))
    for i, (x, y) in enumerate(zip(c1, c2)):
        roll = -(off - x)
        rz = np.array([[math.cos(roll), math.sin(roll), 0.0], [-math.sin(roll), math.cos(roll), 0.0], [0, 0, 1.0]])
        v = attitude_t @ rz @ _rot1(npp) @ _rot2(y) @ optical
        g1[i] = (off - math.atan2(v[1], v[0])) % (2 * math.pi)
        g2[i] = math.asin(max(-1.0, min(1.0, v[2])))
    return g1, g2


def simulate(mode, p, c1, c2, phi=None):
    """Where the telescope really points: the exact rotation, the encoder
    terms at the reading and the flexure terms iterated to their fixed point."""
    g1, g2 = geometric(mode, p, c1, c2)
    e1, e2 = np.zeros(len(c1)), np.zeros(len(c1))
    for name, value in p.items():
        if name in SIM_TERMS[mode] and name not in FLEXURE:
            a, b = SIM_TERMS[mode][name](c1, c2, phi)
            e1, e2 = e1 + value * a, e2 + value * b
    s1, s2 = g1 + e1, g2 + e2
    for _ in range(200):
        f1, f2 = np.zeros(len(c1)), np.zeros(len(c1))
        for name, value in p.items():
            if name in FLEXURE:
                a, b = SIM_TERMS[mode][name](s1, s2, phi)
                f1, f2 = f1 + value * a, f2 + value * b
        n1, n2 = g1 + e1 + f1, g2 + e2 + f2
        done = np.max(np.abs(n1 - s1)) < 1e-16 and np.max(np.abs(n2 - s2)) < 1e-16
        s1, s2 = n1, n2
        if done:
            break
    return s1, s2

