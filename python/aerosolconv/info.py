"""What a data file holds, in brief: its kind and format version, the
instrument settings of its header, the chain's files, how many samples
(records) and when they start and end, and the readers' warnings."""

from __future__ import annotations

import types
import warnings
from typing import Any

import numpy as np
import pandas as pd

from . import _core, measurement, zones
from .errors import DataFileWarning
from .datafiles import PathLike
from .measurement import Measurement
from .measurement import open as open_measurement


def _plain(value: Any) -> Any:
    if hasattr(value, "item"):
        value = value.item()
    if isinstance(value, float) and value != value:
        return None
    return value


def _offsets(m: types.SimpleNamespace | Measurement) -> list[dict[str, Any]]:
    """The recording PC's UTC offsets that the records tell, with the number
    of samples telling each, in the order they first come."""
    told = m.recorded_utc_offsets.dropna().dt.total_seconds().astype(int)
    return [{"offset": zones.offset_text(o), "samples": int(n)} for o, n in told.value_counts(sort=False).items()]


def _smps_brief(path: PathLike, tz: str | None) -> types.SimpleNamespace | None:
    """What describe() tells of an SMPS chain, from its headers and its
    samples' times alone (no values, no data frames): the same facts and
    warnings as `aerosolconv.open` gives; None for other kinds."""
    text, raw = measurement._checked_path(path)
    kind = measurement._kind_of(text, None)
    if kind not in ("S80", "S82"):
        return None
    result = {"S80": _core.read_s80, "S82": _core.read_s82}[kind](raw, times_only=True)
    measurement._raise_if_not_opened(text, result)
    measurement._raise_if_read_failed(result)
    measurement._warn(result["messages"], stacklevel=3, problems=measurement._problems(result))
    index, _ = measurement._time_index(result, kind, tz, None)
    readable = result["readable"]
    zone = zones.zone_of(tz)[1] if tz is not None else zones.process_zone_name()
    if tz is not None:
        for told in measurement._zone_disagreements(result, kind, zones.zone_of(tz)[0], zone):
            warnings.warn(told, DataFileWarning, stacklevel=3)
    measurement._warn_unreadable(int((~readable).sum()), kind, stacklevel=3)
    offsets, known = zones.recorded_offsets(result["time_recorded"], result["time_start"])
    return types.SimpleNamespace(
        path=text, kind=kind, version=int(result["version"]), files=list(result["files"]),
        header={measurement._TRUE_UNITS.get(k, k): v for k, v in result["header"].items()},
        times=index.where(readable), readable=readable, time_zone=zone, time_zone_given=tz is not None,
        recorded_utc_offsets=pd.Series(np.where(known, offsets * 10**9, zones.NAT).view("timedelta64[ns]")))


def describe(path: PathLike, tz: str | None = None) -> dict[str, Any]:
    """The facts of the measurement `path` belongs to, as JSON-ready data.
    SMPS chains are read without their values.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        Any file of the chain.
    tz : str, optional
        The recording PC's zone, as `aerosolconv.open` takes it.

    Returns
    -------
    dict
        "path", "kind", "version", "files", "settings", "samples",
        "unreadable", "first" and "last" (ISO 8601 texts, or None),
        "time_zone", "time_zone_given", "recorded_utc_offsets" and
        "warnings" (the readers' warnings, as texts).

    Raises
    ------
    FileNotFoundError, PermissionError, IsADirectoryError, DataFileError
        As `aerosolconv.open` raises them.
    """
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", DataFileWarning)
        m: Any = _smps_brief(path, tz)  # the brief, or a Measurement given the same names
        if m is None:
            m = open_measurement(path, tz=tz)
            m.times, m.readable = m.samples.index, m.samples["Readable"].to_numpy()
    times = m.times.dropna()
    readable = m.readable
    return {
        "path": m.path,
        "kind": m.kind,
        "version": m.version,
        "files": list(m.files),
        "settings": {k: _plain(v) for k, v in m.header.items()},
        "samples": len(readable),
        "unreadable": int((~readable).sum()),
        "first": times.min().isoformat() if len(times) else None,
        "last": times.max().isoformat() if len(times) else None,
        "time_zone": m.time_zone,
        "time_zone_given": m.time_zone_given,
        "recorded_utc_offsets": _offsets(m),
        "warnings": [str(w.message) for w in caught if issubclass(w.category, DataFileWarning)],
    }


_KIND_NAMES = {
    "O30": "optical particle sizer (.O30)",
    "S80": "scanning mobility particle sizer (.S80)",
    "S82": "scanning mobility particle sizer (.S82)",
    "N10": "scanning mobility sizer (.N10)",
}


def text(facts: dict[str, Any]) -> str:
    """The facts as lines for people."""
    what = "samples" if facts["kind"] in ("S80", "S82") else "records"
    lines = [
        f"{facts['path']}",
        f"  format:    {_KIND_NAMES[facts['kind']]}, version {facts['version']}",
        f"  files:     {len(facts['files'])}",
    ]
    lines += [f"             {f}" for f in facts["files"]]
    count = f"{facts['samples']}"
    if facts["unreadable"]:
        count += f" ({facts['unreadable']} could not be read)"
    lines.append(f"  {what + ':':<10} {count}")
    if facts["first"]:
        lines.append(f"  first:     {pd.Timestamp(facts['first']).strftime('%Y-%m-%d %H:%M:%S')}")
        lines.append(f"  last:      {pd.Timestamp(facts['last']).strftime('%Y-%m-%d %H:%M:%S')}")
    source = "given" if facts["time_zone_given"] else "this computer's; --tz names the recording PC's"
    lines.append(f"  zone:      {facts['time_zone']} ({source})")
    if facts["recorded_utc_offsets"]:
        told = ", ".join(f"UTC{o['offset']} in {o['samples']}" for o in facts["recorded_utc_offsets"])
        lines.append(f"  PC clock:  {told} {what} (their date and time fields minus their start times)")
    lines.append("  settings:")
    width = max((len(k) for k in facts["settings"]), default=0)
    lines += [f"    {k:<{width}}  {'' if v is None else v}" for k, v in facts["settings"].items()]
    for w in facts["warnings"]:
        lines.append(f"  warning:   {w}")
    return "\n".join(lines)
