"""The recording PC's time zone: reading the local wall-clock times of the
data files in a zone named by the caller, without touching the process's
zone (TZ), so that files of different zones can be read on different
threads at once.

A wall-clock time that a change of the clock makes occur twice (the hour
after summer time ends) or not at all (the hour skipped when it begins) is
read as Python's datetime reads it with fold=0 (PEP 495): a time that occurs
twice is the earlier instant (still summer time), a skipped time is read with
the offset before the change (02:30 of a skipped 02:00-03:00 hour is the
instant of 03:30 summer time), as the C library's calendar of the
converters reads it. Where the record also holds its start as an instant
(version-266 and 268 SMPS records), a time that occurs twice is the one of
the two that the start names."""

from __future__ import annotations

import datetime
import os
import zoneinfo
from typing import cast

import numpy as np
import numpy.typing as npt

NAT = np.iinfo(np.int64).min
_SECOND = 10**9
_HOUR = 3600 * _SECOND
_EPOCH = datetime.datetime(1970, 1, 1)
# A difference between the calendar fields and the start time beyond the
# offsets of the world's zones is no offset: fields that do not belong to
# their start time.
_MOST_OFFSET = 18 * 3600


def zone_of(tz: str | zoneinfo.ZoneInfo) -> tuple[zoneinfo.ZoneInfo, str]:
    """The zone `tz` names (an IANA name such as "Europe/Berlin" or "UTC",
    or a zoneinfo.ZoneInfo) and its name; ValueError for an unknown name."""
    if isinstance(tz, zoneinfo.ZoneInfo):
        return tz, tz.key
    if not isinstance(tz, str):
        raise TypeError(f"a time zone must be a name such as 'Europe/Berlin', not {type(tz).__name__}")
    try:
        return zoneinfo.ZoneInfo(tz), tz
    except (zoneinfo.ZoneInfoNotFoundError, ValueError):
        raise ValueError(f"unknown time zone {tz!r}; an IANA name such as 'Europe/Berlin' or 'UTC'") from None


def process_zone_name() -> str:
    """The name of the zone the converters read times in: TZ when it is set,
    else the system's zone (the name /etc/localtime links to)."""
    tz = os.environ.get("TZ")
    if tz is not None:
        tz = tz[1:] if tz.startswith(":") else tz
        return tz or "UTC"
    try:
        target = os.path.realpath("/etc/localtime")
        if "/zoneinfo/" in target:
            return target.split("/zoneinfo/", 1)[1]
    except OSError:
        pass
    return "localtime"


def _offset(naive: datetime.datetime, zone: datetime.tzinfo, fold: int) -> int:
    return int(cast(datetime.timedelta, naive.replace(tzinfo=zone, fold=fold).utcoffset()).total_seconds())


def _naive(ns: int | np.integer) -> datetime.datetime:
    return _EPOCH + datetime.timedelta(microseconds=int(ns) // 1000)


def local_to_utc(naive_ns: npt.ArrayLike, zone: datetime.tzinfo, start_ns: np.ndarray | None = None) -> np.ndarray:
    """The instants (int64 ns, NAT where `naive_ns` is NAT) of wall-clock
    times `naive_ns` (int64 ns of time-zone-less datetime64) in `zone`.
    `start_ns`: instants that decide between the two readings of a time that
    occurs twice (NAT where none). Each local hour is converted once; only
    an hour that holds a change of the clock is converted time by time."""
    naive_ns = np.asarray(naive_ns, dtype=np.int64)
    out = np.full(len(naive_ns), NAT, dtype=np.int64)
    # Times within a day of the span of datetime64[ns] have no instant in it.
    margin = 24 * _HOUR
    rows = np.flatnonzero((naive_ns > NAT + margin) & (naive_ns < np.iinfo(np.int64).max - margin))
    if not len(rows):
        return out
    values = naive_ns[rows]
    hours, inverse = np.unique(values // _HOUR, return_inverse=True)
    offsets = np.zeros(len(hours), dtype=np.int64)
    broken = np.zeros(len(hours), dtype=bool)
    for k, hour in enumerate(hours):
        first = _EPOCH + datetime.timedelta(hours=int(hour))
        last = first + datetime.timedelta(seconds=3599)
        seen = {_offset(t, zone, fold) for t in (first, last) for fold in (0, 1)}
        if len(seen) == 1:
            offsets[k] = seen.pop()
        else:
            broken[k] = True
    out[rows] = values - offsets[inverse] * _SECOND
    for i in rows[broken[inverse]]:
        naive = _naive(naive_ns[i])
        fold0, fold1 = (naive_ns[i] - _offset(naive, zone, fold) * _SECOND for fold in (0, 1))
        out[i] = fold1 if start_ns is not None and start_ns[i] == fold1 != fold0 else fold0
    return out


def offsets_at(utc_ns: npt.ArrayLike, zone: datetime.tzinfo) -> np.ndarray:
    """The UTC offset (s, int64) of `zone` at the instants `utc_ns`; 0 where
    NAT."""
    utc_ns = np.asarray(utc_ns, dtype=np.int64)
    out = np.zeros(len(utc_ns), dtype=np.int64)
    rows = np.flatnonzero(utc_ns != NAT)
    if not len(rows):
        return out
    seconds = utc_ns[rows] // _SECOND
    hours, inverse = np.unique(seconds // 3600, return_inverse=True)

    def at(second: int | np.integer) -> int:
        offset = datetime.datetime.fromtimestamp(int(second), zone).utcoffset()
        return int(cast(datetime.timedelta, offset).total_seconds())

    offsets = np.zeros(len(hours), dtype=np.int64)
    broken = np.zeros(len(hours), dtype=bool)
    for k, hour in enumerate(hours):
        a, b = at(hour * 3600), at(hour * 3600 + 3599)
        offsets[k] = a
        broken[k] = a != b
    out[rows] = offsets[inverse]
    for j in np.flatnonzero(broken[inverse]):
        out[rows[j]] = at(seconds[j])
    return out


def recorded_offsets(recorded_ns: npt.ArrayLike, start_ns: npt.ArrayLike) -> tuple[np.ndarray, np.ndarray]:
    """The recording PC's UTC offsets (s) that records holding both their
    calendar fields and their start as an instant tell, and where they tell
    one (a difference beyond any zone's offset tells none)."""
    recorded_ns = np.asarray(recorded_ns, dtype=np.int64)
    start_ns = np.asarray(start_ns, dtype=np.int64)
    known = (recorded_ns != NAT) & (start_ns != NAT)
    offsets = np.zeros(len(recorded_ns), dtype=np.int64)
    offsets[known] = (recorded_ns[known] - start_ns[known]) // _SECOND
    known &= np.abs(offsets) <= _MOST_OFFSET
    return offsets, known


def offset_text(seconds: int | np.integer) -> str:
    """'+01:00', '-03:30', '+05:45'."""
    sign = "-" if seconds < 0 else "+"
    minutes = abs(int(seconds)) // 60
    return f"{sign}{minutes // 60:02d}:{minutes % 60:02d}"
