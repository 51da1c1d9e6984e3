"""Readers of the aerosol instrument data files (internal; use aerosolconv.open).

The compiled module of the package: its readers return each chain as a dict
of numpy arrays and plain values, which the package's modules turn into data
frames. Paths are bytes (as the system names the file) or str.
"""

from typing import Any

import numpy as np
import numpy.typing as npt

class ScanSettings:
    """The scan settings of a chain's samples, held for the inversion."""

    def __len__(self) -> int: ...

def read_o30(path: str | bytes) -> dict[str, Any]:
    """Reads the ".O30" chain `path` belongs to."""

def read_s80(path: str | bytes, times_only: bool = False) -> dict[str, Any]:
    """Reads the ".S80" chain `path` belongs to; with `times_only` the header,
    the problems and per sample its times, version and readability only."""

def read_s82(path: str | bytes, times_only: bool = False) -> dict[str, Any]:
    """Reads the ".S82" chain `path` belongs to; with `times_only` the header,
    the problems and per sample its times, version and readability only."""

def read_n10(path: str | bytes) -> dict[str, Any]:
    """Reads the ".N10" chain `path` belongs to."""

def smps_diameters(chain: dict[str, Any]) -> None:
    """Puts the bin diameters of an SMPS chain (a read_s80 or read_s82
    result) in it, once."""

def write_tidy_csv(path: str | bytes, heading: bytes, columns: list[tuple[str, Any]]) -> None:
    """Writes the tidy CSV of `columns` (one block of values per column)
    under the line `heading` to `path`."""

def write_smps_tidy_csv(
    path: str | bytes, heading: bytes, chain: dict[str, Any], sample_times: npt.ArrayLike
) -> None:
    """Writes the tidy CSV of an SMPS chain's counts (the rows of
    long_counts) under the line `heading` to `path`, straight from the
    chain's arrays; `sample_times` are int64 nanoseconds of wall-clock
    times."""

def long_counts(
    chain: dict[str, Any], sample_times: npt.ArrayLike, dead_column: bool
) -> dict[str, Any]:
    """The raw counts of an SMPS chain in long form, as column blocks."""

def smps_tables(chain: dict[str, Any], readable: npt.ArrayLike, dead_column: bool) -> dict[str, Any]:
    """The counts, dead times and bin diameters of an SMPS chain as tables
    of samples x bins ("counts", "dead_times", "diameters", "shared")."""

def size_distributions(
    chain: dict[str, Any],
    max_charges: int,
    efficiency: npt.ArrayLike,
    with_values: bool = True,
    tube_length: float = 0.0,
    equivalent_length: float = 0.0,
    transfer: str = "triangle",
    method: str = "sequential",
) -> dict[str, Any]:
    """The inversion of every sample of an SMPS chain."""

def invert_chain_samples(path: str | bytes, s82: bool, max_charges: int) -> list[Any]:
    """The inversion of every sample of the SMPS chain `path` belongs to."""

def log_bin_bounds(
    diameters: npt.ArrayLike, lone: tuple[float, float] = ...
) -> np.ndarray:
    """The lower and upper bounds of size bins given by their diameters."""

def columns(table: str) -> list[dict[str, Any]]:
    """The columns of a column table, in order."""

def export_csv(kind: str, path: str | bytes, output: str | bytes) -> tuple[str, dict[str, Any]]:
    """Writes the converter's CSV of a chain to exactly `output`."""

def chain_files(kind: str, path: str | bytes) -> dict[str, Any]:
    """The files of the chain `path` belongs to, from their headers alone."""

def problem_kinds() -> list[str]:
    """Every kind of problem the readers and exporters report, by name."""
