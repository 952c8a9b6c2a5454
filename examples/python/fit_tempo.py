"""Fit of the measured TEMPO spectrum (examples/tempo.DSC, licence in examples/LICENSE-EPRpy)
with the parameters of examples/fit-tempo.cmd, plotted as data, fit and residual.

Run: python3 fit_tempo.py [output directory]
"""

import json
import sys
from pathlib import Path

import matplotlib
matplotlib.use("Agg")

import kivo  # noqa: E402
from kivo.plot import plot_fit  # noqa: E402

HERE = Path(__file__).resolve().parent
SPECTRUM = HERE.parent / "tempo.DSC"


def main(out):
    s = kivo.Session()
    # Magnetic tensors of the label: g, and the 14N hyperfine in gauss (fitted as its mean A1,
    # so the A tensor is held in spherical form).
    s.set(in2=2, gxx=2.0094, gyy=2.0061, gzz=2.0022, axx=7.0, ayy=6.0, azz=35.0)
    s.command("spherical a")
    s.set(rbar=10, gib0=1.0, lb=1.5)
    s.set(lemx=8, lomx=7, kmx=4, mmx=4, ipnmx=2, jmx=0, nmx=0, imx=0)
    # The file gives the field axis, the microwave frequency and the field modulation; a
    # straight baseline through 40 points at each end.
    s.load_data(SPECTRUM, bcmode=40)
    # The rate is held away from the motional-narrowing limit, where the spectrum stops
    # depending on it.
    s.vary("rbar", minimum=8, maximum=11.5, fdstep=1e-3)
    s.vary("a1")
    s.vary("gib0", minimum=0)
    s.vary("lb", minimum=0)
    r = s.fit(maxitr=40, maxfun=400)
    fig = plot_fit(r, title="TEMPO: %s" % r.termination)
    fig.savefig(Path(out) / "fit_tempo.png", dpi=100)
    numbers = {"fit": r.as_dict(), "reduced_chisq": r.reduced_chisq,
               "iterations": r.iterations, "converged": r.converged}
    (Path(out) / "fit_tempo.json").write_text(json.dumps(numbers, indent=1))
    for name, (v, u) in r.as_dict().items():
        print("%8s = %12.6g +/- %.3g" % (name, v, u))
    print("reduced chi-squared %.4g after %d iterations (%s)"
          % (r.reduced_chisq, r.iterations, r.termination))
    return numbers


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
