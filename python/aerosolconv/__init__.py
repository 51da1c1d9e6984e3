"""Aerosol instrument data files (.O30, .S80, .S82, .N10) as numpy arrays and
pandas data frames.

    import aerosolconv as ac
    with ac.open("run_2.S80") as m:  # any file of a chain opens the whole chain
        m.kind, m.version, m.files   # "S80", 266, the chain's files in order
        m.header                     # dict of named values
        m.samples                    # DataFrame, one row per sample or record
        m.counts()                   # SMPS: long form, one row per sample and bin
        m.distribution()             # sizes as columns, times as rows
        m.invert().distribution      # SMPS: dN/dlogDp, times as rows
        m.problems                   # files cut short, fewer records than counted, missing files
        m.to_xarray()                # xarray Dataset (CF-1.8, ACDD-1.3), as netCDF holds it

`open` returns a `SmpsMeasurement` (.S80, .S82), an `OpticalMeasurement`
(.O30) or an `N10Measurement` (.N10), each a `Measurement`. The values come
from the same C++ readers and calculator as the converters Sizerconv and
Mobiconv. Reading never writes into a data file, prints nothing and asks
nothing: the readers' messages become warnings of the class
``DataFileWarning``; an input that does not open raises ``FileNotFoundError``
(missing), ``PermissionError``, ``IsADirectoryError`` or ``DataFileError``,
and a read that the system refuses (a failing disk) ``DataFileReadError``.
"""

import typing as _typing

from .datafiles import KINDS, Problem, export_csv
from .errors import (
    AerosolconvError,
    DataFileError,
    DataFileReadError,
    DataFileWarning,
    DiameterMismatchError,
    MeasurementClosedError,
)

if _typing.TYPE_CHECKING:
    from .measurement import (
        Measurement,
        N10Measurement,
        OpticalMeasurement,
        SizeDistribution,
        SmpsMeasurement,
        open,
    )
    from .dataset import to_xarray

# numpy and pandas are loaded with the first use of these names; the
# command's CSV conversion needs neither.
_FROM_MEASUREMENT = (
    "Measurement",
    "N10Measurement",
    "OpticalMeasurement",
    "SizeDistribution",
    "SmpsMeasurement",
    "open",
)


def __getattr__(name: str) -> _typing.Any:
    if name in _FROM_MEASUREMENT:
        from . import measurement

        return getattr(measurement, name)
    if name == "to_xarray":
        from .dataset import to_xarray

        return to_xarray
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_FROM_MEASUREMENT) | {"to_xarray"})


# `open` is left out: `from aerosolconv import *` would hide the built-in.
__all__ = [
    "AerosolconvError",
    "DataFileError",
    "DataFileReadError",
    "DataFileWarning",
    "DiameterMismatchError",
    "KINDS",
    "Measurement",
    "MeasurementClosedError",
    "N10Measurement",
    "OpticalMeasurement",
    "Problem",
    "SizeDistribution",
    "SmpsMeasurement",
    "export_csv",
    "to_xarray",
]

__version__ = "1.0.0"
