"""A measurement as a CF-1.8, ACDD-1.3 netCDF-4 file: the Dataset of
aerosolconv.to_xarray (see aerosolconv.dataset), written with the encoding
its variables carry (zlib with shuffle, chunks of a day's samples)."""

from __future__ import annotations

import os
import warnings
from collections.abc import Mapping
from typing import TYPE_CHECKING, Any

import xarray as xr

from .datafiles import PathLike
from .dataset import to_xarray

if TYPE_CHECKING:
    from .measurement import Measurement


def dataset(m: Measurement, inversion: Mapping[str, Any] | None = None, **options: Any) -> xr.Dataset:
    """The Dataset write() writes.

    Parameters
    ----------
    m : Measurement
        The measurement.
    inversion : mapping, optional
        The options of the size distribution of SMPS files.
    **options
        attrs=, double=, command=, as `aerosolconv.to_xarray` takes them.

    Returns
    -------
    xarray.Dataset
        to_xarray(m, inversion=inversion, **options).
    """
    return to_xarray(m, inversion=inversion, **options)


def write(m: Measurement, path: PathLike, inversion: Mapping[str, Any] | None = None, **options: Any) -> None:
    """Writes the measurement to the netCDF file `path`: the Dataset of
    to_xarray(m, inversion=inversion, **options), exactly as it is.

    Parameters
    ----------
    m : Measurement
        The measurement.
    path : str, bytes or os.PathLike
        The netCDF file to write (replaced if it exists).
    inversion : mapping, optional
        The options of the size distribution of SMPS files.
    **options
        attrs=, double=, command=, as `aerosolconv.to_xarray` takes them.

    Raises
    ------
    OSError
        When the file cannot be written (naming it).
    ValueError, TypeError
        For attributes that `aerosolconv.to_xarray` refuses.
    """
    ds = to_xarray(m, inversion=inversion, **options)
    # The file is made in memory and then written with one write: a write
    # that fails (a full disk, a file size limit) is an OSError naming the
    # file, and the HDF5 library keeps no half-written file open, which it
    # would close, and crash on, when the interpreter exits.
    import netCDF4

    nc = netCDF4.Dataset(os.fsdecode(path), "w", format="NETCDF4", memory=1 << 20)
    try:
        with warnings.catch_warnings():
            # Times of records that could not be read (NaT) are cast to the
            # fill value; numpy tells of the cast.
            warnings.filterwarnings("ignore", "invalid value encountered in cast", RuntimeWarning)
            ds.dump_to_store(xr.backends.NetCDF4DataStore(nc))
    except BaseException:
        nc.close()
        raise
    image = nc.close()
    with open(path, "wb") as file:
        file.write(image[:_hdf5_length(image)])


def _hdf5_length(image: memoryview) -> int:
    """The length of the HDF5 file in `image`, the memory netCDF4 made it
    in, which is larger (it grows in whole steps): the end-of-file address
    its superblock records (after the base address). The whole image where
    the superblock does not tell it."""
    signature = b"\x89HDF\r\n\x1a\n"
    data = bytes(image[:64])
    if data[:8] != signature or len(data) < 16:
        return len(image)
    version = data[8]
    if version in (0, 1):
        size = data[13]
        base = 24 if version == 0 else 28
    elif version in (2, 3):
        size = data[9]
        base = 12
    else:
        return len(image)
    if size not in (2, 4, 8) or base + 3 * size > len(data):
        return len(image)
    start = int.from_bytes(data[base:base + size], "little")
    end = start + int.from_bytes(data[base + 2 * size:base + 3 * size], "little")
    return end if 0 < end <= len(image) else len(image)
