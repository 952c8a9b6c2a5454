"""Shared pieces of the Python tests: the kivo program, a nitroxide with a small basis, and
the final-parameter lines of kivo's report."""

import os
import re
import subprocess
from pathlib import Path

import numpy as np
import pytest

SOURCE = Path(os.environ.get("KIVO_SOURCE_DIR", Path(__file__).resolve().parents[2]))
KIVO_BIN = os.environ.get("KIVO_BIN", str(SOURCE / "build" / "bin" / "kivo"))
EXAMPLES = SOURCE / "examples"

# A nitroxide in slow motion with a small basis, as kivo's LET names and values.
NITROXIDE = dict(in2=2, gxx=2.0089, gyy=2.0061, gzz=2.0027, axx=6, ayy=6, azz=36, rbar=7.5, n=0,
                 nxy=0, gib0=0.5, lemx=6, lomx=5, kmx=2, mmx=2, ipnmx=2, jmx=0, nmx=0, imx=0,
                 nort=1, cgtol=1e-5, shiftr=1.0)


def let_lines(params):
    """The parameters as LET command lines."""
    return "".join("let %s = %r\n" % (k, v) for k, v in params.items())


def run_kivo(directory, commands):
    """Runs the kivo program in directory on the commands; returns its standard output."""
    p = subprocess.run([KIVO_BIN], input=commands, cwd=directory, capture_output=True, text=True,
                       timeout=120)
    assert p.returncode == 0, p.stdout + p.stderr
    assert p.stderr == ""
    return p.stdout


def final_parameters(text):
    """{name: (value, uncertainty)} of the last final-parameter report in text."""
    at = text.rfind("*** Final Parameters ***")
    assert at >= 0, text
    out = {}
    for m in re.finditer(r"^ +(\S+) += +(\S+) +\+/- +(\S+)", text[at:], re.M):
        out[m.group(1)] = (float(m.group(2)), float(m.group(3)))
    return out


def peak(y):
    return float(np.max(np.abs(y)))


@pytest.fixture
def nitroxide():
    """A fresh session holding the nitroxide."""
    import kivo
    s = kivo.Session()
    s.set(**NITROXIDE)
    return s


@pytest.fixture(autouse=True)
def _in_scratch(tmp_path, monkeypatch):
    """Each test in a directory of its own: a fit writes its spectra where it runs."""
    monkeypatch.chdir(tmp_path)
