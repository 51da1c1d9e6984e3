"""The data files as an xarray back-end: ``xr.open_dataset("run.S80",
engine="aerosolconv")`` gives the Dataset of `Measurement.to_xarray`, the one
the netCDF output holds. xarray finds the back-end by the entry point
``aerosolconv`` of the group ``xarray.backends``; with it installed, a path
ending in .S80, .S82, .O30 or .N10 (any letter case) opens without naming
the engine."""

from __future__ import annotations

import os
from collections.abc import Iterable
from typing import Any

import xarray as xr
from xarray.backends import BackendEntrypoint

from .datafiles import KINDS


def _path_of(filename_or_obj: Any) -> str | None:
    """The path `filename_or_obj` names, None for what names none (an open
    file, a store)."""
    if not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
        return None
    try:
        path = os.fspath(filename_or_obj)
    except TypeError:
        return None
    return os.fsdecode(path)


class AerosolconvBackend(BackendEntrypoint):
    """Opens an aerosol instrument data file chain (.O30, .S80, .S82, .N10)
    as an xarray Dataset.

    Options of ``xr.open_dataset``: ``drop_variables`` (names left out) and
    ``tz``, the time zone of the recording PC (see `aerosolconv.open`).
    """

    description = "Aerosol instrument data files (.O30, .S80, .S82, .N10) through aerosolconv"
    url = ""
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "tz")

    def open_dataset(  # type: ignore[override]
        self,
        filename_or_obj: str | os.PathLike[Any],
        *,
        drop_variables: str | Iterable[str] | None = None,
        tz: str | None = None,
    ) -> xr.Dataset:
        """The Dataset of the chain `filename_or_obj` belongs to.

        Parameters
        ----------
        filename_or_obj : str or os.PathLike
            Any file of the chain.
        drop_variables : str or iterable of str, optional
            Variables left out (names the Dataset does not have are passed
            over).
        tz : str, optional
            The time zone of the recording PC, as for `aerosolconv.open`.

        Returns
        -------
        xarray.Dataset
        """
        from .measurement import open as open_measurement

        path = _path_of(filename_or_obj)
        if path is None:
            raise TypeError(
                f"the aerosolconv engine opens data files by their path, not {type(filename_or_obj).__name__}")
        with open_measurement(path, tz=tz) as m:
            dataset = m.to_xarray()
        if drop_variables is not None:
            names = [drop_variables] if isinstance(drop_variables, str) else list(drop_variables)
            dataset = dataset.drop_vars(names, errors="ignore")
        return dataset

    def guess_can_open(self, filename_or_obj: Any) -> bool:
        """True for a path ending in .O30, .S80, .S82 or .N10, in any letter
        case."""
        path = _path_of(filename_or_obj)
        if path is None:
            return False
        return os.path.splitext(path)[1][1:].upper() in KINDS
