"""A measurement as an xarray Dataset laid out by the CF-1.8 and ACDD-1.3
conventions, ready to be written as netCDF: the samples (records) along
`time`, with their start and end as `time_bnds`; the size bins along `bin`
(SMPS raw data) or `channel` (.O30, .N10); the bin diameters as coordinates
with CF standard names and bounds; the per-sample values as variables and the
header values as global attributes. SMPS files also hold the size
distribution dN/dlogDp along `size_bin`.

Every variable carries its netCDF encoding (`Variable.encoding`): zlib with
the shuffle filter, chunks of one day's samples along `time` and whole along
the size axes, and the storage type. Measured values keep their exact values:
integers in the smallest integer type that holds them (with a fill value
where some are missing), floating-point values in 32 bits only where that
holds them exactly. Computed values (the diameters of the bins, their bounds,
dN/dlogDp and its uncertainty) are stored in 32 bits unless `double=True`."""

from __future__ import annotations

import datetime
import json
import os
import re
import warnings
from collections.abc import Iterable, Mapping
from typing import TYPE_CHECKING, Any, NoReturn

import numpy as np
import numpy.typing as npt
import pandas as pd
import xarray as xr

from . import __version__, _core

if TYPE_CHECKING:
    from .measurement import Measurement

CONVENTIONS = "CF-1.8, ACDD-1.3"
_TIME_UNITS = "seconds since 1970-01-01 00:00:00"
_COMPRESSION = {"zlib": True, "complevel": 4, "shuffle": True}
_DAY_NS = 86400 * 10**9

# Variables whose unit the files do not record: numbers as stored, with no
# `units` attribute (their `comment` says so).
UNIT_NOT_RECORDED = ("sheath_pressure", "purge_time", "dead_time", "paired_table")

_ATTRIBUTE_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_]*\Z")


# ---- Attributes given by the user ----


def check_attributes(attrs: Mapping[str, Any] | None) -> dict[str, Any]:
    """The global attributes `attrs` (a mapping of name to value) as a dict,
    checked: names of letters, digits and "_" starting with a letter; values
    texts or numbers (True/False are stored as 1/0). Raises ValueError for a
    bad name and TypeError for a value that is no text or number."""
    checked = {}
    for key, value in dict(attrs or {}).items():
        if not isinstance(key, str) or not _ATTRIBUTE_NAME.match(key):
            raise ValueError(
                f"not a netCDF attribute name: {key!r} (letters, digits and _, starting with a letter)")
        if isinstance(value, (bool, np.bool_)):
            value = np.int8(value)
        elif isinstance(value, (int, np.integer)):
            if not -(2**63) <= int(value) < 2**63:
                raise ValueError(f"attribute {key}: the number {value} does not fit 64 bits")
        elif not isinstance(value, (float, str, np.floating)):
            raise TypeError(f"attribute {key}: the value must be a text or a number, not {type(value).__name__}")
        checked[key] = value
    return checked


def _reject_constant(name: str) -> NoReturn:
    raise ValueError(f"{name} is not a JSON number")


def attributes_from_json(text: str) -> dict[str, Any]:
    """The attributes of a JSON object of texts and numbers (`text`), checked
    as check_attributes() does; ValueError or TypeError when it is none."""
    try:
        value = json.loads(text, parse_constant=_reject_constant)
    except json.JSONDecodeError as error:
        raise ValueError(f"not JSON: {error}") from None
    if not isinstance(value, dict):
        raise TypeError(f"not a JSON object of attributes but {_json_type(value)}")
    for key, item in value.items():
        if not isinstance(item, (str, int, float)):
            raise TypeError(f"attribute {key}: the value must be a text or a number, not {_json_type(item)}")
    return check_attributes(value)


def _json_type(value: object) -> str:
    return {dict: "an object", list: "a list", bool: "true/false", type(None): "null"}.get(type(value), "a value")


_NUMBER = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?\Z")


def attribute_value(text: str) -> int | float | str:
    """The value of KEY=VALUE: a number when the text is one in JSON's
    spelling (12, -3.5, 1e-6), else the text."""
    if _NUMBER.match(text):
        return int(text) if re.fullmatch(r"-?[0-9]+", text) else float(text)
    return text


# ---- Storage types ----


def _integer_type(values: np.ndarray) -> tuple[np.dtype | None, np.integer | None]:
    """The smallest integer type that holds `values` (integral, finite) with
    a value to spare, and that value as the fill value: the type's largest
    (unsigned) or smallest (signed). An explicit fill value that no value
    takes: readers mask the type's default fill value otherwise."""
    low, high = (int(values.min()), int(values.max())) if values.size else (0, 0)
    integer_types: tuple[type[np.integer], ...] = (
        np.uint8, np.int8, np.uint16, np.int16, np.uint32, np.int32, np.int64)
    for t in integer_types:
        info = np.iinfo(t)
        if info.min == 0 and low >= 0 and high < info.max:
            return np.dtype(t), t(info.max)
        if info.min < 0 and info.min < low and high <= info.max:
            return np.dtype(t), t(info.min)
    return None, None


def _exact_encoding(values: npt.ArrayLike, whole: bool | np.bool_ = False) -> dict[str, Any]:
    """The storage of numbers that must read back exactly: integers (and,
    when `whole`, floating-point counts that are all whole numbers) in the
    smallest integer type that holds them with a fill value (for the missing
    ones, NaN), other floating-point values in 32 bits when that holds every
    one, else as they are. `values`: a numpy array, NaN where missing."""
    values = np.asarray(values)
    if values.dtype.kind in "iu":
        t, fill = _integer_type(values)
        return {"dtype": t, "_FillValue": fill} if t is not None else {}
    if values.dtype.kind != "f":
        return {}
    known = values[~np.isnan(values)]
    whole = whole and np.all(np.isfinite(known)) and np.array_equal(np.floor(known), known) and \
        not np.any(np.signbit(known[known == 0])) and (known.size == 0 or np.abs(known).max() < 2**53)
    if whole:
        t, fill = _integer_type(known)
        if t is not None:
            return {"dtype": t, "_FillValue": fill}
    if values.dtype == np.float64:
        with np.errstate(over="ignore", invalid="ignore"):
            narrow = values.astype(np.float32)
        if np.array_equal(narrow.astype(np.float64), values, equal_nan=True):
            return {"dtype": np.dtype(np.float32)}
    return {}


def _computed(double: bool) -> dict[str, Any]:
    """The storage of values computed from the measured ones (diameters,
    dN/dlogDp): 32 bits unless `double`."""
    return {} if double else {"dtype": np.dtype(np.float32)}


def _stored(double: bool) -> type:
    """The type computed values are stored in (see _computed)."""
    return np.float64 if double else np.float32


# ---- Names and attributes ----


def _name(label: str) -> str:
    """A netCDF variable name for a label: lower case, words joined by "_"."""
    name = re.sub(r"[^0-9a-zA-Z]+", "_", label.replace("#", "number")).strip("_").lower()
    return name if name and not name[0].isdigit() else "v_" + name


def _column_table(kind: str) -> dict[str, dict[str, Any]]:
    """{label: column} of the per-sample (per-record) columns of `kind`, from
    the C++ column table: name, unit, description."""
    table = {"S80": "smps", "S82": "smps", "O30": "o30", "N10": "n10"}[kind]
    return {c["label"]: c for c in _core.columns(table)}


def _sample_column(m: Measurement, name: str) -> np.ndarray:
    """The per-sample column of `m` named `name` in the column table, as
    floats (NaN where missing)."""
    label = next(label for label, c in _column_table(m.kind).items() if c["name"] == name)
    return m.samples[label].to_numpy(dtype=float, na_value=np.nan)


def _header_value(m: Measurement, name: str) -> Any:
    """The header value of `m` named `name` in the column table; None when
    the header has none."""
    table = {"S80": "smps_header", "S82": "smps_header", "O30": "o30_header", "N10": "n10_header"}[m.kind]
    for c in _core.columns(table):
        if c["name"] == name:
            return m.header_raw.get(c["label"])
    return None


def _attribute(value: object) -> int | float | str | np.integer | np.floating:
    if isinstance(value, (bool, np.bool_)):
        return np.int8(value)
    if isinstance(value, (int, float, str, np.integer, np.floating)):
        return value
    return str(value)


def _flag_word(text: str) -> str:
    """A text as one word of `flag_meanings`."""
    word = re.sub(r"[^0-9A-Za-z_.+@-]+", "_", text.strip()).strip("_")
    return word or "none"


def _flags_from_texts(words: npt.ArrayLike, texts: np.ndarray) -> tuple[np.ndarray, str]:
    """flag_values and flag_meanings of a status or error word: each value
    that occurs, in order, with its text (as the text column gives it, one
    text per value); a text that two values share gets the value appended."""
    words = np.asarray(words)
    values, first = np.unique(words, return_index=True)
    meanings = [_flag_word(str(texts[i])) for i in first]
    seen: dict[str, int] = {}
    for m in meanings:
        seen[m] = seen.get(m, 0) + 1
    meanings = [m if seen[m] == 1 else f"{m}_{v}" for m, v in zip(meanings, values.tolist())]
    return values, " ".join(meanings)


_INTEGER_TYPES = ("int64", "int32", "uint32", "int8")

# Yes/no columns as flag variables.
_YES_NO = {
    "readable": "unreadable readable",
    "down_scan_first": "up_scan_first down_scan_first",
    "alarms": "alarm_level_not_exceeded alarm_level_exceeded",
}

# Status and error words: the column holding each word's text.
_WORD_TEXTS = {"status_word": ("status_flag", "status"), "error_flags": ("errors",)}


def _flag_attributes(m: Measurement, table: dict[str, dict[str, Any]], name: str,
                     values: np.ndarray) -> dict[str, Any]:
    """flag_values and flag_meanings of a yes/no column (0, 1) or of a status
    or error word (the words that occur, with the texts of their column)."""
    if name in _YES_NO:
        return {"flag_values": np.array([0, 1], dtype=np.int8), "flag_meanings": _YES_NO[name]}
    label = next(c["label"] for c in table.values() if c["name"] in _WORD_TEXTS[name] and c["label"] in m.samples)
    known = ~np.isnan(values)
    words, meanings = _flags_from_texts(values[known].astype(np.int64), m.samples[label].to_numpy()[known])
    t = _integer_type(values[known])[0] or np.int64
    return {"flag_values": words.astype(t), "flag_meanings": meanings}


# ---- Times ----


def _times(m: Measurement) -> tuple[np.ndarray, str]:
    """The samples' instants (UTC) and what they are."""
    source = "given" if m.time_zone_given else "the zone of the converting computer (TZ)"
    note = (f"UTC; the recording PC's local wall-clock times read in the time zone {m.time_zone} ({source}), "
            "named by the attribute recording_time_zone")
    return m._utc.view("datetime64[ns]"), note


def _durations(m: Measurement) -> np.ndarray | None:
    """The samples' durations in ns (NaN where not known), or None when the
    files do not record them: SMPS the scan (up and retrace) times the scans
    per sample, .O30 the sample interval of the header."""
    if m.kind in ("S80", "S82"):
        scan = _sample_column(m, "scan_up_time") + _sample_column(m, "retrace_time")
        scans = _sample_column(m, "scans_per_sample")
        seconds = scan * np.maximum(scans, 1)
    elif m.kind == "O30":
        interval = _header_value(m, "sample_interval")
        if interval is None:
            return None
        seconds = np.full(len(m.samples), float(interval))
    else:
        return None
    # Durations of years are damaged records: unknown (and no end beyond
    # the range of the times).
    return np.where(np.isfinite(seconds) & (seconds >= 0) & (seconds < 1e8), seconds * 1e9, np.nan)


def _time_variables(m: Measurement, times: np.ndarray,
                    note: str) -> tuple[dict[str, xr.Variable], dict[str, xr.Variable], np.ndarray | None]:
    """`time` and, where the files tell the samples' durations, its bounds."""
    time_attrs = {
        "standard_name": "time",
        "long_name": "start time of the sample",
        "axis": "T",
        "comment": note,
        "recording_time_zone": m.time_zone,
        "recording_time_zone_source": "given" if m.time_zone_given else "process",
    }
    coords, data = {}, {}
    durations = _durations(m)
    if durations is not None:
        time_attrs["bounds"] = "time_bnds"
        start = times.view(np.int64)
        known = (times == times) & np.isfinite(durations)
        end = np.where(known, start + np.where(known, durations, 0).astype(np.int64), start)
        bounds = np.stack([start, end.astype(np.int64)], axis=-1).view("datetime64[ns]").copy()
        bounds[~(times == times)] = np.datetime64("NaT")
        bounds[~known, 1] = np.datetime64("NaT")
        data["time_bnds"] = xr.Variable(("time", "nv"), bounds, {"long_name": "start and end of the sample"})
        data["time_bnds"].encoding.update({"units": _TIME_UNITS, "calendar": "standard", "dtype": "float64"})
    coords["time"] = xr.Variable("time", times, time_attrs)
    coords["time"].encoding.update(
        {"units": _TIME_UNITS, "calendar": "standard", "dtype": "float64", "_FillValue": None})
    return coords, data, durations


# ---- Per-sample values ----


def _sample_variables(m: Measurement, dims: tuple[str, ...]) -> dict[str, xr.Variable]:
    """The per-sample (per-record) values as variables along `time`."""
    variables = {}
    table = _column_table(m.kind)
    for label in m.samples.columns:
        if not isinstance(label, str):  # the channels, held by counts
            continue
        column = m.samples[label]
        described = table[label]
        name = described["name"]
        unit = described["unit"]
        attrs = {"long_name": label, "comment": described["description"]}
        encoding: dict[str, Any] = {}
        if column.dtype == object:
            values = column.fillna("").astype(str).to_numpy()
            encoding = {"dtype": "S1"}
        elif name in _YES_NO or name in _WORD_TEXTS:
            values = column.to_numpy(dtype=float, na_value=np.nan)
            attrs.update(_flag_attributes(m, table, name, values))
            t = attrs["flag_values"].dtype
            encoding = {"dtype": t, "_FillValue": np.int8(-1) if name in _YES_NO else _integer_type(
                values[~np.isnan(values)])[1]}
            if not np.isnan(values).any():
                values = values.astype(t)
            unit = ""
        else:
            if isinstance(column.dtype, pd.api.extensions.ExtensionDtype):
                values = column.to_numpy(dtype=float, na_value=np.nan)
            else:
                values = column.to_numpy()
            encoding = _exact_encoding(values, whole=described["type"] in _INTEGER_TYPES)
        if unit:
            attrs["units"] = unit
        variable = xr.Variable(dims, values, attrs)
        variable.encoding.update(encoding)
        variables[name] = variable
    return variables


# ---- Size bins ----


def _log_bounds(diameters: npt.ArrayLike) -> np.ndarray:
    """Bounds of bins given by their diameters along the last axis (the C++
    core's, as the size distributions have them); NaN where a diameter is
    missing, and for a lone bin."""
    return _core.log_bin_bounds(np.asarray(diameters, dtype=float))


def _counts_variable(dims: tuple[str, ...], values: np.ndarray, attrs: dict[str, Any],
                     whole: bool = True) -> xr.Variable:
    variable = xr.Variable(dims, values, attrs)
    variable.encoding.update(_exact_encoding(values, whole))
    return variable


def _smps(m: Measurement, double: bool) -> tuple[dict[str, xr.Variable], dict[str, xr.Variable]]:
    # The counts, dead times and diameters as tables of samples x bins, made
    # by the C++ core from the chain's arrays: whole numbers in the smallest
    # type that holds them when no cell is missing, else NaN where missing.
    tables = _core.smps_tables(m._result, m._readable, m.kind == "S82")
    raw, diameter, shared = tables["counts"], tables["diameters"], tables["shared"]
    width = raw.shape[1]
    diameter_dims = ("bin",) if shared else ("time", "bin")
    bounds = _log_bounds(diameter)
    if not shared:  # computed per sample: held in the type they are stored in, as they are made
        diameter, bounds = diameter.astype(_stored(double), copy=False), bounds.astype(_stored(double), copy=False)
    coords = {
        "bin_time": xr.Variable(
            "bin",
            (np.arange(width) + 1) / 10.0,
            {"long_name": "time into the scan at which the bin's diameter is classified", "units": "s"},
        ),
        "diameter": xr.Variable(
            diameter_dims,
            diameter,
            {
                "standard_name": "electrical_mobility_particle_diameter",
                "long_name": "diameter of a singly charged particle classified in the bin",
                "units": "nm",
                "bounds": "diameter_bnds",
            },
        ),
    }
    coords["bin_time"].encoding["_FillValue"] = None
    coords["diameter"].encoding.update({"_FillValue": None} if shared else _computed(double))
    data = {
        "diameter_bnds": xr.Variable(diameter_dims + ("nv",), bounds, {"units": "nm"}),
        "counts": _counts_variable(
            ("time", "bin"),
            raw,
            {
                "long_name": "raw counts of the particle counter in the time bin of the scan",
                "units": "1",
                "coordinates": "diameter bin_time",
            },
        ),
    }
    if not shared:
        data["diameter_bnds"].encoding.update(_computed(double))
    if m.kind == "S82":
        data["dead_time"] = _counts_variable(
            ("time", "bin"),
            tables["dead_times"],
            {
                "long_name": "dead time of the particle counter in the time bin",
                "comment": "in the unit the file records, which the files do not name",
                "coordinates": "diameter bin_time",
            },
        )
    return coords, data


def _size_distribution(m: Measurement, inversion: dict[str, Any],
                       double: bool) -> tuple[dict[str, xr.Variable], dict[str, xr.Variable]]:
    """SMPS: dN/dlogDp of every sample on its size bins (those of the scan
    between its lower and upper size), in m-3, along `time` and `size_bin`,
    and its standard uncertainty; the bins' midpoint diameters a 1-D
    coordinate when every sample shares them, else 2-D (time, size_bin).
    `inversion`: the options of size_distribution_long()."""
    d = m.invert(**inversion)._result  # the long form's arrays, without its frame
    n = len(m.samples)
    offsets = d["value_offsets"]
    lengths = np.diff(offsets)
    width = int(lengths.max()) if len(lengths) else 0
    has_bins = lengths > 0
    # Every sample has as many values as the widest (as mostly): the values
    # are a table as they are.
    full = bool(np.all(lengths == width))
    places: list[np.ndarray] = []

    def place() -> list[np.ndarray]:
        """Per value its sample and its place in the sample."""
        if not places:
            sample = np.repeat(np.arange(len(lengths), dtype=np.int64), lengths)
            places.extend((sample, np.arange(len(sample)) - np.repeat(offsets[:-1], lengths)))
        return places

    dtype = _stored(double)

    def table(values: np.ndarray, scale: float = 1.0) -> np.ndarray:
        """`values` (one per value) as samples x bins, times `scale` (in 64
        bits), in the type they are stored in; NaN where a sample has none."""
        if full:
            return np.multiply(values.reshape(n, width), scale, dtype=np.float64, out=np.empty((n, width), dtype),
                               casting="unsafe")
        tabled = np.full((n, width), np.nan)
        tabled[tuple(place())] = values * scale
        return tabled.astype(dtype, copy=False)

    sets, starts = d["bin_set_of_sample"], d["bin_offsets"][:-1]
    used = np.unique(sets[has_bins])
    if len(used) == 1 and np.all(lengths[has_bins] == width):
        # One set of bins for every sample that has bins: its one row.
        shared = True
        diameter, lower, upper = (d[key][starts[used[0]]:starts[used[0]] + width]
                                  for key in ("bin_diameters", "bin_lower", "bin_upper"))
    else:
        if full and width:  # each sample's bins (every sample has some) in a row of their own
            at = starts[sets][:, None] + np.arange(width)

            def bins(key: str) -> np.ndarray:
                return d[key][at]
        else:
            sample, position = place()
            at = starts[sets[sample]] + position if len(sample) else position

            def bins(key: str) -> np.ndarray:
                tabled = np.full((n, width), np.nan)
                tabled[sample, position] = d[key][at]
                return tabled

        diameter = bins("bin_diameters")
        # Samples of different sets may still have the same bins.
        rows = diameter[has_bins]
        shared = len(rows) > 0 and all(np.array_equal(r, rows[0], equal_nan=True) for r in rows[1:])
        if shared:
            first = np.flatnonzero(has_bins)[0]
            diameter, lower, upper = diameter[first], bins("bin_lower")[first], bins("bin_upper")[first]
        else:  # held in the type they are stored in, as they are made
            diameter = diameter.astype(dtype, copy=False)
            lower = bins("bin_lower").astype(dtype, copy=False)
            upper = bins("bin_upper").astype(dtype, copy=False)
    dims = ("size_bin",) if shared else ("time", "size_bin")
    bounds = np.stack([lower, upper], axis=-1)
    coords = {
        "size_bin_diameter": xr.Variable(
            dims,
            diameter,
            {
                "standard_name": "electrical_mobility_particle_diameter",
                "long_name": "midpoint diameter of the size bin of the number size distribution",
                "units": "nm",
                "bounds": "size_bin_diameter_bnds",
            },
        )
    }
    coords["size_bin_diameter"].encoding.update({"_FillValue": None} if shared else _computed(double))
    data = {
        "size_bin_diameter_bnds": xr.Variable(dims + ("nv",), bounds, {"units": "nm"}),
        "number_size_distribution": xr.Variable(
            ("time", "size_bin"),
            table(d["values"], 1e6),  # dN/dlogDp in cm-3 times 1e6: m-3
            {
                "standard_name": "log10_size_interval_based_number_size_distribution_of_aerosol_particles_in_air",
                "long_name": "particle number size distribution dN/dlogDp, inverted with the multiple-charge correction"
                + _corrections(inversion),
                "units": "m-3",
                "coordinates": "size_bin_diameter",
                "ancillary_variables": "number_size_distribution_standard_uncertainty",
            },
        ),
        "number_size_distribution_standard_uncertainty": xr.Variable(
            ("time", "size_bin"),
            table(d["uncertainty"], 1e6),
            {
                "standard_name": "log10_size_interval_based_number_size_distribution_of_aerosol_particles_in_air "
                "standard_error",
                "long_name": "standard uncertainty of dN/dlogDp from counting statistics",
                "units": "m-3",
                "coordinates": "size_bin_diameter",
            },
        ),
    }
    if not shared:
        data["size_bin_diameter_bnds"].encoding.update(_computed(double))
    for name in ("number_size_distribution", "number_size_distribution_standard_uncertainty"):
        data[name].encoding.update(_computed(double))
    return coords, data


def _corrections(inversion: Mapping[str, Any]) -> str:
    """What the inversion corrected besides the multiple charges, as words."""
    words = []
    tube = inversion.get("tube_length_m", 0.0)
    if tube == "file":
        words.append("diffusion losses in the sampling line of the length the file records")
    elif tube:
        words.append(f"diffusion losses in a sampling line of {tube:g} m")
    if inversion.get("equivalent_length_m", 0.0):
        length = inversion["equivalent_length_m"]
        words.append(f"diffusion losses inside the instrument (equivalent length {length:g} m)")
    if inversion.get("transfer", "triangle") == "diffusing":
        words.append("the diffusing transfer function")
    if inversion.get("method", "sequential") == "regularized":
        words.append("by non-negative Tikhonov regularisation of the whole kernel")
    return "".join(", " + w for w in words)


def _channels(m: Measurement) -> tuple[dict[str, xr.Variable], dict[str, xr.Variable]]:
    values = m.distribution().to_numpy()
    width = values.shape[1]
    if m.kind == "O30":
        cuts = np.asarray(m.cut_points, dtype=float)
        lower = cuts[:width]
        upper = np.append(cuts[1:width + 1], [np.nan] * max(0, width + 1 - len(cuts)))[:width]
        with np.errstate(invalid="ignore"):
            middle = np.where(np.isnan(upper), lower, np.sqrt(lower * upper))
        coords = {
            "diameter": xr.Variable(
                "channel",
                middle,
                {
                    "standard_name": "optical_particle_diameter",
                    "long_name": "geometric middle of the channel's cut points",
                    "units": "um",
                    "bounds": "diameter_bnds",
                },
            )
        }
        table = np.asarray(m.paired_table, dtype=float)
        data = {
            "diameter_bnds": xr.Variable(("channel", "nv"), np.stack([lower, upper], axis=1), {"units": "um"}),
            "counts": _counts_variable(
                ("time", "channel"),
                values,
                {"long_name": "counts of the size channel", "units": "1", "coordinates": "diameter"},
            ),
            "paired_table": xr.Variable(
                ("table_entry", "table_column"),
                table,
                {"long_name": "the instrument's paired table", "comment": "as recorded; the files name no unit"},
            ),
        }
        data["paired_table"].encoding.update(_exact_encoding(table))
    else:
        coords = {
            "diameter": xr.Variable(
                "channel",
                np.asarray(m.channel_diameters, dtype=float),
                {
                    "standard_name": "electrical_mobility_particle_diameter",
                    "long_name": "nominal diameter of the size channel",
                    "units": "nm",
                },
            )
        }
        data = {
            "concentration": _counts_variable(
                ("time", "channel"),
                values,
                {
                    "long_name": "number concentration of the particles of the size channel",
                    "units": "cm-3",
                    "coordinates": "diameter",
                },
                whole=False,
            )
        }
    coords["diameter"].encoding["_FillValue"] = None
    return coords, data


# ---- Global attributes ----

_SUMMARY = {
    "S80": "Scans of a scanning mobility particle sizer (SMPS) from .S80 data files: the raw counts of the "
    "particle counter in every 0.1 s time bin of each scan with the diameter classified in it, the scan "
    "settings, and the particle number size distribution dN/dlogDp inverted from the counts.",
    "O30": "Samples of an optical particle sizer from .O30 data files: the counts of each size channel, the "
    "channels' cut points, and the ambient readings and error flags of every record.",
    "N10": "Samples of a fast scanning mobility particle sizer from .N10 data files: the number concentrations "
    "of its size channels and the status of every record.",
}
_SUMMARY["S82"] = _SUMMARY["S80"].replace(".S80", ".S82").replace("the raw counts", "the raw counts and dead times")

_KEYWORDS = {
    "S80": "aerosol, particle number size distribution, electrical mobility diameter, scanning mobility particle "
    "sizer, SMPS, differential mobility analyzer, condensation particle counter",
    "O30": "aerosol, particle number size distribution, optical particle diameter, optical particle sizer, "
    "particle counts",
    "N10": "aerosol, particle number size distribution, electrical mobility diameter, scanning mobility particle "
    "sizer, number concentration",
}
_KEYWORDS["S82"] = _KEYWORDS["S80"]

# The instrument's identification among the per-sample values: a global
# attribute each where every sample that records it agrees.
_IDENTIFICATION = {
    "qev_version": "software_version",
    "classifier_sn": "classifier_serial_number",
    "dma_sn": "dma_serial_number",
    "detector_sn": "cpc_serial_number",
    "neutralizer_sn": "neutralizer_serial_number",
    "neutralizer_model": "neutralizer_model",
    "firmware_version": "firmware_version",
}


def _iso(ns: int) -> str:
    return pd.Timestamp(int(ns), unit="ns").strftime("%Y-%m-%dT%H:%M:%SZ")


def _coverage(times: np.ndarray, durations: np.ndarray | None) -> dict[str, str]:
    """ACDD time_coverage_* of the known sample times (and their ends)."""
    start = times.view(np.int64)[times == times]
    if not len(start):
        return {}
    end = start
    if durations is not None:
        known = (times == times) & np.isfinite(durations)
        end = np.concatenate([start, times.view(np.int64)[known] + durations[known].astype(np.int64)])
    first, last = int(start.min()), int(end.max())
    seconds = (last - first) // 10**9
    return {
        "time_coverage_start": _iso(first),
        "time_coverage_end": _iso(last),
        "time_coverage_duration": f"P{seconds // 86400}DT{seconds % 86400 // 3600}H{seconds % 3600 // 60}M"
        f"{seconds % 60}S",
    }


def _instrument(m: Measurement, variables: Mapping[str, xr.Variable]) -> dict[str, Any]:
    """The instrument's models, serial numbers and software version that the
    files hold, as global attributes."""
    attrs = {}
    for name, attribute in _IDENTIFICATION.items():
        if name not in variables:
            continue
        values = variables[name].values
        distinct = pd.unique(pd.Series(values).replace("", np.nan).dropna())
        if len(distinct) == 1:
            value = distinct[0]
            attrs[attribute] = value.item() if hasattr(value, "item") else str(value)
    names = {"S80": "scanning mobility particle sizer", "S82": "scanning mobility particle sizer",
             "O30": "optical particle sizer", "N10": "fast scanning mobility particle sizer"}
    models = [f"{what} model {_header_value(m, name)}"
              for name, what in (("classifier_model", "classifier"), ("dma_model", "DMA"), ("cpc_model", "CPC"))
              if _header_value(m, name) is not None]
    serial = _header_value(m, "serial_number")
    attrs["instrument"] = names[m.kind] + (": " + ", ".join(models) if models else "") + (
        f", serial number {serial}" if serial else "")
    return attrs


def _history_command(m: Measurement) -> str:
    first = os.path.basename(m.files[0]) if m.files else os.path.basename(m.path)
    return f"aerosolconv {__version__}: aerosolconv.to_xarray of {first}"


def _global_attributes(m: Measurement, times: np.ndarray, durations: np.ndarray | None,
                       variables: Mapping[str, xr.Variable], command: str | None) -> dict[str, Any]:
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    names = [os.path.basename(f) for f in m.files]
    first = names[0] if names else os.path.basename(m.path)
    attrs = {
        "Conventions": CONVENTIONS,
        "title": f"{m.kind} measurement {first}",
        "summary": _SUMMARY[m.kind],
        "keywords": _KEYWORDS[m.kind],
        "source": f"aerosolconv {__version__}, converted from .{m.kind} data files (format version {m.version}): "
        + ", ".join(names),
        "history": f"{now} {command or _history_command(m)}",
        "date_created": now,
        "recording_time_zone": m.time_zone,
        "data_file_kind": m.kind,
        "data_file_version": np.int32(m.version),
        "data_files": "\n".join(names),
    }
    attrs.update(_coverage(times, durations))
    attrs.update(_instrument(m, variables))
    for label, value in m.header.items():
        if value is None:
            continue
        if _name(label) == "sample_file":  # a path: its file name only
            value = os.path.basename(str(value).replace("\\", "/"))
        attrs[_name(label)] = _attribute(value)
    return attrs


# ---- Chunks ----


def _day_of_samples(times: np.ndarray) -> int:
    """How many samples one day holds, from the median step between them."""
    start = np.sort(times.view(np.int64)[times == times])
    steps = np.diff(start)
    steps = steps[steps > 0]
    if not len(steps):
        return max(1, len(times))
    return int(max(1, min(len(times), _DAY_NS // int(np.median(steps)))))


def _chunk(variables: Iterable[xr.Variable], day: int) -> None:
    """zlib with shuffle for every variable, chunked by `day` samples along
    `time` and whole along the other axes."""
    for variable in variables:
        encoding = variable.encoding
        if variable.ndim == 0 or 0 in variable.shape:
            continue
        encoding.update(_COMPRESSION)
        if variable.dtype.kind in "OUS":
            continue  # character arrays: the library chunks them
        encoding["chunksizes"] = tuple(min(day, size) if dim == "time" else size
                                       for dim, size in zip(variable.dims, variable.shape))


# ---- The Dataset ----


def to_xarray(m: Measurement, *, inversion: Mapping[str, Any] | None = None, attrs: Mapping[str, Any] | None = None,
              double: bool = False, command: str | None = None) -> xr.Dataset:
    """The measurement `m` as an xarray Dataset laid out by CF-1.8 and
    ACDD-1.3, each variable with the encoding it is written to netCDF with.

    Parameters
    ----------
    m : Measurement
        The measurement (`aerosolconv.open`).
    inversion : mapping, optional
        The options of the size distribution of SMPS files (the keywords of
        size_distribution(); default: none).
    attrs : mapping of str to str or number, optional
        Global attributes to add or replace (station name, latitude,
        principal investigator ...): names of letters, digits and "_"
        starting with a letter, values texts or numbers.
    double : bool
        Keep the computed values (bin diameters that differ between
        samples, their bounds, dN/dlogDp and its uncertainty) in 64 bits, as
        the frames hold them; by default 32 bits (a relative rounding of at
        most 6e-8, far below the counting uncertainty).
    command : str, optional
        The command that made the data set, for `history` (the command
        line, without absolute paths).

    Returns
    -------
    xarray.Dataset

    Raises
    ------
    ValueError, TypeError
        For an attribute name or value that `attrs` may not hold.

    Warns
    -----
    DataFileWarning
        Samples left out because no time is known for them.
    """
    user = check_attributes(attrs)
    # Values of damaged records (diameters of 1e300) overflow to infinity in
    # the bounds and casts, as they should; numpy need not tell of it.
    with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
        ds = _dataset(m, dict(inversion or {}), bool(double), command)
    ds.attrs.update(user)
    return ds


def _dataset(m: Measurement, inversion: dict[str, Any], double: bool, command: str | None) -> xr.Dataset:
    times, time_note = _times(m)
    if m.kind in ("S80", "S82"):
        coords, data = _smps(m, double)
        more_coords, more_data = _size_distribution(m, inversion, double)
        coords.update(more_coords)
        data.update(more_data)
        size_dim = "bin"
    else:
        coords, data = _channels(m)
        size_dim = "channel"
    time_coords, time_data, durations = _time_variables(m, times, time_note)
    coords.update(time_coords)
    data.update(time_data)
    width = coords["diameter"].shape[-1]
    coords[size_dim] = xr.Variable(
        size_dim,
        np.arange(1, width + 1, dtype=np.int32),
        {"long_name": f"number of the size {size_dim} (from 1)", "units": "1"},
    )
    coords[size_dim].encoding["_FillValue"] = None
    samples = _sample_variables(m, ("time",))
    data.update(samples)
    offsets = m.recorded_utc_offsets
    if offsets.notna().any():
        seconds = offsets.dt.total_seconds().to_numpy()
        data["recorded_utc_offset"] = xr.Variable(
            "time",
            seconds,
            {
                "long_name": "offset of the recording PC's clock from UTC that the record tells (its date and time "
                "fields minus its start time)",
                "units": "s",
            },
        )
        data["recorded_utc_offset"].encoding.update(_exact_encoding(seconds, whole=True))
    if "size_bin_diameter" in coords:
        coords["size_bin"] = xr.Variable(
            "size_bin", np.arange(1, coords["size_bin_diameter"].shape[-1] + 1, dtype=np.int32),
            {"long_name": "number of the size bin of the number size distribution (from 1)", "units": "1"})
        coords["size_bin"].encoding["_FillValue"] = None
    attrs = _global_attributes(m, times, durations, samples, command)
    ds = xr.Dataset(data, coords=coords, attrs=attrs)
    for variable in list(ds.variables.values()):
        if "bounds" in variable.attrs:  # part of their coordinate: no fill value or coordinates of their own
            ds.variables[variable.attrs["bounds"]].encoding.update({"_FillValue": None, "coordinates": None})
    known = ~np.isnat(times)
    if not known.all():
        ds = _without_unknown_times(m, ds, known)
        times = times[known]
    _chunk(ds.variables.values(), _day_of_samples(times))
    return ds


def _without_unknown_times(m: Measurement, ds: xr.Dataset, known: np.ndarray) -> xr.Dataset:
    """The data set without the samples whose time is not known (records
    that could not be read, damaged time fields): a coordinate has no
    missing values. They are named in a warning and in the global attribute
    `samples_without_time`."""
    from .errors import DataFileWarning
    from .measurement import _sample_list

    numbers = m.samples["Sample #"].to_numpy() if "Sample #" in m.samples else np.arange(1, len(known) + 1)
    left_out = [int(n) for n in numbers[~known]]
    warnings.warn(
        f"{_sample_list(left_out)}: no time is known (the record could not be read or its time "
        "fields are damaged); left out of the netCDF data set, whose time coordinate has no missing values",
        DataFileWarning, stacklevel=4)
    encodings = {name: dict(variable.encoding) for name, variable in ds.variables.items()}
    ds = ds.isel(time=np.flatnonzero(known))
    for name, encoding in encodings.items():
        ds.variables[name].encoding.update(encoding)
    ds.attrs["samples_without_time"] = np.array(left_out, dtype=np.int32)
    return ds
