"""Sessions from Python: spectra and fits equal to kivo's own, the messages of refused calls,
tensor forms, data options, threads and Ctrl-C."""

import os
import shutil
import signal
import threading

import numpy as np
import pytest

import kivo
from conftest import (EXAMPLES, NITROXIDE, final_parameters, let_lines, peak, run_kivo)


def fortran_e(v):
    """A value as kivo's WRITE prints it (0.dddddddE+ee)."""
    if v == 0.0:
        return "0.0000000E+00"
    m, e = ("%.6E" % v).split("E")
    digits = m.replace(".", "").replace("-", "")
    return ("-" if v < 0 else "") + "0." + digits + "E%+03d" % (int(e) + 1)


def test_spectrum_equals_the_one_kivo_writes(nitroxide, tmp_path):
    field, y = nitroxide.simulate(b0=3400, range=100, points=128)
    np.testing.assert_allclose(field, 3350 + np.arange(128) * 100 / 127, rtol=0, atol=1e-9)
    # The kivo program, the same parameters as LET lines: its WRITE file holds our values
    # rounded to its seven digits, text for text.
    run_kivo(tmp_path, let_lines(NITROXIDE) +
             "let b0 = 3400\nlet range = 100\nlet nfield = 128\nfit\nwrite calc.txt\n")
    rows = [line.split() for line in (tmp_path / "calc.txt").read_text().splitlines()]
    assert len(rows) == 128
    assert [r[1] for r in rows] == [fortran_e(v) for v in y]
    # The same commands inside a session: the same spectrum to 1e-12 of its peak.
    s = kivo.Session()
    (tmp_path / "calc.cmd").write_text(let_lines(NITROXIDE) +
                                       "let b0 = 3400\nlet range = 100\nlet nfield = 128\nfit\n")
    assert s.run_file(tmp_path / "calc.cmd")
    assert np.max(np.abs(s.calculated() - y)) <= 1e-12 * peak(y)
    # A field array gives the sweep of the same grid.
    f2, y2 = nitroxide.simulate(field=field)
    np.testing.assert_array_equal(f2, field)
    np.testing.assert_array_equal(y2, y)


def test_sites_add_with_their_weights(nitroxide):
    nitroxide.sites = 2
    nitroxide.set("rbar", 8.5, site=2)
    assert nitroxide["rbar", 1] == 7.5 and nitroxide["rbar", 2] == 8.5
    _, one = nitroxide.simulate(points=64, weights=[1, 0])
    _, two = nitroxide.simulate(points=64, weights=[0, 1])
    _, mix = nitroxide.simulate(points=64, weights=[0.3, 0.7])
    assert np.max(np.abs(mix - (0.3 * one + 0.7 * two))) <= 1e-12 * peak(mix)
    comps = nitroxide.components()
    assert comps.shape == (2, 64)
    np.testing.assert_allclose(comps[1], 0.7 * two, rtol=0, atol=1e-12 * peak(mix))
    # The absorption's central differences have the derivative's shape.
    _, a = nitroxide.simulate(points=1024, derivative=False, weights=[0.3, 0.7])
    _, d = nitroxide.simulate(points=1024, derivative=True, weights=[0.3, 0.7])
    slope = np.gradient(a)
    f = slope @ d / (slope @ slope)
    assert np.max(np.abs(f * slope - d)[1:-1]) < 0.01 * peak(d)


def tempo_session(directory):
    """The fit of examples/fit-tempo.cmd set up through the Python calls."""
    s = kivo.Session()
    s.set(in2=2, gxx=2.0094, gyy=2.0061, gzz=2.0022, axx=7.0, ayy=6.0, azz=35.0)
    s.command("spherical a")
    s.set(rbar=10, gib0=1.0, lb=1.5)
    s.set(lemx=8, lomx=7, kmx=4, mmx=4, ipnmx=2, jmx=0, nmx=0, imx=0)
    s.load_data(directory / "tempo.DSC", bcmode=40)
    s.vary("rbar", minimum=8, maximum=11.5, fdstep=1e-3)
    s.vary("a1")
    s.vary("gib0", minimum=0)
    s.vary("lb", minimum=0)
    return s


@pytest.fixture
def tempo_dir(tmp_path, monkeypatch):
    for f in ("tempo.DSC", "tempo.DTA", "fit-tempo.cmd"):
        shutil.copy(EXAMPLES / f, tmp_path / f)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def test_fit_equals_the_command_file_fit(tempo_dir):
    r = tempo_session(tempo_dir).fit(maxitr=40, maxfun=400)
    assert r.converged, r.termination
    assert r.names == ["GIB0", "A1", "RBAR", "LB", "SPCTRM1"]
    # The command file in a session: the same values and uncertainties.
    s = kivo.Session()
    assert s.run_file(tempo_dir / "fit-tempo.cmd")
    theirs = s.result()
    assert theirs.names == r.names
    np.testing.assert_allclose(r.values, theirs.values, rtol=1e-9, atol=0)
    np.testing.assert_allclose(r.uncertainties, theirs.uncertainties, rtol=1e-9, atol=0)
    np.testing.assert_allclose(r.correlation, theirs.correlation, rtol=0, atol=1e-9)
    assert r.iterations == theirs.iterations and r.reduced_chisq == theirs.reduced_chisq
    # The kivo program's report, to its seven digits.
    report = final_parameters(run_kivo(tempo_dir, (tempo_dir / "fit-tempo.cmd").read_text()))
    for name, (v, u) in report.items():
        assert r.value(name) == pytest.approx(v, rel=1e-6)
        assert r.uncertainty(name) == pytest.approx(u, rel=1e-6)
    # The arrays of the result: residual = data - calculated, one site's scaled component.
    assert r.correlation.shape == (5, 5)
    np.testing.assert_allclose(np.diag(r.correlation), 1.0, atol=1e-12)
    np.testing.assert_array_equal(r.correlation, r.correlation.T)
    c = r.calculated[0]
    np.testing.assert_allclose(r.residual[0], r.data[0] - c, atol=1e-12 * peak(c))
    np.testing.assert_allclose(r.components[0][0], c, atol=1e-12 * peak(c))
    assert r.field[0].shape == c.shape


def test_refused_calls_raise_kivos_messages(nitroxide, tmp_path):
    s = kivo.Session()
    cases = [
        (lambda: s.set("nosuch", 1.0), kivo.UnknownNameError, "'NOSUCH' is not a parameter"),
        (lambda: s.get("nosuch"), KeyError, "'NOSUCH' is not a parameter"),
        (lambda: s.set("lemx", "abc"), kivo.BadValueError, "Integer value expected: 'ABC'"),
        (lambda: s.set("gxx", float("nan")), ValueError, "Real value expected"),
        (lambda: s.set("gxx", [1, 2]), ValueError, "Real value expected"),
        (lambda: s.set("gxx", 2.0, site=7), IndexError, "Index out of range"),
        (lambda: s.command("frobnicate"), kivo.UnknownNameError, "Unknown command : 'FROBNICATE'"),
        (lambda: s.load_data(tmp_path / "missing.dat"), OSError, str(tmp_path / "missing.dat")),
        (lambda: s.run_file("/nonexistent/commands.cmd"), kivo.KivoFileError,
         "Error opening or reading file '/nonexistent/commands.cmd'"),
        (lambda: s.load_data([3350.0], [1.0]), ValueError, "at least two"),
        (lambda: s.simulate(points=1), ValueError, "The sweep needs 2.."),
        (lambda: s.simulate(field=[3350, 3351, 3353]), ValueError, "evenly spaced"),
        (lambda: s.vary("nosuch"), kivo.UnknownNameError, "'NOSUCH' is not a parameter"),
        (lambda: s.result(), kivo.NoResultError, "No fit has been made"),
        (lambda: nitroxide.simulate(points=16, weights=[1, 2]), ValueError, "2 weights for 1"),
    ]
    for call, kind, text in cases:
        with pytest.raises(kind) as e:
            call()
        assert isinstance(e.value, kivo.KivoError)
        assert text in str(e.value), (text, str(e.value))
    assert s.command("quit") is False
    # A tensor given in one form refuses a component of another, and keeps its value.
    s.set("gxx", 2.0089, site=1)
    with pytest.raises(kivo.BadValueError, match=r"Cannot modify 'G1\(1\)'"):
        s.set("g1", 2.005, site=1)
    assert s.get("gxx") == 2.0089


def test_tensor_forms_and_symbolic_values():
    s = kivo.Session()
    s.set(gxx=2.0089, gyy=2.0061, gzz=2.0027)
    assert s["G1"] == pytest.approx((2.0089 + 2.0061 + 2.0027) / 3, abs=1e-15)
    s.set(aprp=6.0, apll=36.0)
    assert (s["axx"], s["azz"]) == (pytest.approx(6.0, abs=1e-12), pytest.approx(36.0, abs=1e-12))
    assert "AXIAL     form assumed for A tensor" in s.output
    s["ipdf"] = "nonbrownian"
    assert s["ipdf"] == 1
    s.clear_output()
    assert s.command("echo hello")
    assert s.output.strip() == "hello"


def test_data_from_arrays_and_from_a_file_are_the_same(nitroxide, tmp_path):
    field, y = nitroxide.simulate(points=128)
    np.savetxt(tmp_path / "spec.dat", np.column_stack([field, y]), fmt="%.17g")
    runs = []
    for source in ("file", "arrays"):
        s = kivo.Session()
        s.set(**NITROXIDE)
        s.set(b0=3400.0, rbar=7.8)
        if source == "file":
            s.load_data(tmp_path / "spec.dat", shift=False, bcmode=10)
        else:
            s.load_data(field, y, id="spec", shift=False, bcmode=10)
        assert s.spectra_loaded == 1
        s.vary("rbar", fdstep=1e-4)
        runs.append(s.fit(maxitr=20))
    np.testing.assert_array_equal(runs[0].values, runs[1].values)
    np.testing.assert_array_equal(runs[0].data[0], runs[1].data[0])
    # (the baseline correction moves the data a little off the spectrum they were made from)
    assert runs[0].value("rbar") == pytest.approx(7.5, abs=5e-3)
    with pytest.raises(kivo.KivoError):
        kivo.Session().load_data(field, y, id="a/b")


def fit_of(rbar):
    """A fit of a noisy spectrum calculated at rbar, from a displaced start."""
    s = kivo.Session()
    s.set(**NITROXIDE)
    s.set(rbar=rbar)
    field, y = s.simulate(points=128)
    y = y + np.random.default_rng(5).normal(0, 0.01 * peak(y), y.size)
    s.load_data(field, y, id="d", shift=False)
    s.set(rbar=rbar + 0.2, gib0=0.7)
    s.vary("rbar")
    s.vary("gib0")
    return s.fit(maxitr=20)


def test_sessions_in_two_threads_equal_one_after_the_other():
    serial = [fit_of(r) for r in (7.5, 8.3)]
    assert not np.array_equal(serial[0].values, serial[1].values)
    got = [None, None]

    def work(i, rbar):
        got[i] = fit_of(rbar)

    threads = [threading.Thread(target=work, args=(i, r)) for i, r in enumerate((7.5, 8.3))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for a, b in zip(serial, got):
        np.testing.assert_array_equal(a.values, b.values)
        np.testing.assert_array_equal(a.uncertainties, b.uncertainties)
        np.testing.assert_array_equal(a.correlation, b.correlation)


def long_calculation():
    """A session whose spectrum takes a while: a larger basis, many orientations."""
    s = kivo.Session()
    s.set(**NITROXIDE)
    s.set(rbar=6.5, gib0=2.0, lb=1.0, lemx=24, lomx=23, kmx=8, mmx=8, nort=40, c20=2.0)
    return s


def test_a_long_call_lets_other_python_threads_run():
    s = long_calculation()
    started, result = threading.Event(), []

    def work():
        started.set()
        result.append(s.simulate(points=128))

    t = threading.Thread(target=work)
    t.start()
    started.wait()
    # Python code runs here while the calculation goes on in the other thread.
    ticks = 0
    while t.is_alive() and ticks < 10:
        ticks += 1
        threading.Event().wait(0.002)
    assert ticks == 10 and not result
    t.join()
    assert result and result[0][1].shape == (128,)


def test_per_spectrum_parameters_take_a_spectrum_index():
    s = kivo.Session()
    s.set("lb", 1.5, spectrum=1)
    assert s.get("lb", spectrum=1) == 1.5
    with pytest.raises(IndexError, match="Index out of range"):
        s.set("lb", 1.0, spectrum=9)


def test_ctrl_c_stops_a_fit_and_the_session_stays_usable():
    s = kivo.Session()
    s.set(**NITROXIDE)
    field, y = s.simulate(points=128)
    s = long_calculation()
    s.load_data(field, y, id="d", shift=False)
    for name in ("rbar", "gib0", "lb"):
        s.vary(name)
    # Ctrl-C once the fit is under way (its first calculation alone takes well over 0.02 s, on
    # every thread count).
    press = threading.Timer(0.02, os.kill, (os.getpid(), signal.SIGINT))
    press.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            s.fit(maxitr=200, maxfun=2000)
    finally:
        press.join()
    # The fit itself was stopped: it ended halted, without a solution.
    stopped = s.result()
    assert not stopped.converged
    assert stopped.iterations < 200
    # The session goes on: the small nitroxide fits its data as a fresh session does (to the
    # fit's tolerance: its start, the scale factor, is what the session left).
    s.fix("lb")
    s.set(**NITROXIDE)
    s.set(lb=0.0, c20=0.0, rbar=7.7, b0=3400.0)
    fresh = kivo.Session()
    fresh.set(**NITROXIDE)
    fresh.set(rbar=7.7, b0=3400.0)
    fresh.load_data(field, y, id="d", shift=False)
    fresh.vary("rbar")
    fresh.vary("gib0")
    a, b = s.fit(maxitr=20), fresh.fit(maxitr=20)
    np.testing.assert_allclose(a.values, b.values, rtol=1e-6)
    assert a.value("rbar") == pytest.approx(7.5, abs=1e-6)


def test_ctrl_c_stops_a_spectrum_and_the_next_one_is_whole():
    s = long_calculation()
    press = threading.Timer(0.02, os.kill, (os.getpid(), signal.SIGINT))
    press.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            s.simulate(points=64)
    finally:
        press.join()
    _, y = s.simulate(points=64)
    _, want = long_calculation().simulate(points=64)
    np.testing.assert_array_equal(y, want)
