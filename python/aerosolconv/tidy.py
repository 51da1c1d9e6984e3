"""The tidy form of a measurement: one long-form CSV (one row per sample or
record and size bin, RFC 4180, ISO 8601 times, numbers in their shortest
round-trip form, one heading line with units) and a JSON file beside it with
the header values and the per-sample (per-record) values."""

from __future__ import annotations

import csv
import io
import json
import math
import os
from collections.abc import Iterable, Mapping
from typing import TYPE_CHECKING, Any

import numpy as np
import pandas as pd

from . import _core

if TYPE_CHECKING:
    from .measurement import Measurement

_TIME_FORMAT = "%Y-%m-%dT%H:%M:%S"


def _wall_clock(times: pd.Series | pd.DatetimeIndex) -> pd.Series | pd.DatetimeIndex:
    """Times as wall-clock times of their zone, without it (the form the
    converters' CSV and the tidy CSV write)."""
    if isinstance(times, pd.Series):
        return times.dt.tz_localize(None) if times.dt.tz is not None else times
    return times.tz_localize(None) if times.tz is not None else times


def _labels(m: Measurement) -> list[str]:
    """The labels of the long form's columns of `m`, from the C++ column
    tables."""
    table = {"S80": "smps_counts", "S82": "smps_counts", "O30": "o30_long", "N10": "n10_long"}[m.kind]
    return [c["label"] for c in _core.columns(table)]


def long_form(m: Measurement) -> pd.DataFrame:
    """The size data of `m` in long form: one row per sample (record) and
    size bin.

    Parameters
    ----------
    m : Measurement

    Returns
    -------
    pandas.DataFrame
        The columns of long_form_columns(m), units in their names; times as
        the wall clock of the zone of `m.samples`' index.
    """
    if m.kind in ("S80", "S82"):
        frame = m.counts()
        frame["time"] = _wall_clock(frame["time"])
        return frame.rename(columns={"time": "Time"})
    channels = m.distribution()
    n, width = channels.shape
    numbers = m.samples["Sample #"] if "Sample #" in m.samples else pd.Series(np.arange(1, n + 1))
    values = [
        np.repeat(np.asarray(numbers), width),
        np.repeat(_wall_clock(m.samples.index).values, width),
        np.tile(np.arange(1, width + 1), n),
    ]
    if m.kind == "O30":
        cuts = np.asarray(m.cut_points, dtype=float)
        upper = np.append(cuts[1:width + 1], [np.nan] * max(0, width + 1 - len(cuts)))[:width]
        values += [
            np.repeat(m.samples["Elapsed Time [s]"].to_numpy(), width),
            np.tile(cuts[:width], n),
            np.tile(upper, n),
            channels.to_numpy().reshape(-1),
        ]
    else:
        values += [
            np.tile(np.asarray(m.channel_diameters, dtype=float), n),
            channels.to_numpy().reshape(-1),
        ]
    return pd.DataFrame(dict(zip(_labels(m), values)))


def _cell(value: Any) -> Any:
    """A JSON value: NaN, infinities and NaT become null, numpy numbers plain
    numbers, sequences (header values with several numbers) lists of such."""
    if value is None or value is pd.NaT or value is pd.NA:
        return None
    if isinstance(value, (list, tuple, np.ndarray)):
        return [_cell(v) for v in value]
    if isinstance(value, (pd.Timestamp, np.datetime64)):
        value = pd.Timestamp(value)
        return None if pd.isna(value) else value.isoformat()
    if isinstance(value, (np.bool_, bool)):
        return bool(value)
    if isinstance(value, np.integer):
        return int(value)
    if isinstance(value, (float, np.floating)):
        return float(value) if math.isfinite(value) else None
    return value


def _sample_values(column: pd.Series) -> tuple[list[Any], bool]:
    """The values of a column of the sample table as _cell makes them, a
    column at a time where numpy can (numbers, whole-second times naive or
    in UTC, texts), and whether a value is a list or a mapping."""
    dtype = column.dtype
    numbers = isinstance(dtype, np.dtype) or hasattr(dtype, "numpy_dtype")  # numpy's, or pandas' nullable ones
    if dtype.kind in "biuf" and numbers:
        if isinstance(dtype, np.dtype):
            values = column.to_numpy()
            missing = np.zeros(len(values), dtype=bool)
        else:  # pd.NA where a value is missing
            values = column.to_numpy(dtype=dtype.numpy_dtype, na_value=0)
            missing = column.isna().to_numpy()
        if dtype.kind == "f":
            missing |= ~np.isfinite(values)
        cells = values.tolist()
        for k in np.flatnonzero(missing).tolist():
            cells[k] = None
        return cells, False
    if dtype.kind == "M":
        zone = getattr(dtype, "tz", None)
        times = pd.DatetimeIndex(column)
        ns = times.asi8
        nat = ns == np.iinfo(np.int64).min
        if (zone is None or str(zone) == "UTC") and np.datetime_data(times.values.dtype)[0] == "ns" and not np.any(
            (ns % 10**9 != 0) & ~nat
        ):
            texts = np.datetime_as_string(ns.view("datetime64[ns]"), unit="s").tolist()
            cells = texts if zone is None else [text + "+00:00" for text in texts]
            for k in np.flatnonzero(nat).tolist():
                cells[k] = None
            return cells, False
    if dtype == object:
        cells = column.tolist()
        if all(type(v) is str or v is None for v in cells):
            return cells, False
    cells = [_cell(v) for v in column]
    return cells, any(isinstance(v, (list, dict)) for v in cells)


def _sidecar_parts(m: Measurement) -> tuple[dict[str, Any], list[list[Any]], bool]:
    """The sidecar of `m` without its sample rows, the values of the sample
    table's columns (JSON-ready, a list per column), and whether a value is
    a list or a mapping."""
    # (By position: a label such as NaN, from a damaged file, matches no label.)
    samples = m.samples.loc[:, [isinstance(c, str) for c in m.samples.columns]]
    table = samples.reset_index().rename(columns={"time": "Time"})
    table.insert(1, "Time (UTC)", pd.DatetimeIndex(m._utc.view("datetime64[ns]")).tz_localize("UTC"))
    index = m.samples.index
    document = {
        "kind": m.kind,
        "version": m.version,
        "files": list(m.files),
        "time_zone": {
            # The zone the recorded wall-clock times were read in, and the
            # zone the "Time" values (and the CSV's) are the wall clock of.
            "recording": m.time_zone,
            "recording_given": m.time_zone_given,
            "times": str(index.tz) if index.tz is not None else m.time_zone,
        },
        "header": {k: _cell(v) for k, v in m.header.items()},
        "columns": list(long_form_columns(m)),
        "samples": {"columns": list(table.columns), "rows": []},
    }
    values = [_sample_values(table.iloc[:, k]) for k in range(table.shape[1])]
    return document, [cells for cells, _ in values], any(nested for _, nested in values)


def sidecar(m: Measurement) -> dict[str, Any]:
    """The header values and the per-sample values, as JSON-ready data.

    Parameters
    ----------
    m : Measurement

    Returns
    -------
    dict
        "kind", "version", "files", "time_zone", "header", "columns" (those
        of the CSV) and "samples" ({"columns": [...], "rows": [[...], ...]});
        NaN, infinities and NaT as None, times as ISO 8601 texts.
    """
    document, values, _ = _sidecar_parts(m)
    document["samples"]["rows"] = [list(row) for row in zip(*values)]
    return document


# The options of the sidecar's JSON; its layout is that of indent=1.
_JSON_OPTIONS: dict[str, Any] = {"ensure_ascii": False, "allow_nan": False}
# A sample row's values as indent=1 lays them out at their depth (but for
# the brackets' lines), by the encoder written in C (the one written in
# Python, which indent takes, is several times slower).
_ROW_ENCODER = json.JSONEncoder(**_JSON_OPTIONS, separators=(",\n    ", ": "))


def _sidecar_text(m: Measurement) -> str:
    """The sidecar of `m` as json.dump(sidecar(m), indent=1) writes it."""
    document, values, nested = _sidecar_parts(m)
    if nested:
        # Values of several numbers (or fields) take lines of their own.
        document["samples"]["rows"] = [list(row) for row in zip(*values)]
        return json.dumps(document, indent=1, **_JSON_OPTIONS)
    text = json.dumps(document, indent=1, **_JSON_OPTIONS)
    end = "[]\n }\n}"  # the empty list of rows, last in the document
    if not values or not values[0]:
        return text
    assert text.endswith(end)
    encode = _ROW_ENCODER.encode
    rows = ",\n   ".join("[\n    " + encode(row)[1:-1] + "\n   ]" for row in zip(*values))
    return text[:-len(end)] + "[\n   " + rows + "\n  ]\n }\n}"


def long_form_columns(m: Measurement) -> tuple[str, ...]:
    """The column labels of the tidy CSV of `m`.

    Parameters
    ----------
    m : Measurement

    Returns
    -------
    tuple of str
    """
    return tuple("Time" if label == "time" else label for label in _labels(m))


def _written_columns(frame: pd.DataFrame,
                     replaced: Mapping[Any, pd.Series] | None = None) -> list[tuple[str, np.ndarray]] | None:
    """The columns of `frame` (those named in `replaced` replaced by its
    values) as the C++ writer takes them: ("int", int64), ("real", float64)
    or ("time", int64 nanoseconds of wall-clock times); None when a column
    is of another type (pandas then writes the CSV). Int columns of 32 bits
    are taken as they are, without a copy."""
    columns = []
    for k in range(frame.shape[1]):
        column = (replaced or {}).get(frame.columns[k])
        if column is None:
            column = frame.iloc[:, k]
        dtype = column.dtype
        if dtype in (np.int32, np.uint32, np.int64):
            columns.append(("int", column.to_numpy()))
        elif isinstance(dtype, np.dtype) and dtype.kind in "iu" and dtype != np.uint64:
            columns.append(("int", column.to_numpy().astype(np.int64)))
        elif dtype == np.float64:
            columns.append(("real", column.to_numpy()))
        elif isinstance(dtype, np.dtype) and dtype.kind == "M":
            columns.append(("time", column.to_numpy().astype("datetime64[ns]", copy=False).view(np.int64)))
        else:
            return None
    return columns


def _heading(labels: Iterable[object]) -> bytes:
    """The first line of the CSV: the column labels as the csv module quotes
    them."""
    line = io.StringIO()
    csv.writer(line, lineterminator="\r\n").writerow([str(label) for label in labels])
    return line.getvalue().encode("utf-8")


def _long_frame(m: Measurement) -> tuple[pd.DataFrame, dict[str, pd.Series]]:
    """The data frame the long form's columns come from, without copies: for
    SMPS counts() (its times as they are; long_form's values otherwise),
    else long_form()."""
    if m.kind in ("S80", "S82"):
        frame = m.counts()
        return frame, {"time": _wall_clock(frame["time"])}
    return long_form(m), {}


def write(m: Measurement, csv_path: str | os.PathLike[str], json_path: str | os.PathLike[str]) -> None:
    """Writes the long-form CSV of `m` and its JSON sidecar.

    Parameters
    ----------
    m : Measurement
    csv_path : str or os.PathLike
        The CSV file written.
    json_path : str or os.PathLike
        The sidecar written: sidecar(m) as JSON (UTF-8, indent 1).

    Raises
    ------
    OSError
        When a file cannot be written.
    """
    if m.kind in ("S80", "S82"):
        # The rows of counts() straight from the chain's arrays, without the
        # long-form frame in between.
        _core.write_smps_tidy_csv(os.fsencode(csv_path), _heading(long_form_columns(m)), m._smps("counts()"),
                                  _wall_clock(m.samples.index).asi8)
    else:
        _write_long_form(m, csv_path)
    _write_sidecar(m, json_path)


def _write_long_form(m: Measurement, csv_path: str | os.PathLike[str]) -> None:
    """Writes the long-form CSV of `m` from the columns of its long form."""
    frame, replaced = _long_frame(m)
    columns = _written_columns(frame, replaced)
    if columns is not None:
        _core.write_tidy_csv(os.fsencode(csv_path), _heading(long_form_columns(m)), columns)
    else:
        frame = long_form(m)
        # Python's repr of a float is its shortest round-trip form; pandas
        # writes floats that way when no float format is given.
        frame.to_csv(
            csv_path, index=False, lineterminator="\r\n", date_format=_TIME_FORMAT, na_rep="", encoding="utf-8"
        )


def _write_sidecar(m: Measurement, json_path: str | os.PathLike[str]) -> None:
    with open(json_path, "w", encoding="utf-8") as f:
        f.write(_sidecar_text(m))
        f.write("\n")
