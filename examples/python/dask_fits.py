"""A list of spectra fitted on a local Dask cluster of two worker processes: spectra of a
nitroxide at several rotation rates, with seeded noise, each fitted for its rate and Gaussian
width from a displaced start; the fitted rates are plotted against the true ones.

Run: python3 dask_fits.py [output directory]
"""

import json
import sys
from pathlib import Path

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import kivo  # noqa: E402
from kivo.dask import run_jobs  # noqa: E402
from kivo.plot import plot_stack  # noqa: E402

NITROXIDE = dict(in2=2, gxx=2.0089, gyy=2.0061, gzz=2.0027, axx=6.0, ayy=6.0, azz=36.0,
                 gib0=0.8, lemx=8, lomx=7, kmx=4, mmx=4, ipnmx=2, cgtol=1e-5, shiftr=1.0)
RATES = [7.0, 7.4, 7.8, 8.2, 8.6]


def spectra():
    """The noisy spectra, one per rate."""
    s = kivo.Session()
    s.set(**NITROXIDE)
    out = []
    for i, rbar in enumerate(RATES):
        s.set("rbar", rbar)
        field, y = s.simulate(b0=3400.0, range=100.0, points=200)
        out.append((field, y + np.random.default_rng(i).normal(0, 0.01 * np.ptp(y), y.size)))
    return out


def main(out):
    data = spectra()
    jobs = [{"params": {**NITROXIDE, "rbar": rbar + 0.3, "gib0": 1.0, "b0": 3400.0},
             "data": d, "data_options": {"shift": False},
             "vary": {"rbar": {}, "gib0": {}}, "fit": {"maxitr": 30}}
            for rbar, d in zip(RATES, data)]
    results = run_jobs(jobs, n_workers=2)
    fitted = [r.value for r in results]
    fig, (a, b) = plt.subplots(1, 2, figsize=(10, 4))
    # Data and fit of each spectrum, both scaled to the data's height.
    h = [np.ptp(f.data[0]) for f in fitted]
    plot_stack([(f.field[0], f.data[0] / g) for f, g in zip(fitted, h)], ax=a, offset=1.2)
    plot_stack([(f.field[0], f.calculated[0] / g) for f, g in zip(fitted, h)], ax=a, offset=1.2)
    b.errorbar(RATES, [f.value("rbar") for f in fitted],
               yerr=[f.uncertainty("rbar") for f in fitted], fmt="o")
    b.plot(RATES, RATES, "-", color="0.6")
    b.set_xlabel("true RBAR")
    b.set_ylabel("fitted RBAR")
    fig.savefig(Path(out) / "dask_fits.png", dpi=100)
    numbers = {"rbar": RATES, "fits": [f.as_dict() for f in fitted],
               "ok": [r.ok for r in results]}
    (Path(out) / "dask_fits.json").write_text(json.dumps(numbers, indent=1))
    for rbar, f in zip(RATES, fitted):
        print("true RBAR %.2f   fitted %.4f +/- %.4f" % (rbar, f.value("rbar"),
                                                       f.uncertainty("rbar")))
    return numbers


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
