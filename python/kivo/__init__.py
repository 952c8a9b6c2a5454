"""kivo from Python: sessions of the interpreter and fitter with numpy arrays.

A Session is one independent kivo session. Parameters are set and read by kivo's names
(case-insensitive, any unique prefix, the tensors in their Cartesian, spherical or axial
form), per site or per spectrum, with the checks and messages of LET; a refused call raises a
KivoError (a subclass per kind of failure) carrying kivo's message.

    import kivo
    s = kivo.Session()
    s.set(gxx=2.0089, gyy=2.0061, gzz=2.0027, axx=6, ayy=6, azz=36, rbar=7.5)
    field, y = s.simulate(b0=3400, range=100, points=256)

Calls that run long release the GIL; Ctrl-C stops them and raises KeyboardInterrupt, and the
session stays usable.
"""

from dataclasses import dataclass, field as _field
from typing import List

import numpy as np

from . import _kivo

__all__ = [
    "Session", "FitResult", "KivoError", "UnknownNameError", "BadValueError", "BadIndexError",
    "KivoFileError", "NoResultError", "CalculationError", "FitError", "CommandError",
]


class KivoError(Exception):
    """A call kivo refused or could not carry out; .code is kivo's status code and the
    message is kivo's own."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code
        self.message = message

    def __reduce__(self):  # as pickled between processes (Dask workers)
        return (type(self), (self.code, self.message))


class UnknownNameError(KivoError, KeyError):
    """No parameter or command of that name."""

    def __str__(self):  # KeyError would quote the message
        return self.message


class BadValueError(KivoError, ValueError):
    """A value, option or size refused."""


class BadIndexError(KivoError, IndexError):
    """A site or spectrum out of range."""


class KivoFileError(KivoError, OSError):
    """A file that could not be read or written."""

    def __str__(self):
        return self.message


class NoResultError(KivoError):
    """Nothing calculated or fitted yet (or for other data)."""


class CalculationError(KivoError):
    """The calculation stopped on an error."""


class FitError(KivoError):
    """The fit ended without a solution; .result holds what it reached."""

    result = None


class CommandError(KivoError):
    """A command failed (a file not written, a calculation stopped)."""


_ERRORS = {
    _kivo.UNKNOWN_NAME: UnknownNameError,
    _kivo.BAD_VALUE: BadValueError,
    _kivo.BAD_INDEX: BadIndexError,
    _kivo.FILE_ERROR: KivoFileError,
    _kivo.NO_RESULT: NoResultError,
    _kivo.CALCULATION_FAILED: CalculationError,
    _kivo.FIT_FAILED: FitError,
    _kivo.COMMAND_FAILED: CommandError,
}


def _check(status):
    """Raises the exception of a failed status (code, text)."""
    code, text = status[0], status[1]
    if code == _kivo.OK:
        return
    if code == _kivo.INTERRUPTED:
        raise KeyboardInterrupt(text)
    raise _ERRORS.get(code, KivoError)(code, text)


@dataclass
class FitResult:
    """The outcome of a fit. Columns are the variables in list order, then the scale factor of
    each site (several sites) or spectrum (one site), named as kivo's report names them.
    field and calculated are lists with one array per spectrum, data and residual one per
    spectrum with data; components[k] is an array (sites, points) of the scaled site spectra
    of spectrum k."""

    names: List[str]
    values: np.ndarray
    uncertainties: np.ndarray
    correlation: np.ndarray
    variables: int
    chisq: float
    reduced_chisq: float
    iterations: int
    evaluations: int
    info: int
    termination: str
    converged: bool
    field: List[np.ndarray] = _field(default_factory=list)
    data: List[np.ndarray] = _field(default_factory=list)
    calculated: List[np.ndarray] = _field(default_factory=list)
    residual: List[np.ndarray] = _field(default_factory=list)
    components: List[np.ndarray] = _field(default_factory=list)

    def value(self, name):
        """The value of a column by its name (case-insensitive)."""
        return float(self.values[self._column(name)])

    def uncertainty(self, name):
        return float(self.uncertainties[self._column(name)])

    def _column(self, name):
        up = name.upper()
        for j, n in enumerate(self.names):
            if n.upper() == up:
                return j
        raise KeyError(name)

    def as_dict(self):
        """{name: (value, uncertainty)} of the columns."""
        return {n: (float(v), float(u))
                for n, v, u in zip(self.names, self.values, self.uncertainties)}


def _options(words, **kw):
    """kivo keyword options from Python keywords: True gives the keyword alone, a number the
    keyword and its value; False and None give nothing."""
    parts = [words] if words else []
    for k, v in kw.items():
        if v is None or v is False:
            continue
        parts.append(k.upper() if v is True else "%s %s" % (k.upper(), _number(v)))
    return " ".join(parts)


def _number(v):
    return repr(float(v)) if isinstance(v, float) else str(v)


class Session:
    """One kivo session: its parameters, data, variables and fit results are its own."""

    def __init__(self):
        self._k = _kivo.Kivo()

    # Parameters

    def set(self, name=None, value=None, site=0, spectrum=None, **values):
        """Sets parameters by kivo's names: set("rbar", 7.5), set("rbar", 7.5, site=2), or
        set(rbar=7.5, gib0=0.5). site 0 sets every site; a per-spectrum parameter (B0, LB,
        ...) takes spectrum= (or site=) as its index. Integer parameters also take their
        symbolic values as text (set("ipdf", "nonbrownian"))."""
        if spectrum is not None:
            site = spectrum
        if name is not None:
            values = {name: value, **values}
        for n, v in values.items():
            if isinstance(v, str):
                _check(self._k.set_text(n, v, int(site)))
            else:
                if isinstance(v, (bool, np.bool_)):
                    v = int(v)
                try:
                    v = float(v)
                except (TypeError, ValueError):
                    raise BadValueError(_kivo.BAD_VALUE,
                                        "*** Real value expected: '%s' ***" % (v,)) from None
                _check(self._k.set_real(n, v, int(site)))

    def get(self, name, site=1, spectrum=None):
        """The value of a parameter of a site (or spectrum), 1-based; a tensor component in the
        form its name asks for."""
        if spectrum is not None:
            site = spectrum
        code, text, v = self._k.get(name, int(site))
        _check((code, text))
        return v

    def __getitem__(self, key):
        name, site = key if isinstance(key, tuple) else (key, 1)
        return self.get(name, site)

    def __setitem__(self, key, value):
        name, site = key if isinstance(key, tuple) else (key, 0)
        self.set(name, value, site=site)

    @property
    def sites(self):
        return self._k.sites()

    @sites.setter
    def sites(self, n):
        _check(self._k.set_sites(int(n)))

    # Spectra

    def simulate(self, b0=3400.0, range=100.0, points=256, derivative=True, field=None,
                 weights=None):
        """The spectrum of the present parameters without data: (field, intensity) arrays.
        The sweep is b0/range/points, or field, an evenly spaced increasing array. weights: the
        scale of each site (None: the sites' present scale factors)."""
        if field is not None:
            f = np.asarray(field, dtype=float)
            if f.ndim != 1 or f.size < 2:
                raise BadValueError(_kivo.BAD_VALUE, "*** The field needs two points at least ***")
            step = (f[-1] - f[0]) / (f.size - 1)
            if not step > 0 or np.max(np.abs(np.diff(f) - step)) > 1e-9 * abs(f[-1] - f[0]):
                raise BadValueError(_kivo.BAD_VALUE,
                                    "*** The field must be evenly spaced and increasing ***")
            b0, range, points = 0.5 * (f[0] + f[-1]), f[-1] - f[0], f.size
        w = None if weights is None else np.asarray(weights, dtype=float)
        code, text, y = self._k.spectrum(float(b0), float(range), int(points), bool(derivative), w)
        _check((code, text))
        code, text, x = self._k.field(1)
        _check((code, text))
        return x, y

    # Data

    def load_data(self, source, intensity=None, id="data", ascii=None, binary=None, bcmode=None,
                  deriv=None, nspline=None, shift=None, norm=None, gauss=None, mt=None,
                  options=""):
        """Loads one spectrum as DATA does: from a file (source a path), or from arrays
        (load_data(field, intensity, id=...)). Keywords are DATA's: bcmode=40, nspline=200,
        deriv=1, shift=True/False, norm=True/False, ascii, binary, gauss, mt; options: more
        DATA keywords as text."""
        kw = dict(ascii=ascii, binary=binary, bcmode=bcmode, deriv=deriv, nspline=nspline,
                  gauss=gauss, mt=mt)
        words = [options] if options else []
        if shift is not None:
            words.append("SHIFT" if shift else "NOSHIFT")
        if norm is not None:
            words.append("NORM" if norm else "NONORM")
        opts = _options(" ".join(words), **kw)
        if intensity is None:
            _check(self._k.load_file(str(source), opts))
        else:
            _check(self._k.load_arrays(np.asarray(source, dtype=float),
                                       np.asarray(intensity, dtype=float), str(id), opts))

    @property
    def spectra_loaded(self):
        return self._k.spectra_loaded()

    # Fit

    def vary(self, name, site=0, minimum=None, maximum=None, scale=None, fdstep=None):
        """Makes a parameter variable, as VARY with its MINIMUM, MAXIMUM, SCALE and FDSTEP."""
        _check(self._k.vary(name, int(site), _options("", minimum=minimum, maximum=maximum,
                                                      scale=scale, fdstep=fdstep)))

    def fix(self, name, site=0):
        _check(self._k.fix(name, int(site)))

    def fit(self, options="", **kw):
        """FIT with its options (fit(maxitr=40, maxfun=400) or fit("MAXITR 40")): fits the
        variables to the loaded data and returns a FitResult. A fit without a solution raises
        FitError, whose .result is what it reached."""
        code, text = self._k.fit(_options(options, **kw))
        if code == _kivo.FIT_FAILED:
            err = FitError(code, text)
            err.result = self.result()
            raise err
        _check((code, text))
        return self.result()

    def result(self):
        """The last fit's FitResult, with the arrays of every spectrum (none when the fit
        stopped before its spectra were complete)."""
        code, text, d = self._k.result()
        _check((code, text))
        r = FitResult(**d)
        try:
            self._arrays_into(r)
        except NoResultError:  # a fit that stopped leaves no complete spectra
            r.field, r.data, r.calculated, r.residual, r.components = [], [], [], [], []
        return r

    def _arrays_into(self, r):
        for k in builtins_range(1, max(self.spectra_loaded, 1) + 1):
            x, calc = self.field(k), self.calculated(k)
            r.field.append(x)
            r.calculated.append(calc)
            if k <= self.spectra_loaded:
                res = self.residual(k)
                r.residual.append(res)
                r.data.append(calc + res)
            r.components.append(self.components(k))

    # Arrays of the last calculation

    def field(self, spectrum=1):
        return self._array(self._k.field(int(spectrum)))

    def calculated(self, spectrum=1):
        return self._array(self._k.calculated(int(spectrum)))

    def residual(self, spectrum=1):
        return self._array(self._k.residual(int(spectrum)))

    def component(self, site, spectrum=1):
        return self._array(self._k.component(int(spectrum), int(site)))

    def components(self, spectrum=1):
        """The scaled spectrum of every site, an array (sites, points)."""
        return np.array([self.component(s, spectrum)
                         for s in builtins_range(1, self.sites + 1)])

    @staticmethod
    def _array(t):
        _check(t[:2])
        return t[2]

    # Commands

    def command(self, lines):
        """Runs command lines as typed at the kivo prompt. False when QUIT ended them."""
        status = self._k.command(lines)
        if status[0] == _kivo.QUIT:
            return False
        _check(status)
        return True

    def run_file(self, path):
        """Runs a kivo command file as READ does. False when QUIT ended it."""
        status = self._k.command_file(str(path))
        if status[0] == _kivo.QUIT:
            return False
        _check(status)
        return True

    @property
    def output(self):
        """What kivo printed since the last clear_output()."""
        return self._k.output()

    def clear_output(self):
        self._k.clear_output()

    def reset(self):
        """Every record back to the start state."""
        self._k.reset()


builtins_range = range
