"""Aerosol instrument data files (.O30, .S80, .S82, .N10) as numpy arrays and
pandas data frames.

    import aerosolconv as ac
    m = ac.open("run_2.S80")     # any file of a chain opens the whole chain
    m.kind, m.version, m.files   # "S80", 266, the chain's files in order
    m.header                     # dict of named values
    m.samples                    # DataFrame, one row per sample or record
    m.counts()                   # SMPS: long form, one row per sample and bin
    m.distribution()             # sizes as columns, times as rows
    m.problems                   # files cut short, fewer records than counted, missing files
    ac.to_xarray(m)              # xarray Dataset (CF-1.8, ACDD-1.3), as netCDF holds it

The values come from the same C++ readers and calculator as the converters
Sizerconv and Mobiconv. Reading never writes into a data file, prints nothing
and asks nothing: the readers' messages become warnings of the class
``DataFileWarning``; an input that does not open raises ``FileNotFoundError``
(missing), ``PermissionError``, ``IsADirectoryError`` or ``DataFileError``,
and a read that the system refuses (a failing disk) ``DataFileReadError``.
"""

from .datafiles import KINDS, Problem, export_csv
from .errors import AerosolconvError, DataFileError, DataFileReadError, DataFileWarning, DiameterMismatchError


def __getattr__(name):
    # numpy and pandas are loaded with the first use of `open` or
    # `Measurement`; the command's CSV conversion needs neither.
    if name in ("Measurement", "open"):
        from . import measurement

        return getattr(measurement, name)
    if name == "to_xarray":
        from .dataset import to_xarray

        return to_xarray
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")

__all__ = [
    "AerosolconvError",
    "DataFileError",
    "DataFileReadError",
    "DataFileWarning",
    "DiameterMismatchError",
    "KINDS",
    "Measurement",
    "Problem",
    "export_csv",
    "open",
    "to_xarray",
]

__version__ = "1.0.0"
