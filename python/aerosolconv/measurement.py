"""Opening a data file chain and presenting it as data frames."""

from __future__ import annotations

import os
import threading
import warnings
from collections.abc import Callable, Mapping, Sequence
from types import MappingProxyType
from typing import TYPE_CHECKING, Any, Literal, Union

import numpy as np
import pandas as pd

from . import _core, zones
from .datafiles import (  # noqa: F401
    KINDS,
    _checked_path,
    _kind_of,
    _problems,
    _raise_if_not_opened,
    _raise_if_read_failed,
    _warn,
    _warn_unreadable,
    export_csv,
)
from .datafiles import PathLike, Problem
from .errors import DataFileWarning, DiameterMismatchError, MeasurementClosedError

if TYPE_CHECKING:
    from typing import Self

    import xarray

#: A counter's detection efficiency: (diameter nm, efficiency 0..1) pairs.
Efficiency = Union[Sequence[Sequence[float]], np.ndarray]

_READERS: dict[str, Callable[[bytes], dict[str, Any]]] = {
    "O30": _core.read_o30,
    "S80": _core.read_s80,
    "S82": _core.read_s82,
    "N10": _core.read_n10,
}


def _instants(result: dict[str, Any], kind: str, zone: Any) -> np.ndarray:
    """The rows' instants (int64 ns) with the recorded wall-clock times read
    in `zone`. SMPS samples take their time from where the converters take
    it: their calendar fields (".S80" records of version 266, ".S82" of
    version 268) when these name a time, else their start time, an instant
    already."""
    recorded = result["time_recorded"]
    if kind not in ("S80", "S82"):
        return zones.local_to_utc(recorded, zone)
    start = result["time_start"]
    used = _fields_used(result, kind)
    return np.where(used, zones.local_to_utc(np.where(used, recorded, zones.NAT), zone, start), start)


def _fields_used(result: dict[str, Any], kind: str) -> np.ndarray:
    """SMPS: the samples whose time the converters take from their calendar
    fields (else from their start time)."""
    return (result["sample_versions"] >= (266 if kind == "S80" else 268)) & result["time_fields_valid"]


def _zone_disagreements(result: dict[str, Any], kind: str, zone: Any, name: str) -> list[str]:
    """Texts of the samples whose records tell a UTC offset of the recording
    PC (calendar fields minus start time) other than `zone` has there."""
    if "time_start" not in result:
        return []
    offsets, known = zones.recorded_offsets(result["time_recorded"], result["time_start"])
    expected = zones.offsets_at(result["time_start"], zone)
    used = _fields_used(result, kind)
    differ: dict[tuple[int, int, bool], list[int]] = {}
    for i in np.flatnonzero(known & (offsets != expected)):
        differ.setdefault((int(offsets[i]), int(expected[i]), bool(used[i])), []).append(int(i) + 1)
    return [
        f"{_sample_list(samples)}: the date and time fields beside the start time put the recording PC's clock at "
        f"UTC{zones.offset_text(told)}, but {name} is at UTC{zones.offset_text(given)} then; "
        + (f"the times are read in {name}" if read else "the times are the start times")
        for (told, given, read), samples in differ.items()
    ]


def _time_index(result: dict[str, Any], kind: str, tz: str | None,
                display_tz: str | None) -> tuple[pd.DatetimeIndex, np.ndarray]:
    """The rows' times and their instants (int64 ns): without `tz` the local
    wall clock of the process's zone (TZ), as the converters' CSV shows
    them; with `tz` (the recording PC's zone) the recorded wall-clock times
    read in that zone, aware of it. `display_tz` shows the same instants in
    another zone."""
    if tz is None:
        utc = result["time_utc"]
        if display_tz is None:
            return pd.DatetimeIndex(result["time_local"].view("datetime64[ns]"), name="time"), utc
        shown = zones.zone_of(display_tz)[1]
    else:
        zone, shown = zones.zone_of(tz)
        utc = _instants(result, kind, zone)
        if display_tz is not None:
            shown = zones.zone_of(display_tz)[1]
    times = pd.DatetimeIndex(utc.view("datetime64[ns]"), name="time").tz_localize("UTC").tz_convert(shown)
    return times, utc


# Columns a record that could not be read still has.
_ALWAYS_KNOWN = ("Sample #", "Elapsed Time [s]", "Readable")


def _columns_frame(columns: Sequence[tuple[str, Any]], index: pd.Index,
                   block: tuple[np.ndarray, list[Any]] | None = None) -> pd.DataFrame:
    """The table of the rows' values: the readers' columns, each already in
    its data frame's type, and `block`, the readers' doubles as (values, their
    column labels), if any, with the first column before it and the others
    after. The frame holds the arrays as they are, without a copy. Rows whose
    record could not be read keep their number; their values are missing
    (NaN, NA, None, NaT)."""
    names = [name for name, _ in columns]
    blocks = [(values[None, :], [position]) for position, (_, values) in enumerate(columns)]
    from_block = set()
    if block is not None:
        values, labels = block
        from_block = set(labels)
        names = names[:1] + list(labels) + names[1:]
        blocks = [blocks[0], (values.T, list(range(1, 1 + len(labels))))] + [
            (array, [position + len(labels)]) for array, (position,) in blocks[1:]
        ]
    frame = _frame_of_blocks(names, blocks, index)
    unreadable = ~frame["Readable"].to_numpy()
    if unreadable.any():
        for name in frame.columns:
            if name in _ALWAYS_KNOWN or name in from_block:  # the readers give NaN there
                continue
            column = frame[name]
            if column.dtype == bool:
                column = column.astype("boolean")
            elif column.dtype.kind in "iu":
                column = column.astype(pd.Int64Dtype())
            frame[name] = column.mask(unreadable)
        frame.index = frame.index.where(~unreadable)
    return frame


# The columns of Measurement.counts().
_LONG_COUNTS = [c["label"] for c in _core.columns("smps_counts")]

# The column table of each kind's samples, and the entry of the tables
# whose column is one per size channel in the frames (labelled by the size).
_SAMPLE_TABLES = {"O30": "o30", "S80": "smps", "S82": "smps", "N10": "n10"}
_CHANNEL_ENTRIES = {"o30": "Bin", "n10": "Diameter (nm)"}


def _describe(frame: pd.DataFrame, table: str) -> pd.DataFrame:
    """`frame` with the units and descriptions of its columns from the
    column table `table` in ``frame.attrs["units"]`` and
    ``frame.attrs["descriptions"]`` (by column label; the channel columns,
    labelled by their size, take the entry of their table's channel
    column)."""
    by_label = {c["label"]: c for c in _core.columns(table)}
    channel = by_label.get(_CHANNEL_ENTRIES.get(table, ""))
    units, descriptions = {}, {}
    for label in frame.columns:
        c = by_label.get(label) if isinstance(label, str) else channel
        if c is None:
            continue
        units[label] = c["unit"]
        descriptions[label] = c["description"]
    frame.attrs["units"] = units
    frame.attrs["descriptions"] = descriptions
    return frame


def _frame_of_blocks(columns: Sequence[Any], blocks: Sequence[tuple[Any, list[int]]],
                     index: pd.Index | None = None) -> pd.DataFrame:
    """A data frame with `index` (by default a RangeIndex) that holds `blocks`
    as they are: each a 2-D array (one row per column; a 1-D one for a single
    column) and the positions of its columns. pandas copies every column into blocks of its
    own when a frame is made from separate arrays; for the long forms, of
    hundreds of MB, that copy would cost more than reading the file. Through
    pandas' interface for libraries that hand over blocks; where that is
    missing (another pandas), the frame is made from the columns, with the
    same values."""
    if index is None:
        index = pd.RangeIndex(len(blocks[0][0][0]) if np.ndim(blocks[0][0]) == 2 else len(blocks[0][0]))
    axes = [pd.Index(columns), index]
    try:
        from pandas.core.internals import BlockManager
        from pandas.core.internals.api import make_block

        with warnings.catch_warnings():
            warnings.simplefilter("error")  # a deprecated interface: take the plain way
            manager = BlockManager(tuple(make_block(values, placement=positions, ndim=2)
                                         for values, positions in blocks), axes)
            if hasattr(pd.DataFrame, "_from_mgr"):
                return pd.DataFrame._from_mgr(manager, axes=manager.axes)
            return pd.DataFrame(manager)
    except (ImportError, AttributeError, TypeError, ValueError, AssertionError, Warning):
        pass
    by_position = {}
    for values, positions in blocks:
        for k, position in enumerate(positions):
            by_position[position] = values[k] if np.ndim(values) == 2 else values
    frame = pd.DataFrame({k: by_position[k] for k in range(len(columns))}, index=axes[1])
    frame.columns = axes[0]  # labels may repeat (the cut points of a damaged file)
    return frame


class Measurement:
    """One measurement: a data file together with the files that continue it.

    The base of `SmpsMeasurement` (.S80, .S82), `OpticalMeasurement` (.O30)
    and `N10Measurement` (.N10), which `aerosolconv.open` returns; each has
    the methods that mean something for its kind. A measurement is a context
    manager: ``close()`` (or the end of a ``with`` block) drops its arrays
    and data frames.

    Attributes
    ----------
    path : str
        The path it was opened by.
    kind : str
        "O30", "S80", "S82" or "N10".
    version : int
        The format version of the chain's first file.
    files : list of str
        The chain's files in order (the first file first).
    header : dict
        Named values of the first file's header (names as the CSV labels
        them, units in the names; the DMA dimensions in metres).
    header_raw : dict
        The header exactly as the CSV labels and prints it.
    samples : pandas.DataFrame
        One row per sample (SMPS) or record (.O30, .N10), indexed by time.
        Values the file marks as not recorded are missing. Column names are
        the CSV's; ``samples.attrs["units"]`` and
        ``samples.attrs["descriptions"]`` give each column's unit and meaning.
    samples_raw : pandas.DataFrame
        The columns of `samples` that hold such missing values, with the
        values as recorded (as the CSV prints them).
    time_zone : str
        The name of the zone the recorded times were read in.
    time_zone_given : bool
        True when it was given (tz=), False for the process's zone.
    recorded_utc_offsets : pandas.Series
        The recording PC's offsets from UTC that SMPS records holding both
        calendar fields and a start time tell (their difference), NaT where
        a record tells none.
    problems : list of Problem
        The faults of the chain's files found when it was opened (a file cut
        short, one holding fewer records than its header counts, a missing
        file), each also given as DataFileWarning. (A read the system
        refused is no problem but a DataFileReadError.)
    """

    path: str
    kind: str
    version: int
    files: list[str]
    header: dict[str, Any]
    header_raw: dict[str, Any]
    samples: pd.DataFrame
    samples_raw: pd.DataFrame
    time_zone: str
    time_zone_given: bool
    recorded_utc_offsets: pd.Series
    problems: list[Problem]

    def __init__(self, path: str, kind: str, result: dict[str, Any], tz: str | None,
                 display_tz: str | None = None) -> None:
        self._closed = False
        self._inversions: dict[tuple[Any, ...], dict[str, Any]] = {}
        self._inversions_lock = threading.Lock()
        self.path = path
        self.kind = kind
        self.version = int(result["version"])
        self.files = list(result["files"])
        self.header_raw = dict(result["header"])
        self.header = {_TRUE_UNITS.get(k, k): v for k, v in self.header_raw.items()}
        self.problems = _problems(result)
        self._result = result
        index, utc = _time_index(result, kind, tz, display_tz)
        self.time_zone = zones.zone_of(tz)[1] if tz is not None else zones.process_zone_name()
        self.time_zone_given = tz is not None
        block = self._channel_block(index)
        self.samples = _columns_frame(result["columns"], index, block)
        self._index = self.samples.index
        self._readable = self.samples["Readable"].to_numpy()
        self._utc = np.where(self._readable, utc, zones.NAT)
        self.samples, self.samples_raw = _without_placeholders(kind, self.samples, result.get("sample_versions"))
        _describe(self.samples, _SAMPLE_TABLES[kind])
        _describe(self.samples_raw, _SAMPLE_TABLES[kind])
        offsets, known = zones.recorded_offsets(
            result["time_recorded"], result.get("time_start", np.full(len(index), zones.NAT)))
        self.recorded_utc_offsets = pd.Series(
            np.where(known, offsets * 10**9, zones.NAT).view("timedelta64[ns]"), index=self._index,
            name="recorded UTC offset")
        if tz is not None:
            for text in _zone_disagreements(result, kind, zones.zone_of(tz)[0], self.time_zone):
                warnings.warn(text, DataFileWarning, stacklevel=3)
        if result.get("second_array"):
            warnings.warn(
                "the file records a second value array per record, which the data frames do not hold",
                DataFileWarning,
                stacklevel=3,
            )
        _warn_unreadable(int((~self.samples["Readable"]).sum()), kind, stacklevel=3)

    def _channel_block(self, index: pd.Index) -> tuple[np.ndarray, list[Any]] | None:
        """The readers' doubles that `samples` holds besides its columns,
        with their labels (none here)."""
        return None

    def __repr__(self) -> str:
        first = os.path.basename(self.files[0]) if self.files else self.path
        if self._closed:
            return f"<aerosolconv.{type(self).__name__} {self.kind} v{self.version} {first}: closed>"
        return (f"<aerosolconv.{type(self).__name__} {self.kind} v{self.version} {first}: {len(self.samples)} rows, "
                f"{len(self.files)} file(s)>")

    # ---- Lifetime ----

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        """True once `close()` was called."""
        return self._closed

    def close(self) -> None:
        """Drops the measurement's arrays and data frames (the records read,
        `samples`, the cached inversions). Afterwards every use of them
        raises MeasurementClosedError; `kind`, `version`, `files`, `header`
        and `problems` stay. Closing twice is allowed."""
        self._closed = True
        for name in _DROPPED_ON_CLOSE:
            self.__dict__.pop(name, None)

    def __getattr__(self, name: str) -> Any:
        # Only called for what the instance and its class do not have.
        if name.startswith("__"):
            raise AttributeError(name)
        if self.__dict__.get("_closed") and name in _DROPPED_ON_CLOSE:
            use = "" if name.startswith("_") else f" to use {name}"
            raise MeasurementClosedError(f"{self.path}: the measurement is closed; open it again{use}")
        owner = _ONLY_FOR.get(name)
        if owner is not None:
            raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}: {name} is for "
                                 f"{owner}; this is .{self.__dict__.get('kind')}")
        raise AttributeError(f"{type(self).__name__!r} object has no attribute {name!r}")

    # ---- Data sets ----

    def to_xarray(self, **options: Any) -> xarray.Dataset:
        """The measurement as an xarray Dataset, the one the netCDF output
        holds.

        Parameters
        ----------
        **options
            Passed to `aerosolconv.dataset.to_xarray`.

        Returns
        -------
        xarray.Dataset
        """
        if self._closed:
            raise MeasurementClosedError(f"{self.path}: the measurement is closed; open it again to use to_xarray")
        from .dataset import to_xarray

        return to_xarray(self, **options)

    def distribution(self) -> pd.DataFrame:
        """The size distribution, wide: times as rows, sizes as columns."""
        raise NotImplementedError


class _ChannelMeasurement(Measurement):
    """.O30 and .N10: a value per size channel in every record."""

    # ---- .O30 and .N10: one value per size channel ----

    def _channel_block(self, index: pd.Index) -> tuple[np.ndarray, list[Any]]:
        """The readers' doubles (channels, then readings) as one block with
        its column labels, and the channels alone as a data frame viewing
        it."""
        r = self._result
        values = r["values"]
        channels = r["channel_count"]
        if self.kind == "O30":
            cuts = np.asarray(r["cut_points"], dtype=float)
            labels = cuts[:channels]
            name = "Cut Point (um)"
            #: .O30: the channel boundaries in um; channel k lies between
            #: cut points k and k + 1.
            self.cut_points = cuts
            #: .O30: the instrument's paired table (the companion .bin of the
            #: converter), one row per entry, two columns.
            self.paired_table = r["paired_table"]
        else:
            labels = np.asarray(r["channel_diameters"], dtype=float)
            name = "Diameter (nm)"
            #: .N10: the nominal diameters of the 13 size channels in nm.
            self.channel_diameters = labels
        self._distribution = pd.DataFrame(
            values[:, :channels], index=index, columns=pd.Index(labels, name=name), copy=False
        )
        return values, list(labels) + list(r["value_names"])

    def distribution(self) -> pd.DataFrame:
        """The values per size channel, wide: times as rows, channels as
        columns.

        Returns
        -------
        pandas.DataFrame
            .O30: the counts per channel, columns labelled by the channel's
            lower cut point in um. .N10: the concentrations of the 13
            channels, labelled by their diameters in nm. float64.
        """
        return self._distribution


class SmpsMeasurement(Measurement):
    """A mobility sizer measurement (.S80, .S82): raw counts per time bin of
    every scan, and the size distributions inverted from them.

    See `Measurement` for the attributes every kind has.
    """

    # ---- SMPS: raw counts per time bin ----

    def _smps(self, what: str) -> dict[str, Any]:
        if self.kind not in ("S80", "S82"):
            raise AttributeError(f"{what} is for SMPS files (.S80, .S82); this is .{self.kind}")
        return self._result

    @property
    def diameters(self) -> np.ndarray:
        """The bin diameters (nm) that every sample shares; raises
        DiameterMismatchError when the samples do not share them."""
        return self._shared_diameters(self._smps("diameters"))

    def _shared_diameters(self, r: dict[str, Any]) -> np.ndarray:
        _core.smps_diameters(r)  # computed on first use
        offsets = r["diameter_offsets"]
        sets = r["diameter_sets"]
        if len(offsets) < 2:
            return np.empty(0)
        first = sets[offsets[0]:offsets[1]]
        for k in range(1, len(offsets) - 1):
            if not np.array_equal(sets[offsets[k]:offsets[k + 1]], first, equal_nan=True):
                raise DiameterMismatchError(
                    f"the samples have {len(offsets) - 1} different sets of bin diameters (their scan settings or "
                    "gas differ), so the bins share no columns; counts() lists every bin of every sample with its "
                    "own diameter"
                )
        if np.any(np.diff(r["count_offsets"])[self._readable] != len(first)):
            raise DiameterMismatchError(
                "the samples have different numbers of bins, or bins without a diameter, so the bins share no "
                "columns; counts() lists every bin of every sample with its own diameter"
            )
        return first

    def distribution(self) -> pd.DataFrame:
        """The raw counts, wide: times as rows, bins as columns.

        Returns
        -------
        pandas.DataFrame
            The raw counts of each bin (uint32; float64 with NaN rows when a
            sample could not be read), columns labelled by the bin diameters
            in nm.

        Raises
        ------
        DiameterMismatchError
            When the samples do not share one set of bin diameters (use
            `counts`).
        """
        r = self._smps("distribution()")
        diameters = self._shared_diameters(r)
        if self._readable.all():
            counts = r["counts"].reshape(len(self._index), len(diameters))
        else:
            # Samples that could not be read have no counts: their rows are
            # missing values, which takes a floating-point table.
            counts = np.full((len(self._index), len(diameters)), np.nan)
            counts[self._readable] = r["counts"].reshape(int(self._readable.sum()), len(diameters))
        return pd.DataFrame(
            counts, index=self._index, columns=pd.Index(diameters, name="Diameter (nm)"), copy=False
        )

    def counts(self) -> pd.DataFrame:
        """The raw counts in long form: one row per sample and raw-data bin
        that holds a count.

        Returns
        -------
        pandas.DataFrame
            Columns "Sample #" (int64), "time", "Bin" (int64, from 0), "Bin
            Time (s)" (the time into the scan the diameter is classified at,
            (bin + 1) / 10 s), "Diameter (nm)" (NaN for a bin beyond the
            sample's diameters), "Counts" (uint32, exact), "Dead Time" (NaN
            for a bin beyond the sample's dead times; zeros for .S80 files,
            which record none).
        """
        r = self._smps("counts()")
        # The C++ side writes each column once, the columns of a type in one
        # block; the data frame takes the blocks as they are.
        # ".S80" files record no dead times: zeros (memory untouched until
        # read) unless a sample has fewer of them than counts.
        all_zeros = r["dead_times"] is None and np.array_equal(r["dead_time_lengths"], np.diff(r["count_offsets"]))
        long = _core.long_counts(r, self._index.asi8, not all_zeros)
        # "Sample #" and "Bin" as every frame's whole numbers: int64.
        ints, reals = long["ints"].astype(np.int64, copy=False), long["reals"]
        times = long["time"].view("datetime64[ns]")
        if self._index.tz is not None:
            times = pd.arrays.DatetimeArray(times, dtype=self._index.dtype, copy=False)
        else:
            times = times[None, :]
        blocks = [(ints, [0, 2]), (times, [1]), (reals, [3, 4] if all_zeros else [3, 4, 6]),
                  (long["counts"][None, :], [5])]
        if all_zeros:
            blocks.append((np.zeros((1, ints.shape[1])), [6]))
        return _describe(_frame_of_blocks(_LONG_COUNTS, blocks), "smps_counts")

    # ---- SMPS: size distributions (dN/dlogDp) ----

    def _size_distributions(self, what: str, max_charges: int, efficiency: Efficiency | None,
                            tube_length_m: float | Literal["file"] = 0.0, equivalent_length_m: float = 0.0,
                            transfer: str = "triangle", method: str = "sequential", stacklevel: int = 3,
                            values: bool = True) -> dict[str, Any]:
        """The inversion of every sample, by the C++ core, kept for the next
        call with the same options; its problems as warnings (at every
        call), a bad option as ValueError. `values` is accepted for callers
        that need no values; the inversion kept always has them."""
        return self._inversion(max_charges, efficiency, tube_length_m, equivalent_length_m, transfer, method,
                               stacklevel + 1)[1]

    def _inversion(self, max_charges: int, efficiency: Efficiency | None, tube_length_m: float | str,
                   equivalent_length_m: float, transfer: str, method: str,
                   stacklevel: int) -> tuple[dict[str, Any], dict[str, Any]]:
        """The options as given to SizeDistribution, and the C++ core's
        inversion with them (from the cache when it was made before)."""
        r = self._result
        if isinstance(tube_length_m, str):
            if tube_length_m != "file":
                raise ValueError(f'tube_length_m must be a length in m or "file", not {tube_length_m!r}')
            tube = float("nan")
        else:
            tube = _length("tube_length_m", tube_length_m)
        equivalent = _length("equivalent_length_m", equivalent_length_m)
        if transfer not in ("triangle", "diffusing"):
            raise ValueError(f'transfer must be "triangle" or "diffusing", not {transfer!r}')
        if method not in ("sequential", "regularized"):
            raise ValueError(f'method must be "sequential" or "regularized", not {method!r}')
        if isinstance(max_charges, bool) or not isinstance(max_charges, (int, np.integer)):
            raise TypeError(f"max_charges must be an int, not {type(max_charges).__name__}")
        if efficiency is None:
            curve = np.empty((0, 2))
        else:
            curve = np.asarray(efficiency, dtype=float)
            if curve.ndim != 2 or curve.shape[1] != 2 or len(curve) == 0:
                raise ValueError("efficiency must be None or a sequence of (diameter nm, efficiency 0..1) pairs")
        options = {
            "max_charges": int(max_charges),
            "efficiency": None if efficiency is None else tuple((float(a), float(b)) for a, b in curve),
            "tube_length_m": "file" if isinstance(tube_length_m, str) else tube,
            "equivalent_length_m": equivalent,
            "transfer": transfer,
            "method": method,
        }
        key = tuple(options.values())
        with self._inversions_lock:
            result = self._inversions.get(key)
        if result is None:
            result = _core.size_distributions(r, int(max_charges), curve, True, tube, equivalent, transfer, method)
            for _, problem, message in result["diagnostics"]:
                if problem == "bad options":
                    raise ValueError(message)
            with self._inversions_lock:
                self._inversions[key] = result
                while len(self._inversions) > _INVERSIONS_KEPT:
                    del self._inversions[next(iter(self._inversions))]
        by_problem: dict[str, list[int]] = {}
        for sample, _, message in result["diagnostics"]:
            by_problem.setdefault(message, []).append(sample + 1)
        for message, samples in by_problem.items():
            warnings.warn(f"{_sample_list(samples)}: {message}", DataFileWarning, stacklevel=stacklevel)
        return options, result

    def _shared_bins(self, d: dict[str, Any]) -> slice | None:
        """The bins every sample with a value shares (a slice of the bin
        arrays), None when no sample has bins, or DiameterMismatchError. A
        sample without any value (settings that allow no inversion) takes no
        part: its row is NaN whatever its bins."""
        of_sample = d["bin_set_of_sample"]
        if len(d["bin_offsets"]) < 2:
            return None
        sets = np.unique(of_sample[(of_sample >= 0) & d["has_value"]])
        if len(sets) == 0:
            sets = of_sample[of_sample >= 0][:1]
        first = slice(d["bin_offsets"][sets[0]], d["bin_offsets"][sets[0] + 1])
        for k in sets[1:]:
            other = slice(d["bin_offsets"][k], d["bin_offsets"][k + 1])
            if not all(np.array_equal(d[name][first], d[name][other]) for name in ("bin_diameters", "bin_lower", "bin_upper")):
                raise DiameterMismatchError(
                    "the samples do not share one set of size bins (their scan settings, size range or gas "
                    "differ), so the bins share no columns; size_distribution_long() lists every bin of every "
                    "sample with its own diameter and bounds"
                )
        return first

    def invert(self, max_charges: int = 6, efficiency: Efficiency | None = None,
               tube_length_m: float | Literal["file"] = 0.0, equivalent_length_m: float = 0.0,
               transfer: Literal["triangle", "diffusing"] = "triangle",
               method: Literal["sequential", "regularized"] = "sequential") -> SizeDistribution:
        """Inverts every sample's raw counts to a particle number size
        distribution dN/dlogDp (cm-3).

        The result is kept: another call with the same options, and the
        ``size_distribution*`` methods, which take the same options, use it
        instead of inverting again. Samples whose settings do not allow an
        inversion are reported as DataFileWarning with their sample numbers
        (at every call).

        Parameters
        ----------
        max_charges : int
            The highest number of charges the multiple-charge correction
            considers (1 to 20; 1 switches it off).
        efficiency : sequence of (float, float), optional
            (diameter nm, efficiency 0..1) pairs of the counter's detection
            efficiency, interpolated in log diameter; None: 1 everywhere.
        tube_length_m : float or "file"
            Diffusion losses in the sampling line (laminar flow at the
            aerosol flow), 0 for none; "file" takes the length a ".S82" file
            records (no line losses where it records none, with a warning).
        equivalent_length_m : float
            Diffusion losses inside the instrument as an equivalent length;
            0 for none.
        transfer : {"triangle", "diffusing"}
            The DMA's transfer function: without or with diffusion.
        method : {"sequential", "regularized"}
            Bin by bin from the largest size down, or the whole kernel at
            once (non-negative Tikhonov regularisation chosen by generalised
            cross-validation; smoother at low counts).

        Returns
        -------
        SizeDistribution

        Raises
        ------
        ValueError, TypeError
            For an option out of range or of the wrong type.

        See Also
        --------
        docs/size-distributions.md : the method and its limits.
        """
        return self._invert(max_charges, efficiency, tube_length_m, equivalent_length_m, transfer, method)

    def _invert(self, max_charges: int, efficiency: Efficiency | None, tube_length_m: float | str,
                equivalent_length_m: float, transfer: str, method: str) -> SizeDistribution:
        # Called by the public methods only, which the user's code calls.
        options, result = self._inversion(max_charges, efficiency, tube_length_m, equivalent_length_m, transfer,
                                          method, stacklevel=4)
        return SizeDistribution(self, result, options)

    def size_distribution(self, max_charges: int = 6, efficiency: Efficiency | None = None,
                          tube_length_m: float | Literal["file"] = 0.0, equivalent_length_m: float = 0.0,
                          transfer: Literal["triangle", "diffusing"] = "triangle",
                          method: Literal["sequential", "regularized"] = "sequential") -> pd.DataFrame:
        """The particle number size distribution dN/dlogDp (cm-3), wide:
        ``invert(...).distribution``.

        Parameters
        ----------
        max_charges, efficiency, tube_length_m, equivalent_length_m, transfer, method
            As for `invert`.

        Returns
        -------
        pandas.DataFrame
            Rows: the sample times (the index of `samples`); columns: the
            midpoint diameters of the size bins in nm (float labels, the bins
            of the scan between the sample's lower and upper size); values
            float64, NaN for samples that could not be read or whose
            settings do not allow an inversion.

        Raises
        ------
        DiameterMismatchError
            When the samples do not share their bins (use
            `size_distribution_long`).

        See Also
        --------
        size_distribution_bounds, size_distribution_uncertainty
        """
        return self._invert(max_charges, efficiency, tube_length_m, equivalent_length_m, transfer,
                            method).distribution

    def size_distribution_uncertainty(self, max_charges: int = 6, efficiency: Efficiency | None = None,
                                      tube_length_m: float | Literal["file"] = 0.0, equivalent_length_m: float = 0.0,
                                      transfer: Literal["triangle", "diffusing"] = "triangle",
                                      method: Literal["sequential", "regularized"] = "sequential") -> pd.DataFrame:
        """The standard uncertainty (cm-3) of every value of
        `size_distribution` with the same options: ``invert(...).uncertainty``.

        From Poisson counting statistics carried through the concentration,
        the counter efficiency, the losses and the multiple-charge
        correction; the same rows and columns as `size_distribution`.
        """
        return self._invert(max_charges, efficiency, tube_length_m, equivalent_length_m, transfer,
                            method).uncertainty

    def _wide(self, d: dict[str, Any], key: str) -> pd.DataFrame:
        bins = self._shared_bins(d)
        diameters = d["bin_diameters"][bins] if bins is not None else np.empty(0)
        n, width = len(self._index), len(diameters)
        if len(d["values"]) == n * width and d["has_value"].all():
            values = d[key].reshape(n, width).copy()  # the inversion is kept: frames get their own values
        else:
            # Rows of samples without a value stay NaN, whatever their bins.
            values = np.full((n, width), np.nan)
            rows = np.flatnonzero(d["has_value"])
            if len(rows):
                starts = d["value_offsets"][rows]
                values[rows] = d[key][starts[:, None] + np.arange(width)]
        return pd.DataFrame(values, index=self._index, columns=pd.Index(diameters, name="Diameter (nm)"), copy=False)

    def size_distribution_bounds(self) -> pd.DataFrame:
        """The size bins of `size_distribution`.

        The bins do not depend on the inversion's options: this takes them
        from an inversion already made, else finds them without inverting.

        Returns
        -------
        pandas.DataFrame
            Indexed by the bins' midpoint diameters (nm), columns "Lower
            (nm)" and "Upper (nm)" (the geometric means of neighbouring
            diameters; the outermost bins reach half a bin beyond their
            diameters, within the lower and upper size).

        Raises
        ------
        DiameterMismatchError
            As `size_distribution` does.
        """
        with self._inversions_lock:
            d = next(iter(self._inversions.values()), None)
        if d is None:
            d = _core.size_distributions(self._result, 1, np.empty((0, 2)), False)
        return self._bounds(d)

    def _bounds(self, d: dict[str, Any]) -> pd.DataFrame:
        bins = self._shared_bins(d)
        if bins is None:
            bins = slice(0, 0)
        return pd.DataFrame(
            {"Lower (nm)": d["bin_lower"][bins], "Upper (nm)": d["bin_upper"][bins]},
            index=pd.Index(d["bin_diameters"][bins], name="Diameter (nm)"),
        )

    def size_distribution_long(self, max_charges: int = 6, efficiency: Efficiency | None = None,
                               tube_length_m: float | Literal["file"] = 0.0, equivalent_length_m: float = 0.0,
                               transfer: Literal["triangle", "diffusing"] = "triangle",
                               method: Literal["sequential", "regularized"] = "sequential") -> pd.DataFrame:
        """`size_distribution` in long form, for every chain (also when the
        samples' bins differ): ``invert(...).long()``.

        Returns
        -------
        pandas.DataFrame
            One row per sample and size bin, columns "Sample #" (int64),
            "time", "Diameter (nm)", "Lower (nm)", "Upper (nm)", "dN/dlogDp
            (cm-3)", "u(dN/dlogDp) (cm-3)" (its standard uncertainty).
            Samples without bins (unreadable, or settings that leave no bin
            between the lower and upper size) have no rows.
        """
        return self._invert(max_charges, efficiency, tube_length_m, equivalent_length_m, transfer, method).long()

    def _long(self, d: dict[str, Any]) -> pd.DataFrame:
        lengths = np.diff(d["value_offsets"])
        sample = np.repeat(np.arange(len(lengths), dtype=np.int64), lengths)
        bin_offsets = d["bin_offsets"]
        within = np.arange(len(sample)) - np.repeat(d["value_offsets"][:-1], lengths)
        position = bin_offsets[:-1][d["bin_set_of_sample"][sample]] + within if len(sample) else within
        times = self._index[sample] if self._index.tz is not None else self._index.values[sample]
        frame = pd.DataFrame(
            {
                "Sample #": sample + 1,
                "time": times,
                "Diameter (nm)": d["bin_diameters"][position],
                "Lower (nm)": d["bin_lower"][position],
                "Upper (nm)": d["bin_upper"][position],
                "dN/dlogDp (cm-3)": d["values"].copy(),
                "u(dN/dlogDp) (cm-3)": d["uncertainty"].copy(),
            },
            copy=False,
        )
        return frame

    def size_distribution_stats(self, max_charges: int = 6, efficiency: Efficiency | None = None,
                                tube_length_m: float | Literal["file"] = 0.0, equivalent_length_m: float = 0.0,
                                transfer: Literal["triangle", "diffusing"] = "triangle",
                                method: Literal["sequential", "regularized"] = "sequential") -> pd.DataFrame:
        """Totals and moments per sample of `size_distribution`:
        ``invert(...).stats``.

        Returns
        -------
        pandas.DataFrame
            "Total (cm-3)" (the number concentration over the bins), "GMD
            (nm)" (geometric mean diameter) and "GSD" (geometric standard
            deviation), then their standard uncertainties from counting
            statistics "u(Total) (cm-3)", "u(GMD) (nm)", "u(GSD)", indexed
            by the sample times; NaN where the distribution has no value in
            a bin. float64.
        """
        return self._invert(max_charges, efficiency, tube_length_m, equivalent_length_m, transfer, method).stats

    def _stats(self, d: dict[str, Any]) -> pd.DataFrame:
        frame = pd.DataFrame(
            {
                "Total (cm-3)": d["total"],
                "GMD (nm)": d["gmd"],
                "GSD": d["gsd"],
                "u(Total) (cm-3)": d["total_u"],
                "u(GMD) (nm)": d["gmd_u"],
                "u(GSD)": d["gsd_u"],
            },
            index=self._index,
        )
        return frame


class OpticalMeasurement(_ChannelMeasurement):
    """An optical sizer measurement (.O30): counts per size channel in every
    record.

    Attributes
    ----------
    cut_points : numpy.ndarray
        The channel boundaries in um; channel k lies between cut points k
        and k + 1.
    paired_table : numpy.ndarray
        The instrument's paired table (the companion .bin of the
        converter), one row per entry, two columns.

    See `Measurement` for the attributes every kind has.
    """

    cut_points: np.ndarray
    paired_table: np.ndarray


class N10Measurement(_ChannelMeasurement):
    """A scanning mobility sizer measurement (.N10): concentrations of 13
    size channels in every record.

    Attributes
    ----------
    channel_diameters : numpy.ndarray
        The nominal diameters of the 13 size channels in nm.

    See `Measurement` for the attributes every kind has.
    """

    channel_diameters: np.ndarray


class SizeDistribution:
    """The inversion of every sample of an SMPS measurement with one set of
    options, as `SmpsMeasurement.invert` returns it.

    Every property makes a new data frame of the values kept; the frames
    may be changed freely. It belongs to its measurement: once that is
    closed, it raises MeasurementClosedError too.

    Attributes
    ----------
    options : dict
        The options of the inversion (those of `SmpsMeasurement.invert`).
    """

    options: Mapping[str, Any]

    def __init__(self, measurement: SmpsMeasurement, result: dict[str, Any], options: dict[str, Any]) -> None:
        self._measurement = measurement
        self._result = result
        self.options = MappingProxyType(dict(options))

    def __repr__(self) -> str:
        chosen = ", ".join(f"{k}={v!r}" for k, v in self.options.items())
        return f"<aerosolconv.SizeDistribution of {os.path.basename(self._measurement.path)}: {chosen}>"

    @property
    def distribution(self) -> pd.DataFrame:
        """dN/dlogDp (cm-3), wide: the sample times as rows, the bins'
        midpoint diameters (nm) as columns (see
        `SmpsMeasurement.size_distribution`)."""
        return self._measurement._wide(self._result, "values")

    @property
    def uncertainty(self) -> pd.DataFrame:
        """The standard uncertainty (cm-3) of every value of `distribution`,
        with its rows and columns."""
        return self._measurement._wide(self._result, "uncertainty")

    @property
    def bounds(self) -> pd.DataFrame:
        """The bins of `distribution`: "Lower (nm)" and "Upper (nm)" by the
        midpoint diameter."""
        return self._measurement._bounds(self._result)

    @property
    def stats(self) -> pd.DataFrame:
        """Per sample: "Total (cm-3)", "GMD (nm)", "GSD" and their standard
        uncertainties (see `SmpsMeasurement.size_distribution_stats`)."""
        return self._measurement._stats(self._result)

    def long(self) -> pd.DataFrame:
        """The distribution in long form, one row per sample and bin (see
        `SmpsMeasurement.size_distribution_long`)."""
        return self._measurement._long(self._result)


# Inversions a measurement keeps (each as large as the raw counts).
_INVERSIONS_KEPT = 4

# What close() drops.
_DROPPED_ON_CLOSE = ("_result", "samples", "samples_raw", "_index", "_readable", "_utc", "recorded_utc_offsets",
                     "_distribution", "cut_points", "paired_table", "channel_diameters", "_inversions")

# Attributes of one kind of measurement, for the error other kinds give.
_ONLY_FOR = {
    **{name: "SMPS files (.S80, .S82)" for name in (
        "diameters", "counts", "invert", "size_distribution", "size_distribution_uncertainty",
        "size_distribution_bounds", "size_distribution_long", "size_distribution_stats")},
    "cut_points": ".O30 files",
    "paired_table": ".O30 files",
    "channel_diameters": ".N10 files",
}

# The class of each kind.
_CLASSES: dict[str, type[Measurement]] = {
    "O30": OpticalMeasurement,
    "S80": SmpsMeasurement,
    "S82": SmpsMeasurement,
    "N10": N10Measurement,
}


def _length(name: str, value: Any) -> float:
    """A length option (m): a number 0 or above."""
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number (m), not {type(value).__name__}")
    value = float(value)
    if not (value >= 0.0 and np.isfinite(value)):
        raise ValueError(f"{name} must be 0 or a positive length in m, not {value}")
    return value


def _true_unit_labels() -> dict[str, str]:
    """Header labels of the CSV whose values are in other units than the
    label says (the DMA dimensions are stored, and computed with, in metres),
    each with the label of its true unit, from the column table."""
    labels = {}
    for c in _core.columns("smps_header"):
        label, unit = c["label"], c["unit"]
        if label.endswith("(cm)") and unit == "m":
            labels[label] = f"{label[: -len('(cm)')].rstrip()} ({unit})"
    return labels


_TRUE_UNITS = _true_unit_labels()

# SMPS texts that say "not recorded": the export's "NA" and an empty text.
_TEXTS_NOT_RECORDED = ("QEV Version", "Classifier SN", "Neutralizer SN", "DMA SN", "Detector SN")


def _placeholders(kind: str, samples: pd.DataFrame, versions: Any) -> dict[str, np.ndarray]:
    """{column: rows} of the SMPS values that stand for "not recorded"."""
    if kind not in ("S80", "S82"):
        return {}
    versions = np.asarray(versions)
    s80 = kind == "S80"
    every = np.ones(len(samples), dtype=bool)

    def equal(label: str, value: Any) -> np.ndarray:
        return samples[label].eq(value).fillna(False).to_numpy(dtype=bool)

    rows = {
        # ".S80": a sheath gas value below 0.1 (0 where the record has none)
        # is exported as -100; ".S82" records without the sheath gas state
        # (versions 262, 263) have -100.
        "Sheath Temp.": equal("Sheath Temp.", -100.0),
        "Sheath Pressure": equal("Sheath Pressure", -100.0),
        # Only ".S82" records of version 268 hold humidity and purge time.
        "Relative Humidity": every if s80 else versions < 268,
        "Purge Time": every if s80 else versions < 268,
        # ".S82" header values that keep the recording software's initial
        # values (-1; a delay-time adjustment of 0 in a header block without
        # the extension, versions up to 266); ".S80" files hold none of them.
        "Tube Length": every if s80 else equal("Tube Length", -1.0),
        "Delay Time Adj.": every if s80 else (versions <= 266) & equal("Delay Time Adj.", 0.0),
        "Neutralizer Model": equal("Neutralizer Model", -1),
    }
    for label in _TEXTS_NOT_RECORDED:
        rows[label] = samples[label].isin(["NA", ""]).to_numpy(dtype=bool)
    return {label: r for label, r in rows.items() if r.any()}


def _without_placeholders(kind: str, samples: pd.DataFrame,
                          versions: Any) -> tuple[pd.DataFrame, pd.DataFrame]:
    """`samples` with its placeholders made missing (NaN, NA, None), and the
    columns that held any, as recorded."""
    rows = _placeholders(kind, samples, versions)
    raw = samples[list(rows)].copy()
    if rows:
        samples = samples.copy(deep=False)
        for label, where in rows.items():
            column = samples[label]
            if column.dtype == object:
                samples[label] = column.where(~where, None)
            elif column.dtype.kind in "iu":
                samples[label] = column.astype(pd.Int64Dtype()).mask(where)
            else:
                samples[label] = column.mask(where)
    return samples, raw


def _sample_list(numbers: Sequence[int]) -> str:
    """'sample 3', 'samples 1-4, 9' (at most eight ranges shown)."""
    ranges: list[list[int]] = []
    for n in numbers:
        if ranges and n == ranges[-1][1] + 1:
            ranges[-1][1] = n
        else:
            ranges.append([n, n])
    texts = [f"{a}" if a == b else f"{a}-{b}" for a, b in ranges]
    if len(texts) > 8:
        texts = texts[:8] + [f"... ({len(numbers)} samples)"]
    return ("sample " if len(numbers) == 1 else "samples ") + ", ".join(texts)


def open(path: PathLike, kind: str | None = None, tz: str | None = None,
         display_tz: str | None = None) -> Measurement:
    """Opens a data file and the files that continue its measurement.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        Any file of a chain (the chain is read from its first file).
    kind : {"O30", "S80", "S82", "N10"}, optional
        By default the path's extension (any letter case).
    tz : str, optional
        The time zone of the recording PC, an IANA name such as
        "Europe/Berlin" or "UTC": the files' local wall-clock times are read
        in it, and the times are aware of it. None: the process's zone (TZ),
        as the converters read them, and times without a zone, as the
        converters' CSV shows them. SMPS records that tell the recording
        PC's UTC offset (their calendar fields beside their start time) and
        disagree with `tz` give a DataFileWarning. A time that a change of
        the clock makes occur twice is the earlier instant, a skipped time is
        read with the offset before the change (see aerosolconv.zones).
    display_tz : str, optional
        A zone name to show the same instants in (e.g. "UTC"); by default
        the zone of `tz`.

    Returns
    -------
    Measurement
        A `SmpsMeasurement` (.S80, .S82), `OpticalMeasurement` (.O30) or
        `N10Measurement` (.N10); a context manager that closes it.

    Raises
    ------
    FileNotFoundError, PermissionError, IsADirectoryError
        For a path that cannot be opened.
    DataFileError
        For a file that is not a data file of its kind (wrong signature,
        rejected format version, damaged header, no records).
    DataFileReadError
        (a DataFileError and an OSError) When the system refuses a read of a
        file of the chain (a failing disk or share).
    TypeError
        For a path that is no path.

    Warns
    -----
    DataFileWarning
        Problems read past: a file cut short or still being written, a
        missing file of the chain, a damaged record.
    """
    text, raw = _checked_path(path)
    kind = _kind_of(text, kind)
    result = _READERS[kind](raw)
    _raise_if_not_opened(text, result)
    _raise_if_read_failed(result)
    _warn(result["messages"], stacklevel=2, problems=_problems(result))
    return _CLASSES[kind](text, kind, result, tz, display_tz)
