"""A rate series: the nitroxide's spectrum from slow to fast rotation, plotted as a stack.

The outer extrema move in from the rigid-limit splitting (about 2 Azz) to the isotropic one
(2 a0) as the rotation speeds up. A Lorentzian width (LB) keeps the narrow lines of fast motion
wider than the field step. Run: python3 rate_series.py [output directory]
"""

import json
import sys
from pathlib import Path

import matplotlib
matplotlib.use("Agg")
import numpy as np  # noqa: E402

import kivo  # noqa: E402
from kivo.plot import plot_stack  # noqa: E402

RATES = [5.5, 6.0, 7.0, 8.0, 9.0, 10.0]  # log10 of the mean rotation rate (1/s)


def outer_splitting(field, y):
    """Field between the first maximum and the last minimum of a derivative spectrum (the
    extrema above a tenth of the largest)."""
    big = 0.1 * np.max(np.abs(y))
    inner = np.arange(1, y.size - 1)
    maxima = inner[(y[inner] >= y[inner - 1]) & (y[inner] > y[inner + 1]) & (y[inner] > big)]
    minima = inner[(y[inner] <= y[inner - 1]) & (y[inner] < y[inner + 1]) & (y[inner] < -big)]
    return float(field[minima[-1]] - field[maxima[0]])


def main(out):
    s = kivo.Session()
    s.set(in2=2, gxx=2.0089, gyy=2.0061, gzz=2.0027, axx=6.0, ayy=6.0, azz=36.0, gib0=1.0, lb=0.5)
    s.set(lemx=24, lomx=23, kmx=8, mmx=8, ipnmx=2, cgtol=1e-5, shiftr=1.0)
    series, split = [], []
    for rbar in RATES:
        s.set("rbar", rbar)
        field, y = s.simulate(b0=3400.0, range=120.0, points=1024)
        series.append((field, y / np.ptp(y)))
        split.append(outer_splitting(field, y))
    fig = plot_stack(series, labels=["RBAR %.1f" % r for r in RATES])
    fig.savefig(Path(out) / "rate_series.png", dpi=100)
    numbers = {"rbar": RATES, "outer_splitting": split}
    (Path(out) / "rate_series.json").write_text(json.dumps(numbers, indent=1))
    for r, d in zip(RATES, split):
        print("RBAR %5.1f   outer splitting %6.2f G" % (r, d))
    return numbers


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
