"""Jobs on a LocalCluster of two worker processes: exactly the serial results, in input order,
and a failing job reported without stopping the others."""

import numpy as np
import pytest

import kivo
from kivo.dask import run_job, run_jobs
from conftest import NITROXIDE, peak


def jobs():
    out = []
    for i, rbar in enumerate((7.3, 7.9, 8.4)):
        s = kivo.Session()
        s.set(**NITROXIDE)
        s.set(rbar=rbar)
        field, y = s.simulate(points=96)
        y = y + np.random.default_rng(i).normal(0, 0.01 * peak(y), y.size)
        out.append({"params": {**NITROXIDE, "rbar": rbar + 0.3, "b0": 3400.0},
                    "data": (field, y), "data_options": {"shift": False},
                    "vary": {"rbar": {"fdstep": 1e-4}, "gib0": {}}, "fit": {"maxitr": 20}})
    out.insert(1, {"params": {"nosuch": 1.0}, "simulate": {}})
    out.append({"params": {**NITROXIDE, "rbar": 8.0}, "simulate": {"points": 64}})
    return out


def test_dask_jobs_equal_the_serial_ones_and_survive_a_failure():
    from dask.distributed import Client, LocalCluster
    todo = jobs()
    serial = []
    for job in todo:
        try:
            serial.append(run_job(job))
        except kivo.KivoError as e:
            serial.append(e)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        got = run_jobs(todo, client=client, progress=False)
    assert [r.index for r in got] == list(range(len(todo)))
    assert [r.ok for r in got] == [True, False, True, True, True]
    assert isinstance(got[1].error, kivo.UnknownNameError)
    assert "'NOSUCH' is not a parameter" in str(got[1].error)
    for want, r in zip(serial, got):
        if isinstance(want, kivo.FitResult):
            np.testing.assert_array_equal(r.value.values, want.values)
            np.testing.assert_array_equal(r.value.uncertainties, want.uncertainties)
            np.testing.assert_array_equal(r.value.calculated[0], want.calculated[0])
        elif isinstance(want, tuple):
            np.testing.assert_array_equal(r.value[1], want[1])
    # The fits find their spectra's rates.
    for r, rbar in zip([got[0], got[2], got[3]], (7.3, 7.9, 8.4)):
        assert r.value.value("rbar") == pytest.approx(rbar, abs=4 * r.value.uncertainty("rbar"))


def test_a_job_without_a_task_is_refused():
    with pytest.raises(ValueError, match="needs 'fit'"):
        run_job({"params": {"rbar": 7.0}})


def test_the_default_cluster_runs_the_jobs_with_a_progress_bar(capsys):
    todo = [jobs()[-1], {"params": {**NITROXIDE, "rbar": 7.0}, "simulate": {"points": 64}}]
    got = run_jobs(todo)  # a LocalCluster of two worker processes of its own
    assert [r.ok for r in got] == [True, True]
    for job, r in zip(todo, got):
        np.testing.assert_array_equal(r.value[1], run_job(job)[1])
    assert "100%" in capsys.readouterr().out
