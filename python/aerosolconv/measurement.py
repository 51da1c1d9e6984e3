"""Opening a data file chain and presenting it as data frames."""

import os
import warnings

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
from .errors import DataFileWarning, DiameterMismatchError

_READERS = {
    "O30": _core.read_o30,
    "S80": _core.read_s80,
    "S82": _core.read_s82,
    "N10": _core.read_n10,
}


def _instants(result, kind, zone):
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


def _fields_used(result, kind):
    """SMPS: the samples whose time the converters take from their calendar
    fields (else from their start time)."""
    return (result["sample_versions"] >= (266 if kind == "S80" else 268)) & result["time_fields_valid"]


def _zone_disagreements(result, kind, zone, name):
    """Texts of the samples whose records tell a UTC offset of the recording
    PC (calendar fields minus start time) other than `zone` has there."""
    if "time_start" not in result:
        return []
    offsets, known = zones.recorded_offsets(result["time_recorded"], result["time_start"])
    expected = zones.offsets_at(result["time_start"], zone)
    used = _fields_used(result, kind)
    differ = {}
    for i in np.flatnonzero(known & (offsets != expected)):
        differ.setdefault((int(offsets[i]), int(expected[i]), bool(used[i])), []).append(int(i) + 1)
    return [
        f"{_sample_list(samples)}: the date and time fields beside the start time put the recording PC's clock at "
        f"UTC{zones.offset_text(told)}, but {name} is at UTC{zones.offset_text(given)} then; "
        + (f"the times are read in {name}" if read else "the times are the start times")
        for (told, given, read), samples in differ.items()
    ]


def _time_index(result, kind, tz, display_tz):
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


def _columns_frame(columns, index, block=None):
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


def _frame_of_blocks(columns, blocks, index=None):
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

    Attributes:
      kind: "O30", "S80", "S82" or "N10".
      version: the format version of the chain's first file.
      files: the chain's files in order (the first file first).
      header: dict of named values of the first file's header (names as the
        CSV labels them, units in the names; the DMA dimensions in metres).
      header_raw: the header exactly as the CSV labels and prints it.
      samples: DataFrame, one row per sample (SMPS) or record (.O30, .N10),
        indexed by time. Values the file marks as not recorded are missing.
      samples_raw: the columns of `samples` that hold such missing values,
        with the values as recorded (as the CSV prints them).
      time_zone: the name of the zone the recorded times were read in.
      time_zone_given: True when it was given (tz=), False for the process's
        zone.
      recorded_utc_offsets: Series of the recording PC's offsets from UTC
        that SMPS records holding both calendar fields and a start time tell
        (their difference), NaT where a record tells none.
      problems: list of Problem, the faults of the chain's files found when
        it was opened (a file cut short, one holding fewer records than its
        header counts, a missing file), each also given as DataFileWarning.
        (A read the system refused is no problem but a DataFileReadError.)
    """

    def __init__(self, path, kind, result, tz, display_tz=None):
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
        block = self._channel_block(index) if kind in ("O30", "N10") else None
        self.samples = _columns_frame(result["columns"], index, block)
        self._index = self.samples.index
        self._readable = self.samples["Readable"].to_numpy()
        self._utc = np.where(self._readable, utc, zones.NAT)
        self.samples, self.samples_raw = _without_placeholders(kind, self.samples, result.get("sample_versions"))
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

    def __repr__(self):
        first = os.path.basename(self.files[0]) if self.files else self.path
        return f"<aerosolconv.Measurement {self.kind} v{self.version} {first}: {len(self.samples)} rows, {len(self.files)} file(s)>"

    # ---- .O30 and .N10: one value per size channel ----

    def _channel_block(self, index):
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

    # ---- SMPS: raw counts per time bin ----

    def _smps(self, what):
        if self.kind not in ("S80", "S82"):
            raise AttributeError(f"{what} is for SMPS files (.S80, .S82); this is .{self.kind}")
        return self._result

    @property
    def diameters(self):
        """SMPS: the bin diameters (nm) that every sample shares; raises
        DiameterMismatchError when the samples do not share them."""
        return self._shared_diameters(self._smps("diameters"))

    def _shared_diameters(self, r):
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

    def distribution(self):
        """The size distribution, wide: times as rows, sizes as columns.

        SMPS: the raw counts of each bin (uint32), columns labelled by the bin
        diameters in nm; only when every sample has the same bin diameters
        (else DiameterMismatchError: use counts()). .O30: the counts per
        channel, columns labelled by the channel's lower cut point in um.
        .N10: the concentrations of the 13 channels, labelled by their
        diameters in nm."""
        if self.kind in ("O30", "N10"):
            return self._distribution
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

    def counts(self):
        """SMPS, long form: one row per sample and raw-data bin that holds a
        count. Columns: "Sample #", "time", "Bin" (from 0), "Bin Time (s)"
        (the time into the scan the diameter is classified at, (bin + 1) /
        10 s), "Diameter (nm)" (NaN for a bin beyond the sample's diameters),
        "Counts" (uint32, exact), "Dead Time" (NaN for a bin beyond the
        sample's dead times; zeros for .S80 files, which record none)."""
        r = self._smps("counts()")
        # The C++ side writes each column once, the columns of a type in one
        # block; the data frame takes the blocks as they are.
        # ".S80" files record no dead times: zeros (memory untouched until
        # read) unless a sample has fewer of them than counts.
        all_zeros = r["dead_times"] is None and np.array_equal(r["dead_time_lengths"], np.diff(r["count_offsets"]))
        long = _core.long_counts(r, self._index.asi8, not all_zeros)
        ints, reals = long["ints"], long["reals"]
        times = long["time"].view("datetime64[ns]")
        if self._index.tz is not None:
            times = pd.arrays.DatetimeArray(times, dtype=self._index.dtype, copy=False)
        else:
            times = times[None, :]
        blocks = [(ints, [0, 2]), (times, [1]), (reals, [3, 4] if all_zeros else [3, 4, 6]),
                  (long["counts"][None, :], [5])]
        if all_zeros:
            blocks.append((np.zeros((1, ints.shape[1])), [6]))
        return _frame_of_blocks(_LONG_COUNTS, blocks)

    # ---- SMPS: size distributions (dN/dlogDp) ----

    def _size_distributions(self, what, max_charges, efficiency, tube_length_m=0.0, equivalent_length_m=0.0,
                            transfer="triangle", method="sequential", stacklevel=3, values=True):
        """The inversion of every sample, by the C++ core; its problems as
        warnings, a bad option as ValueError."""
        r = self._smps(what)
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
        result = _core.size_distributions(r, int(max_charges), curve, values, tube, equivalent, transfer, method)
        by_problem = {}
        for sample, problem, message in result["diagnostics"]:
            if problem == "bad options":
                raise ValueError(message)
            by_problem.setdefault(message, []).append(sample + 1)
        for message, samples in by_problem.items():
            warnings.warn(f"{_sample_list(samples)}: {message}", DataFileWarning, stacklevel=stacklevel)
        return result

    def _shared_bins(self, d):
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

    def size_distribution(self, max_charges=6, efficiency=None, tube_length_m=0.0, equivalent_length_m=0.0,
                          transfer="triangle", method="sequential"):
        """SMPS: the particle number size distribution dN/dlogDp (cm-3), wide.

        Rows: the sample times (the index of `samples`); columns: the
        midpoint diameters of the size bins in nm (float labels, the bins of
        the scan between the sample's lower and upper size); values float64,
        NaN for samples that could not be read or whose settings do not allow
        an inversion (each reported as DataFileWarning with its sample
        numbers). max_charges: the highest number of charges the
        multiple-charge correction considers (1 to 20; 1 switches it off).
        efficiency: None, or (diameter nm, efficiency 0..1) pairs of the
        counter's detection efficiency, interpolated in log diameter.
        tube_length_m, equivalent_length_m: diffusion losses in the sampling
        line and (as an equivalent length) inside the instrument, laminar
        flow at the aerosol flow; 0 for none; tube_length_m="file" takes the
        length a ".S82" file records (no line losses where it records none,
        with a warning). transfer: "triangle" (no diffusion) or "diffusing"
        (the DMA's diffusing transfer function). method: "sequential" (bin
        by bin from the largest size down) or "regularized" (the whole
        kernel at once, non-negative Tikhonov regularisation chosen by
        generalised cross-validation; smoother at low counts).
        The bins' bounds: size_distribution_bounds(); the standard
        uncertainties from counting statistics: size_distribution_uncertainty().
        Raises DiameterMismatchError when the samples do not share their bins
        (use size_distribution_long()). See docs/size-distributions.md."""
        d = self._size_distributions("size_distribution()", max_charges, efficiency, tube_length_m,
                                     equivalent_length_m, transfer, method)
        return self._wide(d, "values")

    def size_distribution_uncertainty(self, max_charges=6, efficiency=None, tube_length_m=0.0,
                                      equivalent_length_m=0.0, transfer="triangle", method="sequential"):
        """SMPS: the standard uncertainty (cm-3) of every value of
        size_distribution() with the same options, from Poisson counting
        statistics carried through the concentration, the counter
        efficiency, the losses and the multiple-charge correction; the same
        rows and columns."""
        d = self._size_distributions("size_distribution_uncertainty()", max_charges, efficiency, tube_length_m,
                                     equivalent_length_m, transfer, method)
        return self._wide(d, "uncertainty")

    def _wide(self, d, key):
        bins = self._shared_bins(d)
        diameters = d["bin_diameters"][bins] if bins is not None else np.empty(0)
        n, width = len(self._index), len(diameters)
        if len(d["values"]) == n * width and d["has_value"].all():
            values = d[key].reshape(n, width)
        else:
            # Rows of samples without a value stay NaN, whatever their bins.
            values = np.full((n, width), np.nan)
            rows = np.flatnonzero(d["has_value"])
            if len(rows):
                starts = d["value_offsets"][rows]
                values[rows] = d[key][starts[:, None] + np.arange(width)]
        return pd.DataFrame(values, index=self._index, columns=pd.Index(diameters, name="Diameter (nm)"), copy=False)

    def size_distribution_bounds(self):
        """SMPS: the size bins of size_distribution(): indexed by their
        midpoint diameters (nm), columns "Lower (nm)" and "Upper (nm)" (the
        geometric means of neighbouring diameters; the outermost bins reach
        half a bin beyond their diameters, within the lower and upper size).
        Raises DiameterMismatchError as size_distribution() does."""
        d = _core.size_distributions(self._smps("size_distribution_bounds()"), 1, np.empty((0, 2)), False)
        bins = self._shared_bins(d)
        if bins is None:
            bins = slice(0, 0)
        return pd.DataFrame(
            {"Lower (nm)": d["bin_lower"][bins], "Upper (nm)": d["bin_upper"][bins]},
            index=pd.Index(d["bin_diameters"][bins], name="Diameter (nm)"),
        )

    def size_distribution_long(self, max_charges=6, efficiency=None, tube_length_m=0.0, equivalent_length_m=0.0,
                               transfer="triangle", method="sequential"):
        """SMPS: size_distribution() in long form, for every chain (also when
        the samples' bins differ): one row per sample and size bin, columns
        "Sample #", "time", "Diameter (nm)", "Lower (nm)", "Upper (nm)",
        "dN/dlogDp (cm-3)", "u(dN/dlogDp) (cm-3)" (its standard uncertainty).
        Samples without bins (unreadable, or settings that leave no bin
        between the lower and upper size) have no rows."""
        d = self._size_distributions("size_distribution_long()", max_charges, efficiency, tube_length_m,
                                     equivalent_length_m, transfer, method)
        lengths = np.diff(d["value_offsets"])
        sample = np.repeat(np.arange(len(lengths)), lengths)
        bin_offsets = d["bin_offsets"]
        within = np.arange(len(sample)) - np.repeat(d["value_offsets"][:-1], lengths)
        position = bin_offsets[:-1][d["bin_set_of_sample"][sample]] + within if len(sample) else within
        times = self._index[sample] if self._index.tz is not None else self._index.values[sample]
        return pd.DataFrame(
            {
                "Sample #": sample + 1,
                "time": times,
                "Diameter (nm)": d["bin_diameters"][position],
                "Lower (nm)": d["bin_lower"][position],
                "Upper (nm)": d["bin_upper"][position],
                "dN/dlogDp (cm-3)": d["values"],
                "u(dN/dlogDp) (cm-3)": d["uncertainty"],
            },
            copy=False,
        )

    def size_distribution_stats(self, max_charges=6, efficiency=None, tube_length_m=0.0, equivalent_length_m=0.0,
                                transfer="triangle", method="sequential"):
        """SMPS: per sample of size_distribution(): "Total (cm-3)" (the
        number concentration over the bins), "GMD (nm)" (geometric mean
        diameter) and "GSD" (geometric standard deviation), then their
        standard uncertainties from counting statistics "u(Total) (cm-3)",
        "u(GMD) (nm)", "u(GSD)", indexed by the sample times; NaN where the
        distribution has no value in a bin."""
        d = self._size_distributions("size_distribution_stats()", max_charges, efficiency, tube_length_m,
                                     equivalent_length_m, transfer, method, values=False)
        return pd.DataFrame(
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


def _length(name, value):
    """A length option (m): a number 0 or above."""
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{name} must be a number (m), not {type(value).__name__}")
    value = float(value)
    if not (value >= 0.0 and np.isfinite(value)):
        raise ValueError(f"{name} must be 0 or a positive length in m, not {value}")
    return value


def _true_unit_labels():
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


def _placeholders(kind, samples, versions):
    """{column: rows} of the SMPS values that stand for "not recorded"."""
    if kind not in ("S80", "S82"):
        return {}
    versions = np.asarray(versions)
    s80 = kind == "S80"
    every = np.ones(len(samples), dtype=bool)

    def equal(label, value):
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


def _without_placeholders(kind, samples, versions):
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


def _sample_list(numbers):
    """'sample 3', 'samples 1-4, 9' (at most eight ranges shown)."""
    ranges = []
    for n in numbers:
        if ranges and n == ranges[-1][1] + 1:
            ranges[-1][1] = n
        else:
            ranges.append([n, n])
    texts = [f"{a}" if a == b else f"{a}-{b}" for a, b in ranges]
    if len(texts) > 8:
        texts = texts[:8] + [f"... ({len(numbers)} samples)"]
    return ("sample " if len(numbers) == 1 else "samples ") + ", ".join(texts)


def open(path, kind=None, tz=None, display_tz=None):
    """Opens a data file and the files that continue its measurement.

    path: str, bytes or os.PathLike; any file of a chain (the chain is read
      from its first file).
    kind: "O30", "S80", "S82" or "N10"; by default the path's extension.
    tz: the time zone of the recording PC, an IANA name such as
      "Europe/Berlin" or "UTC": the files' local wall-clock times are read
      in it, and the times are aware of it. None: the process's zone (TZ),
      as the converters read them, and times without a zone, as the
      converters' CSV shows them. SMPS records that tell the recording PC's
      UTC offset (their calendar fields beside their start time) and
      disagree with `tz` give a DataFileWarning. A time that a change of the
      clock makes occur twice is the earlier instant, a skipped time is read
      with the offset before the change (see aerosolconv.zones).
    display_tz: a zone name to show the same instants in (e.g. "UTC"); by
      default the zone of `tz`.

    Raises FileNotFoundError, PermissionError or IsADirectoryError for a path
    that cannot be opened, DataFileError for a file that is not a data file
    of its kind (wrong signature, rejected format version, damaged header, no
    records), DataFileReadError (a DataFileError and an OSError) when the
    system refuses a read of a file of the chain (a failing disk or share),
    TypeError for a path that is no path. Problems read past (a file cut
    short or still being written, a missing file of the chain, a damaged
    record) are reported as DataFileWarning.
    """
    text, raw = _checked_path(path)
    kind = _kind_of(text, kind)
    result = _READERS[kind](raw)
    _raise_if_not_opened(text, result)
    _raise_if_read_failed(result)
    _warn(result["messages"], stacklevel=2, problems=_problems(result))
    return Measurement(text, kind, result, tz, display_tz)
