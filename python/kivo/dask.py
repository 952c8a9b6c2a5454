"""Many independent kivo jobs on a Dask cluster.

A job is a dict (or a Job) that says what one fresh session does:

    {"params": {"rbar": 7.5, ...},         # set for every site (set(**params))
     "site_params": {2: {"rbar": 8.5}},    # per site, after "sites"
     "sites": 2,
     "commands": "spherical a",            # kivo command lines, run after the parameters
     "command_file": "fit.cmd",            # or a whole command file
     "data": "spec.dat" or (field, intensity), "data_options": {"bcmode": 40},
     "vary": {"rbar": {"fdstep": 1e-3}, "gib0": {}},   # name: VARY options (site= too)
     "fit": {"maxitr": 40},                # fit with these options (needs data)
     "simulate": {"points": 256}}          # or the spectrum without data

run_jobs() returns one JobResult per job, in input order: .value is the FitResult of a fit,
the (field, intensity) pair of a spectrum, or the session's FitResult after a command file;
a job that failed has .ok False and its exception in .error, and the other jobs go on.
Scheduling, retries and the workers are Dask's; each job builds its own session in the worker
process.
"""

import os
from dataclasses import dataclass
from typing import Any, Optional

import kivo


@dataclass
class JobResult:
    index: int
    ok: bool
    value: Any = None
    error: Optional[BaseException] = None


def run_job(job):
    """Carries out one job in a fresh session of this process; raises on failure."""
    s = kivo.Session()
    if "sites" in job:
        s.sites = job["sites"]
    s.set(**job.get("params", {}))
    for site, params in job.get("site_params", {}).items():
        s.set(site=int(site), **params)
    if job.get("commands"):
        s.command(job["commands"])
    if job.get("command_file"):
        s.run_file(job["command_file"])
    data = job.get("data")
    if data is not None:
        opts = job.get("data_options", {})
        if isinstance(data, (tuple, list)):
            s.load_data(data[0], data[1], id=job.get("id", "data"), **opts)
        else:
            s.load_data(data, **opts)
    for name, opts in job.get("vary", {}).items():
        s.vary(name, **opts)
    if "fit" in job:
        return s.fit(**job["fit"])
    if "simulate" in job:
        return s.simulate(**job["simulate"])
    if job.get("command_file"):
        return s.result()
    raise ValueError("a job needs 'fit', 'simulate' or 'command_file'")


def run_jobs(jobs, client=None, progress=True, retries=0, n_workers=2, kivo_threads=None):
    """Runs the jobs on client's cluster (a LocalCluster of n_workers processes when None);
    returns their JobResults in input order. progress shows a bar of the jobs done; retries
    is Dask's, for jobs whose worker was lost. The workers of the LocalCluster run one job at a
    time each (the calculations of a process are made one at a time), each calculation on
    kivo_threads threads (default: the cores shared out among the workers)."""
    from dask.distributed import Client, LocalCluster
    from dask.distributed import progress as show_progress

    jobs = list(jobs)
    cluster = None
    if client is None:
        if kivo_threads is None:
            kivo_threads = max(1, (os.cpu_count() or 1) // n_workers)
        cluster = LocalCluster(n_workers=n_workers, threads_per_worker=1, processes=True,
                               dashboard_address=None, env={"KIVO_THREADS": str(kivo_threads)})
        client = Client(cluster)
    try:
        futures = client.map(run_job, jobs, pure=False, retries=retries)
        if progress:
            show_progress(futures)
        results = []
        for i, f in enumerate(futures):
            try:
                results.append(JobResult(i, True, f.result()))
            except Exception as e:  # the job's own error, as the worker raised it
                results.append(JobResult(i, False, error=e))
        return results
    finally:
        if cluster is not None:
            client.close()
            cluster.close()
