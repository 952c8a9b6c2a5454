"""The examples in examples/python run as scripts (headless, writing PNG files) and their
numbers are checked: against kivo's own fit, against the known limits of the rotation, and
against the values the spectra were made with."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import kivo

from conftest import EXAMPLES, final_parameters, run_kivo

SCRIPTS = EXAMPLES / "python"


def run_example(name, directory):
    # The package the tests import, wherever the examples run.
    package = str(Path(kivo.__file__).resolve().parents[1])
    env = dict(os.environ, MPLBACKEND="Agg",
               PYTHONPATH=os.pathsep.join([package, os.environ.get("PYTHONPATH", "")]))
    p = subprocess.run([sys.executable, str(SCRIPTS / name), str(directory)], cwd=directory,
                       env=env, capture_output=True, text=True, timeout=300)
    assert p.returncode == 0, p.stdout + p.stderr
    stem = name[:-3]
    assert (directory / (stem + ".png")).stat().st_size > 1000
    return json.loads((directory / (stem + ".json")).read_text()), p.stdout


def test_rate_series_narrows_from_the_rigid_to_the_isotropic_splitting(tmp_path):
    numbers, _ = run_example("rate_series.py", tmp_path)
    split = numbers["outer_splitting"]
    assert all(a > b for a, b in zip(split, split[1:])), split
    # Azz = 36 G, a0 = (6 + 6 + 36) / 3 = 16 G; the extrema lie a line width outside.
    assert 66.0 < split[0] < 74.0
    assert 31.0 < split[-1] < 35.0


def test_fit_tempo_gives_kivos_fit(tmp_path):
    numbers, _ = run_example("fit_tempo.py", tmp_path)
    assert numbers["converged"]
    for f in ("tempo.DSC", "tempo.DTA", "fit-tempo.cmd"):
        (tmp_path / f).write_bytes((EXAMPLES / f).read_bytes())
    report = final_parameters(run_kivo(tmp_path, (tmp_path / "fit-tempo.cmd").read_text()))
    assert set(report) == set(numbers["fit"])
    for name, (v, u) in report.items():
        assert numbers["fit"][name][0] == pytest.approx(v, rel=1e-6)
        assert numbers["fit"][name][1] == pytest.approx(u, rel=1e-6)


def test_dask_fits_recover_the_rates(tmp_path):
    numbers, out = run_example("dask_fits.py", tmp_path)
    assert all(numbers["ok"])
    for rbar, fit in zip(numbers["rbar"], numbers["fits"]):
        v, u = fit["RBAR"]
        assert abs(v - rbar) < 4 * u, (rbar, v, u)
        assert 0 < u < 0.05
