"""The plot helpers draw the arrays they are given: data, fit and residual of a fit, the
sites' components beside the total, a series stacked with its offset."""

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import kivo  # noqa: E402
from kivo.plot import plot_components, plot_fit, plot_spectrum, plot_stack  # noqa: E402
from conftest import NITROXIDE  # noqa: E402


def two_site_fit():
    s = kivo.Session()
    s.sites = 2
    s.set(**NITROXIDE)
    s.set("rbar", 8.5, site=2)
    field, y = s.simulate(points=64, weights=[0.4, 0.6])
    s.load_data(field, y, id="two", shift=False)
    s.vary("rbar", site=1)
    return s.fit(maxitr=10)


def test_fit_and_components_plots_hold_the_results_arrays():
    r = two_site_fit()
    fig = plot_fit(r, title="two sites")
    top, bottom = fig.axes
    np.testing.assert_array_equal(top.lines[0].get_ydata(), r.data[0])
    np.testing.assert_array_equal(top.lines[1].get_ydata(), r.calculated[0])
    np.testing.assert_array_equal(bottom.lines[0].get_ydata(), r.residual[0])
    fig = plot_components(r)
    lines = fig.axes[0].lines
    assert [ln.get_label() for ln in lines] == ["total", "site 1", "site 2"]
    np.testing.assert_allclose(lines[1].get_ydata() + lines[2].get_ydata(), r.calculated[0],
                               atol=1e-12 * np.max(np.abs(r.calculated[0])))
    plt.close("all")


def test_stack_offsets_each_spectrum_by_the_largest_height():
    x = np.linspace(3350, 3450, 32)
    series = [(x, np.sin(x / 5.0)), (x, 3 * np.cos(x / 7.0))]
    fig = plot_stack(series, labels=["a", "b"])
    lines = fig.axes[0].lines
    offset = np.ptp(series[1][1])
    np.testing.assert_allclose(lines[1].get_ydata(), series[1][1] + offset)
    np.testing.assert_array_equal(lines[0].get_ydata(), series[0][1])
    fig = plot_spectrum(x, series[0][1], label="one")
    np.testing.assert_array_equal(fig.axes[0].lines[0].get_xdata(), x)
    plt.close("all")
