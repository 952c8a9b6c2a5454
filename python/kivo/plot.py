"""Plots of spectra and fits with matplotlib: data with the fit and its residual, the sites'
components, and a series as a stack. Each function draws on the axes given (new ones when
None) and returns the figure."""

import numpy as np


def _axes(ax):
    import matplotlib.pyplot as plt
    if ax is None:
        fig, ax = plt.subplots()
        return fig, ax
    return ax.figure, ax


def plot_spectrum(field, intensity, ax=None, label=None, **style):
    """One spectrum against the field (gauss)."""
    fig, ax = _axes(ax)
    ax.plot(field, intensity, label=label, **style)
    ax.set_xlabel("field / G")
    ax.set_ylabel("intensity")
    if label:
        ax.legend()
    return fig


def plot_fit(result, spectrum=1, axes=None, title=None):
    """The data of a fit with the calculated spectrum above, the residual below."""
    import matplotlib.pyplot as plt
    k = spectrum - 1
    if axes is None:
        fig, axes = plt.subplots(2, 1, sharex=True, gridspec_kw={"height_ratios": [3, 1]})
    else:
        fig = axes[0].figure
    x = result.field[k]
    axes[0].plot(x, result.data[k], ".", ms=2, color="0.4", label="data")
    axes[0].plot(x, result.calculated[k], "-", color="C3", label="fit")
    axes[0].set_ylabel("intensity")
    axes[0].legend()
    axes[1].plot(x, result.residual[k], "-", color="C0", lw=0.8)
    axes[1].axhline(0.0, color="0.6", lw=0.5)
    axes[1].set_ylabel("residual")
    axes[1].set_xlabel("field / G")
    if title:
        axes[0].set_title(title)
    return fig


def plot_components(result, spectrum=1, ax=None):
    """The calculated total of a fit and the scaled spectrum of each site."""
    fig, ax = _axes(ax)
    k = spectrum - 1
    x = result.field[k]
    ax.plot(x, result.calculated[k], color="k", label="total")
    for s, c in enumerate(result.components[k], start=1):
        ax.plot(x, c, label="site %d" % s)
    ax.set_xlabel("field / G")
    ax.legend()
    return fig


def plot_stack(series, labels=None, offset=None, ax=None):
    """A series of (field, intensity) spectra one above the other; offset defaults to the
    largest peak-to-peak height of the series."""
    fig, ax = _axes(ax)
    if offset is None:
        offset = max(float(np.ptp(y)) for _, y in series)
    for i, (x, y) in enumerate(series):
        ax.plot(x, np.asarray(y) + i * offset, label=None if labels is None else labels[i])
    ax.set_xlabel("field / G")
    ax.set_yticks([])
    if labels is not None:
        ax.legend(fontsize="small")
    return fig
