"""Quick-look plots of measurements, drawn with matplotlib's Agg backend (no
display needed): a map of the size distribution over time and particle
diameter, one panel per chain; for .O30 and .N10 chains a second panel with
the total over time.

    from aerosolconv import plot
    fig = plot.figure(m)                 # matplotlib Figure, dN/dlogDp map
    plot.plot(m, "look.png")             # the same, written as PNG, PDF or SVG
    for day in plot.days(m):             # the calendar days of the samples
        plot.plot(m, f"look_{day}.png", day=day)

The map is drawn with one mesh (a matplotlib QuadMesh) per number of size
bins on the bins' bounds; where every sample shares the same bins the mesh
is drawn as an image, a colour looked up per pixel (the same pixels its
cells' polygons give, in a fraction of the time). Log diameter axis, log
colour scale with limits from robust percentiles of the positive values;
zero and missing values are masked and show the axes' neutral colour, as do
times without samples. The time axis
shows dates and times in the recording zone (`m.time_zone`)."""

from __future__ import annotations

import datetime
import functools
import os
from collections.abc import Iterable, Mapping, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np

from . import _core

if TYPE_CHECKING:
    import numpy.typing as npt
    from matplotlib.axes import Axes
    from matplotlib.backend_bases import RendererBase
    from matplotlib.collections import QuadMesh
    from matplotlib.colors import Colormap, Normalize
    from matplotlib.figure import Figure

    from .measurement import Measurement

    #: A set of samples on bins of one number: their positions, each one's
    #: bounds of its bins (samples x bins + 1) and their values (samples x
    #: bins).
    Bins = tuple[np.ndarray, np.ndarray, np.ndarray]
    #: A mesh as pcolormesh takes it: x and y bounds, masked values.
    Mesh = tuple[np.ndarray, np.ndarray, np.ma.MaskedArray]
    #: The instants (ns) that begin and end a calendar day.
    Window = Sequence[int]

DPI = 100

#: The file formats of plots, named by the file's extension (any letter case).
FORMATS = ("png", "pdf", "svg")

#: What the map shows: "dndlogdp", the size distribution dN/dlogDp (SMPS:
#: the inversion of the scans; .O30 and .N10: the channel values over the
#: channels' widths in log10 diameter), or "counts", the raw counts of an
#: SMPS scan's time bins (one sweep of each scan).
QUANTITIES = ("dndlogdp", "counts")

#: The colour of "no value": zero and missing values, times without samples.
NEUTRAL = "#999999"

#: The robust limits of the colour scale: these percentiles of the positive
#: values on the map.
PERCENTILES = (1.0, 99.0)

_SECOND = 10**9
_NAT = np.iinfo(np.int64).min


def format_of(path: str | os.PathLike[str]) -> str:
    """The plot format the extension of `path` names.

    Parameters
    ----------
    path : str or os.PathLike
        A plot file's name.

    Returns
    -------
    str
        "png", "pdf" or "svg" (the extension in lower case).

    Raises
    ------
    ValueError
        When the extension names none of FORMATS, or there is none.
    """
    ext = os.path.splitext(os.fspath(path))[1]
    if ext[1:].lower() not in FORMATS:
        what = f"the extension {ext} names no plot format" if ext else "no extension names the plot format"
        raise ValueError(f"{what}; use .png, .pdf or .svg")
    return ext[1:].lower()


# ---- Time: instants, the recording zone, calendar days ----


class Timeline:
    """The samples' instants (int64 ns, NaT where a record could not be
    read) with the zone their ticks and days are shown in.

    Parameters
    ----------
    m : Measurement
        The measurement whose samples it times, in its recording zone.

    Attributes
    ----------
    zone_name : str
        The recording zone's name, as the time axis names it.
    zone : datetime.tzinfo
        The zone (UTC where the recording zone has no IANA name: the wall
        clock then stands for the instants).
    instants : numpy.ndarray
        int64 ns since 1970-01-01 UTC, one per sample; NaT (-2**63) where
        none.
    known : numpy.ndarray
        bool, the samples that have an instant.
    """

    zone_name: str
    zone: datetime.tzinfo
    instants: np.ndarray
    known: np.ndarray

    def __init__(self, m: Measurement) -> None:
        from . import zones

        self.zone_name = m.time_zone
        try:
            self.zone = zones.zone_of(m.time_zone)[0]
            self.instants = np.asarray(m._utc, dtype=np.int64)
        except (ValueError, TypeError, OSError):
            # A zone that has no IANA name (a POSIX TZ rule): the local wall
            # clock stands for the instants, shown as UTC shows them.
            self.zone = datetime.timezone.utc
            index = m.samples.index
            local = index.tz_localize(None) if index.tz is not None else index
            self.instants = np.where(m.samples["Readable"].to_numpy(), local.asi8, _NAT)
        self.known = self.instants != _NAT

    def offsets(self, instants: np.ndarray) -> np.ndarray:
        """The zone's UTC offsets (ns) at `instants`."""
        from . import zones

        if self.zone is datetime.timezone.utc:
            return np.zeros(len(instants), dtype=np.int64)
        return zones.offsets_at(instants, self.zone) * _SECOND

    def days(self) -> np.ndarray:
        """The local calendar day (days since 1970-01-01) of every sample with
        a time; -2**63 where none."""
        day = np.full(len(self.instants), _NAT, dtype=np.int64)
        known = self.instants[self.known]
        day[self.known] = (known + self.offsets(known)) // (86400 * _SECOND)
        return day

    def day_span(self, day: datetime.date) -> list[int]:
        """The instants (ns) of the local midnights that begin and end `day`
        (a datetime.date): 23 or 25 hours apart on days the clock changes."""
        ends = []
        for d in (day, day + datetime.timedelta(days=1)):
            midnight = datetime.datetime(d.year, d.month, d.day, tzinfo=self.zone)
            ends.append(int(midnight.timestamp()) * _SECOND)
        return ends


_EPOCH_DAY = datetime.date(1970, 1, 1)


def days(m: Measurement) -> list[datetime.date]:
    """The calendar days on which samples of `m` start.

    Parameters
    ----------
    m : Measurement

    Returns
    -------
    list of datetime.date
        The days in the recording zone (`m.time_zone`), in order, each
        once; samples without a time count on none.
    """
    day = Timeline(m).days()
    return [_EPOCH_DAY + datetime.timedelta(days=int(d)) for d in np.unique(day[day != _NAT])]


def _spans(start: np.ndarray, duration: np.ndarray | None) -> np.ndarray:
    """Where each sample is drawn on the time axis, from its start (sorted
    int64 ns): until the end of its own duration (ns; where not known, the
    median step between samples), or until the next sample starts if that
    comes earlier or within half a duration after (the dead time between
    scans leaves no stripe). Longer gaps stay empty."""
    n = len(start)
    if n == 0:
        return start.copy()
    steps = np.diff(start)
    typical = int(np.median(steps[steps > 0])) if (steps > 0).any() else 60 * _SECOND
    duration = np.where(duration > 0, duration, typical) if duration is not None else np.full(n, typical)
    end = start + duration
    following = np.append(start[1:], np.iinfo(np.int64).max)
    close = following <= end + duration // 2
    return np.where(close, following, end)


# ---- What a panel shows ----


class Panel:
    """One chain's map: its sample times and the values over their size
    bins; for .O30 and .N10 also the totals.

    Attributes
    ----------
    title : str
        The panel's title.
    label : str
        The colour bar's label.
    size_label : str
        The diameter axis' label.
    start, end : numpy.ndarray
        int64 ns, each sample's span, in time order.
    groups : list of (numpy.ndarray, numpy.ndarray, numpy.ndarray)
        One per number of bins, (rows, edges, values): the positions in
        start of the samples with that many bins (in time order), each
        sample's bounds of its bins (samples x bins + 1, ascending), and
        their values (samples x bins, NaN where missing).
    total : numpy.ndarray or None
        The total of each sample (in the order of start); None for SMPS.
    total_label : str or None
        The label of the totals' axis; None for SMPS.
    """

    def __init__(self, title: str, label: str, size_label: str, start: np.ndarray, end: np.ndarray,
                 groups: list[Bins], total: np.ndarray | None = None, total_label: str | None = None) -> None:
        self.title, self.label, self.size_label = title, label, size_label
        self.start, self.end, self.groups = start, end, groups
        self.total, self.total_label = total, total_label


def _ascending_bounds(edges: npt.ArrayLike) -> np.ndarray | None:
    """`edges` as ascending, positive, finite bounds, or None when they
    are not (a damaged header or record: no log axis can place them)."""
    edges = np.asarray(edges, dtype=float)
    if len(edges) >= 2 and edges[0] > edges[-1]:
        edges = edges[::-1]
    if len(edges) < 2 or not (np.isfinite(edges).all() and (edges > 0).all() and (np.diff(edges) > 0).all()):
        return None
    return edges


def _log_edges(diameters: npt.ArrayLike) -> np.ndarray:
    """Bounds of bins around ascending `diameters`: the geometric means of
    neighbours, the outer bins as wide outwards as inwards."""
    bounds = _core.log_bin_bounds(np.asarray(diameters, dtype=float), lone=(0.95, 1.05))
    return np.append(bounds[:, 0], bounds[-1:, 1])


def _first_sweep(d: np.ndarray) -> np.ndarray:
    """Positions of the first sweep of a scan's bin diameters `d`: the first
    run of finite, positive diameters that move one way (the retrace runs
    back over them), in ascending order of diameter."""
    usable = np.isfinite(d) & (d > 0)
    if not usable.any():
        return np.empty(0, dtype=np.int64)
    begin = int(np.argmax(usable))
    stop = begin + 1
    if stop < len(d) and usable[stop]:
        step = np.diff(d[begin:])
        direction = np.sign(step[0])
        if direction != 0:
            bad = (np.sign(step) != direction) | ~usable[begin + 1:]
            stop = begin + 1 + (int(np.argmax(bad)) if bad.any() else len(step))
    positions = np.arange(begin, stop)
    return positions if stop - begin < 2 or d[begin] < d[stop - 1] else positions[::-1]


def _by_width(sets: Iterable[Bins]) -> list[Bins]:
    """The bin sets (rows, bounds, values) with usable bounds, joined by
    their number of bins: each sample keeps its own bounds."""
    widths: dict[int, list[Bins]] = {}
    for rows, edges, values in sets:
        if _ascending_bounds(edges) is not None:
            widths.setdefault(len(edges), []).append((rows, edges, values))
    groups = []
    for same in widths.values():
        if len(same) == 1:
            rows, edges, values = same[0]
            groups.append((rows, np.broadcast_to(edges, (len(rows), len(edges))), values))
            continue
        rows = np.concatenate([r for r, _, _ in same])
        edges = np.concatenate([np.broadcast_to(e, (len(r), len(e))) for r, e, _ in same])
        values = np.concatenate([v for _, _, v in same])
        order = np.argsort(rows, kind="stable")
        groups.append((rows[order], edges[order], values[order]))
    return groups


def _title(m: Measurement) -> str:
    first = m.files[0] if m.files else m.path
    what = "samples" if m.kind in ("S80", "S82") else "records"
    return f"{os.path.basename(first)} ({m.kind}, {len(m.samples)} {what})"


def _order(timeline: Timeline, durations: np.ndarray | None) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """The readable samples in time order, and their spans."""
    rows = np.flatnonzero(timeline.known)
    rows = rows[np.argsort(timeline.instants[rows], kind="stable")]
    start = timeline.instants[rows]
    return rows, start, _spans(start, None if durations is None else durations[rows])


def _sample_values(flat: np.ndarray, offsets: np.ndarray, lengths: np.ndarray, samples: np.ndarray,
                   width: int) -> np.ndarray:
    """The values of `samples` (samples x width, NaN beyond a sample's
    own bins) from the inversion's `flat` values, which begin at `offsets`
    and run for `lengths`. Samples with all their bins whose values lie
    every `width` apart (the usual chain) are rows of one read-only view
    (taken in the samples' order when that differs), without an index of
    every value."""
    at = offsets[samples]
    if (lengths[samples] == width).all():
        step, off = np.divmod(at - at.min(), width)
        if not off.any():
            table = flat[at.min():at.min() + width * (int(step.max()) + 1)].reshape(-1, width)
            if len(step) == len(table) and (step == np.arange(len(step))).all():
                table = table.view()
                table.flags.writeable = False
                return table
            return table[step]
    within = np.arange(width)[None, :]
    inside = within < lengths[samples][:, None]
    return np.where(inside, flat[np.where(inside, at[:, None] + within, 0)], np.nan)


def _smps_panel(m: Measurement, timeline: Timeline, quantity: str, inversion: dict[str, Any]) -> Panel:
    samples = m.samples
    scan = (samples["Scan Up Time(s)"].to_numpy(dtype=float, na_value=np.nan)
            + samples["Retrace Time(s)"].to_numpy(dtype=float, na_value=np.nan))
    scans = samples["Scans Per Sample"].to_numpy(dtype=float, na_value=np.nan)
    seconds = scan * np.where(scans >= 1, scans, 1)
    durations = np.where(np.isfinite(seconds) & (seconds < 86400), seconds * _SECOND, 0).astype(np.int64)
    rows, start, end = _order(timeline, durations)
    position = np.full(len(samples), -1)
    position[rows] = np.arange(len(rows))
    groups = []
    if quantity == "counts":
        r = m._result
        _core.smps_diameters(r)  # computed on first use
        offsets, sets, of_sample = r["count_offsets"], r["diameter_sets"], r["diameter_set_of_sample"]
        lengths = np.diff(offsets)
        for s in range(len(r["diameter_offsets"]) - 1):
            d = sets[r["diameter_offsets"][s]:r["diameter_offsets"][s + 1]]
            sweep = _first_sweep(d)
            mine = rows[of_sample[rows] == s]
            if len(sweep) == 0 or len(mine) == 0:
                continue
            at = offsets[mine][:, None] + sweep[None, :]
            inside = sweep[None, :] < lengths[mine][:, None]
            values = np.where(inside, r["counts"][np.where(inside, at, 0)], np.nan)
            groups.append((position[mine], _log_edges(d[sweep]), values))
        label = "raw counts per time bin"
    else:
        d = m._size_distributions("a size distribution plot", 6, None, stacklevel=4, **inversion)
        offsets = d["value_offsets"]
        lengths = np.diff(offsets)
        of_sample = d["bin_set_of_sample"]
        for s in range(len(d["bin_offsets"]) - 1):
            bins = slice(d["bin_offsets"][s], d["bin_offsets"][s + 1])
            mine = rows[(of_sample[rows] == s) & d["has_value"][rows]]
            lower, upper = d["bin_lower"][bins], d["bin_upper"][bins]
            if len(mine) == 0 or len(lower) == 0:
                continue
            values = _sample_values(d["values"], offsets, lengths, mine, len(lower))
            edges = np.append(lower, upper[-1])
            if edges[0] > edges[-1]:
                edges, values = edges[::-1], values[:, ::-1]
            groups.append((position[mine], edges, values))
        label = "dN/dlogDp (cm$^{-3}$)"
    return Panel(_title(m), label, "diameter (nm)", start, end, _by_width(groups))


def _channel_panel(m: Measurement, timeline: Timeline, quantity: str) -> Panel:
    if quantity == "counts":
        raise ValueError(f"raw counts are for SMPS files (.S80, .S82); .{m.kind} files record a value per size "
                         "channel: plot its dN/dlogDp")
    values = m.distribution().to_numpy(dtype=float)
    if m.kind == "O30":
        channels = values.shape[1]
        edges = np.asarray(m.cut_points, dtype=float)[:channels + 1]
        interval = m.header.get("Sample Interval (s)")
        durations = np.full(len(values), int(interval) * _SECOND if isinstance(interval, int) and interval > 0 else 0)
        size_label, label = "optical diameter (µm)", "dN/dlogDp (counts per sample)"
        total_label = "total counts\nper sample"
    else:
        edges = _log_edges(np.asarray(m.channel_diameters, dtype=float))
        durations = None
        size_label, label = "diameter (nm)", "dN/dlogDp (cm$^{-3}$)"
        total_label = "N (cm$^{-3}$)"
    rows, start, end = _order(timeline, durations)
    values = values[rows]
    known = np.isfinite(values)
    total = np.where(known.any(axis=1), np.where(known, values, 0.0).sum(axis=1), np.nan)
    bounds = _ascending_bounds(edges) if len(edges) == values.shape[1] + 1 else None
    groups = []
    if bounds is not None:
        if edges[0] > edges[-1]:
            values = values[:, ::-1]
        groups.append((np.arange(len(rows)), bounds, values / np.diff(np.log10(bounds))[None, :]))
    return Panel(_title(m), label, size_label, start, end, _by_width(groups), total, total_label)


def panel(m: Measurement, quantity: str = "dndlogdp", inversion: Mapping[str, Any] | None = None,
          timeline: Timeline | None = None) -> Panel:
    """The Panel of measurement `m`: what its map (and its totals) show.

    Parameters
    ----------
    m : Measurement
    quantity : {"dndlogdp", "counts"}
        What the map shows (see QUANTITIES).
    inversion : mapping, optional
        The keywords of m.size_distribution() for an SMPS chain's
        dN/dlogDp.
    timeline : Timeline, optional
        The samples' instants; by default Timeline(m).

    Returns
    -------
    Panel

    Raises
    ------
    ValueError
        For a quantity not in QUANTITIES, or "counts" of an .O30 or .N10
        chain; m.size_distribution() raises for its options as it does.
    """
    if quantity not in QUANTITIES:
        raise ValueError(f"quantity must be one of {', '.join(QUANTITIES)}, not {quantity!r}")
    timeline = timeline or Timeline(m)
    if m.kind in ("S80", "S82"):
        return _smps_panel(m, timeline, quantity, dict(inversion or {}))
    return _channel_panel(m, timeline, quantity)


# ---- Drawing ----


def new_figure(width: int = 1200, height: int = 700) -> Figure:
    """An empty Figure for draw(), on matplotlib's Agg backend.

    Parameters
    ----------
    width, height : int
        Its size in pixels (at 100 dots per inch).

    Returns
    -------
    matplotlib.figure.Figure
    """
    import matplotlib

    matplotlib.use("Agg", force=True)
    from matplotlib.figure import Figure

    return Figure(figsize=(width / DPI, height / DPI), dpi=DPI, layout="constrained")


def _to_days(ns: np.ndarray | int) -> np.ndarray | float:
    """matplotlib's date numbers (days since 1970-01-01) of instants (ns)."""
    return ns / (86400.0 * _SECOND)


def _limits(meshes: Sequence[Mesh]) -> tuple[float, float, str] | None:
    """Robust limits of the colour scale from the positive values of the
    meshes' masked arrays, and which ends the colour bar extends; None when
    there is no positive value."""
    parts = [c.compressed() for _, _, c in meshes]
    positive = np.concatenate(parts) if parts else np.empty(0)
    if len(positive) == 0:
        return None
    low, high = np.percentile(positive, PERCENTILES)
    if not high > low:
        low, high = low / 10 ** 0.5, high * 10 ** 0.5
    extend = {(False, False): "neither", (True, False): "min", (False, True): "max", (True, True): "both"}
    return low, high, extend[(bool(positive.min() < low), bool(positive.max() > high))]


def _runs(starts: np.ndarray, length: int) -> int | None:
    """k when `starts` begin runs of k along an axis of `length` (the last
    run may be shorter), else None."""
    k = int(starts[1] - starts[0]) if len(starts) > 1 else length
    if len(starts) and starts[0] == 0 and k > 0 and length - starts[-1] <= k and (np.diff(starts) == k).all():
        return k
    return None


def _sums(values: np.ndarray, weights: np.ndarray | None, starts: np.ndarray, axis: int) -> np.ndarray:
    """Sums of `values` (samples x bins; times `weights`, which have the
    length of `axis` and broadcast against them, or None) over the runs
    that begin at `starts` along `axis`."""
    length = values.shape[axis]
    k = _runs(starts, length)
    if k is None:
        return np.add.reduceat(values if weights is None else values * weights, starts, axis=axis)
    # Runs of k, several times faster than a reduceat over runs of a few.
    if axis == 0:
        # Samples: k strided slices of whole rows added up.
        total = values[0::k].copy() if weights is None else values[0::k] * weights[0::k]
        for j in range(1, k):
            part = values[j::k]
            total[:len(part)] += part if weights is None else part * weights[j::k]
        return total
    # Bins: the whole runs as an axis of their own, each value read once,
    # and the shorter last run apart.
    full = length // k * k
    blocks = values[:, :full].reshape(len(values), -1, k)
    total = np.empty((len(values), len(starts)))
    if weights is None:
        blocks.sum(axis=2, out=total[:, :full // k])
    elif len(weights) == 1:
        np.einsum("ijk,jk->ij", blocks, weights[0, :full].reshape(-1, k), out=total[:, :full // k])
    else:
        np.einsum("ijk,ijk->ij", blocks, weights[:, :full].reshape(len(weights), -1, k), out=total[:, :full // k])
    if full < length:
        rest = values[:, full:] if weights is None else values[:, full:] * weights[:, full:]
        total[:, -1] = rest.sum(axis=1)
    return total


def _mean(values: np.ndarray, weights: np.ndarray | None, starts: np.ndarray, axis: int) -> np.ndarray:
    """Means of the finite `values` over the runs that begin at `starts`
    along `axis`, weighted by `weights` (one per position along `axis`,
    shaped to broadcast against `values`; None: the plain mean); NaN where
    a run has none."""
    # Sums over every value first: a missing (NaN) or infinite value makes
    # its run's sum NaN or infinite, and only then are the finite values
    # taken apart (one pass less over a map without missing values).
    with np.errstate(invalid="ignore", over="ignore"):
        total = _sums(values, weights, starts, axis)
    if np.isfinite(total).all():
        if weights is None:
            shape = [1] * values.ndim
            shape[axis] = len(starts)
            weight = np.diff(np.append(starts, values.shape[axis])).reshape(shape).astype(float)
        else:
            weight = _sums(weights, None, starts, axis)
    else:
        finite = np.isfinite(values)
        w = finite if weights is None else np.where(finite, weights, 0.0)
        total = _sums(np.where(finite, values, 0.0), None if weights is None else w, starts, axis)
        weight = _sums(w.astype(float), None, starts, axis)
    if (weight > 0).all():
        total /= weight
        return total
    with np.errstate(invalid="ignore", divide="ignore"):
        return np.where(weight > 0, total / np.where(weight > 0, weight, 1.0), np.nan)


def _fewer_bins(edges: np.ndarray, values: np.ndarray, most: int,
                weighted: bool) -> tuple[np.ndarray, np.ndarray]:
    """Neighbouring bins merged, `k` at a time, into at most `most` bins: the
    mean of their values weighted by their widths in log diameter (a
    dN/dlogDp of the wider bin) or, not `weighted`, the plain mean. `edges`:
    each sample's bounds (samples x bins + 1)."""
    bins = edges.shape[1] - 1
    k = -(-bins // max(most, 1))
    if k <= 1:
        return edges, values
    starts = np.arange(0, bins, k)
    shared = _shared_row(edges)
    bounds = edges[:1] if shared else edges  # every sample on the same bins: one row of them
    widths = np.diff(np.log10(bounds), axis=1) if weighted else None
    merged = _mean(values, widths, starts, axis=1)
    bounds = np.concatenate([bounds[:, starts], bounds[:, -1:]], axis=1)
    return (np.broadcast_to(bounds, (len(edges), bounds.shape[1])) if shared else bounds), merged


def _shared_row(edges: np.ndarray) -> bool:
    """True when `edges` is one row of bounds that every sample shares (a
    broadcast view)."""
    return edges.ndim == 2 and edges.strides[0] == 0


#: Bounds that differ by less than this (in log10 diameter, a small part of
#: a pixel) draw as the same bounds.
_SAME_BOUNDS = 1e-4


def _mesh(start: np.ndarray, end: np.ndarray, edges: np.ndarray, values: np.ndarray, columns: int) -> Mesh:
    """The x and y bounds (2-D, as pcolormesh takes them) and the masked
    values (bins x columns) of one mesh over samples in time order, each
    sample a column on its own bin bounds. Where a sample ends before the
    next one starts, or the next one's bounds differ, a masked column
    joins them. Where there are more samples than `columns`, neighbouring
    samples with neither between them share a column (their mean)."""
    logs = None if _shared_row(edges) else np.log10(edges)

    def breaks(start: np.ndarray, end: np.ndarray, logs: np.ndarray | None) -> np.ndarray:
        if logs is None:
            return end[:-1] < start[1:]
        differ = np.abs(np.diff(logs, axis=0)).max(axis=1, initial=0.0) > _SAME_BOUNDS
        return (end[:-1] < start[1:]) | differ

    brk = breaks(start, end, logs)
    n = len(start)
    k = -(-n // max(columns, 1))
    if k > 1:
        first = np.zeros(n, dtype=bool)
        first[::k] = True
        first[1:] |= brk
        starts = np.flatnonzero(first)
        stops = np.append(starts[1:], n) - 1
        values = _mean(values, None, starts, axis=0)
        start, end, edges = start[starts], end[stops], edges[starts]
        logs = None if logs is None else logs[starts]
        brk = breaks(start, end, logs)
    n = len(start)
    # Points along x: each sample's start, and its end where a break follows
    # it (or it is the last). Cell c lies between points c and c + 1.
    closing = np.append(brk, True)
    left = np.arange(n) + np.concatenate([[0], np.cumsum(closing[:-1])])
    points = n + int(closing.sum())
    x = np.empty(points)
    y = np.empty((points, edges.shape[1]))
    x[left], y[left] = _to_days(start), edges
    right = left[closing] + 1
    x[right], y[right] = _to_days(end[closing]), edges[closing]
    c = np.full((edges.shape[1] - 1, points - 1), np.nan)
    c[:, left] = values.T
    X = np.broadcast_to(x[None, :], (edges.shape[1], points))
    return X, y.T, np.ma.masked_where(~(np.isfinite(c) & (c > 0)), c, copy=False)


def _draw_map(fig: Figure, ax: Axes, p: Panel, window: Window | None, weighted: bool) -> QuadMesh | None:
    from matplotlib.colors import LogNorm

    import matplotlib

    ax.set_facecolor(NEUTRAL)
    ax.set_title(p.title, fontsize="medium")
    ax.set_ylabel(p.size_label)
    # About one cell per pixel: the map takes about 80 % of the figure's
    # width (the colour bar and the labels take the rest) and at most its
    # height.
    width, height = fig.get_size_inches() * fig.dpi
    columns, rows = int(width * 0.8), int(height)
    meshes = []
    for chosen, edges, values in p.groups:
        keep = _in_window(p, chosen, window)
        if not keep.all():
            shared = _shared_row(edges)
            chosen, edges, values = chosen[keep], edges[keep], values[keep]
            if shared and len(edges):
                edges = np.broadcast_to(edges[:1], edges.shape)
        if len(chosen):
            edges, values = _fewer_bins(edges, values, rows, weighted)
            meshes.append(_mesh(p.start[chosen], p.end[chosen], edges, values, columns))
    limits = _limits(meshes)
    if limits is None:
        # No value above 0, or size bins without usable bounds (a damaged
        # header): the panel stays, empty, with its title.
        ax.text(0.5, 0.5, "no value above 0 on usable size bins", transform=ax.transAxes, ha="center",
                va="center")
        return None
    cmap = matplotlib.colormaps["viridis"].copy()
    cmap.set_bad(NEUTRAL, alpha=0.0)  # the axes' neutral colour shows through
    norm = LogNorm(vmin=limits[0], vmax=limits[1])
    for x, y, c in meshes:
        mesh = _add_mesh(ax, x, y, c, norm, cmap)
    ax.set_yscale("log")
    ax.set_ylim(min(y.min() for _, y, _ in meshes), max(y.max() for _, y, _ in meshes))
    fig.colorbar(mesh, ax=ax, label=p.label, extend=limits[2])
    return mesh


def _add_mesh(ax: Axes, x: np.ndarray, y: np.ndarray, c: np.ma.MaskedArray, norm: Normalize,
              cmap: Colormap) -> QuadMesh:
    """The mesh of cells `c` on bounds `x`, `y` (as pcolormesh takes them)
    added to `ax`: a grid mesh where every column lies on the same bounds
    of size (the usual chain), else a pcolormesh."""
    if not (y == y[:, :1]).all():
        return ax.pcolormesh(x, y, c, norm=norm, cmap=cmap, shading="flat", rasterized=True)
    mesh = _grid_mesh_class()(x[0], y[:, 0], array=c, norm=norm, cmap=cmap, rasterized=True, antialiased=False,
                              edgecolors="none")
    ax.add_collection(mesh, autolim=False)
    low, high = (x[0, 0], y[0, 0]), (x[0, -1], y[-1, 0])
    mesh.sticky_edges.x[:] = [low[0], high[0]]
    mesh.sticky_edges.y[:] = [low[1], high[1]]
    ax.update_datalim([low, high])
    ax.autoscale_view()
    return mesh


@functools.cache
def _grid_mesh_class() -> type[QuadMesh]:
    """GridMesh (made on first use: matplotlib is imported only for plots)."""
    from matplotlib.artist import allow_rasterization
    from matplotlib.collections import QuadMesh

    class GridMesh(QuadMesh):
        """A QuadMesh whose cells lie on one row of x bounds and one column
        of y bounds (both ascending), drawn as an image: each pixel takes
        the colour of the cell under its centre, one lookup per pixel
        instead of a polygon per cell (the map has about as many cells as
        pixels). Where the axes' transform mixes x and y (no such axes
        here) it draws as a QuadMesh."""

        def __init__(self, x: np.ndarray, y: np.ndarray, **kwargs: Any) -> None:
            super().__init__(np.stack(np.broadcast_arrays(x[None, :], y[:, None]), axis=-1), **kwargs)
            self._grid = np.asarray(x, dtype=float), np.asarray(y, dtype=float)

        @allow_rasterization
        def draw(self, renderer: RendererBase) -> None:
            transform = self.get_transform()
            if not self.get_visible() or not transform.is_separable:
                return super().draw(renderer)
            scale = renderer.get_image_magnification()
            x, y = self._grid
            xs = transform.transform(np.column_stack([x, np.full(len(x), y[0])]))[:, 0] * scale
            ys = transform.transform(np.column_stack([np.full(len(y), x[0]), y]))[:, 1] * scale
            if not (np.all(np.diff(xs) >= 0) and np.all(np.diff(ys) >= 0)):  # an axis turned round
                return super().draw(renderer)
            box = self.get_clip_box()
            left, right, bottom, top = xs[0], xs[-1], ys[0], ys[-1]
            if box is not None:
                left, right = max(left, box.x0 * scale), min(right, box.x1 * scale)
                bottom, top = max(bottom, box.y0 * scale), min(top, box.y1 * scale)
            left, right, bottom, top = (int(np.floor(left)), int(np.ceil(right)), int(np.floor(bottom)),
                                        int(np.ceil(top)))
            if right <= left or top <= bottom:  # nothing of it in view
                self.stale = False
                return
            renderer.open_group(self.__class__.__name__, self.get_gid())
            rows, columns = len(y) - 1, len(x) - 1
            # The cells' colours, 8 bits rounded as for the polygons, with a
            # transparent one after the last, for the pixels outside every
            # cell; each pixel's taken as one 32-bit word.
            cells = self.get_array().reshape(rows, columns)
            colours = np.zeros((rows + 1, columns + 1, 4), dtype=np.uint8)
            # A few rows at a time: the colours as floats take 32 bytes a
            # cell, and fresh memory costs more than the arithmetic.
            step = max(1, 2**16 // max(columns, 1))
            for r in range(0, rows, step):
                rgba = self.to_rgba(cells[r:r + step], self.get_alpha())
                rgba *= 255
                rgba += 0.5
                colours[r:min(r + step, rows), :columns] = rgba  # the cast cuts the half added: rounded
            words = colours.view(np.uint32).reshape(rows + 1, columns + 1)
            column = np.searchsorted(xs, np.arange(left, right) + 0.5, side="right") - 1
            row = np.searchsorted(ys, np.arange(bottom, top) + 0.5, side="right") - 1  # the image's first row: its bottom
            column[(column < 0) | (column >= columns)] = columns
            row[(row < 0) | (row >= rows)] = rows
            image = words.take(row, axis=0).take(column, axis=1).view(np.uint8).reshape(len(row), len(column), 4)
            gc = renderer.new_gc()
            self._set_gc_clip(gc)
            renderer.draw_image(gc, left / scale, bottom / scale, image)
            gc.restore()
            renderer.close_group(self.__class__.__name__)
            self.stale = False

    GridMesh.__module__, GridMesh.__qualname__ = __name__, "GridMesh"  # found by pickle through __getattr__
    return GridMesh


def __getattr__(name: str) -> Any:
    if name == "GridMesh":
        return _grid_mesh_class()
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _in_window(p: Panel, rows: np.ndarray, window: Window | None) -> np.ndarray:
    if window is None:
        return np.ones(len(rows), dtype=bool)
    return (p.start[rows] >= window[0]) & (p.start[rows] < window[1])


def _draw_total(ax: Axes, p: Panel, window: Window | None) -> None:
    assert p.total is not None  # drawn for the panels that have totals
    keep = _in_window(p, np.arange(len(p.start)), window)
    start, end, total = p.start[keep], p.end[keep], p.total[keep]
    middle = _to_days(start + (end - start) // 2)
    # A gap (a sample's span ends before the next one starts) breaks the line.
    broken = np.flatnonzero(end[:-1] < start[1:])
    x = np.insert(middle, broken + 1, np.nan)
    y = np.insert(total, broken + 1, np.nan)
    ax.plot(x, y, color="black", linewidth=1)
    ax.set_ylabel(p.total_label)
    positive = y[np.isfinite(y) & (y > 0)]
    if len(positive) and positive.max() > 10 * positive.min():
        ax.set_yscale("log")
    ax.grid(True, linewidth=0.5, alpha=0.5)


def draw(fig: Figure, panels: Sequence[Panel], timeline: Timeline, day: datetime.date | None = None) -> np.ndarray:
    """Draws `panels` (one per chain) into `fig`, one above the other on one
    time axis.

    Parameters
    ----------
    fig : matplotlib.figure.Figure
        An empty figure (see new_figure).
    panels : sequence of Panel
    timeline : Timeline
        The zone of the time axis and of `day`.
    day : datetime.date, optional
        Limits the panels to that calendar day, midnight to midnight.

    Returns
    -------
    numpy.ndarray
        The axes drawn, top to bottom (a map per panel, below it the totals
        where the panel has them).
    """
    import matplotlib.dates as mdates

    rows = []
    for p in panels:
        rows.append(("map", p))
        if p.total is not None:
            rows.append(("total", p))
    ratios = [3 if what == "map" else 1 for what, _ in rows]
    axes = fig.subplots(len(rows), 1, sharex=True, squeeze=False, gridspec_kw={"height_ratios": ratios})[:, 0]
    window = timeline.day_span(day) if day is not None else None
    for ax, (what, p) in zip(axes, rows):
        if what == "map":
            _draw_map(fig, ax, p, window, weighted=p.label.startswith("dN/dlogDp"))
        else:
            _draw_total(ax, p, window)
    last = axes[-1]
    locator = mdates.AutoDateLocator(tz=timeline.zone)
    last.xaxis.set_major_locator(locator)
    last.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator, tz=timeline.zone))
    last.set_xlabel(f"time ({timeline.zone_name})")
    if window is not None and day is not None:
        last.set_xlim(_to_days(window[0]), _to_days(window[1]))
        fig.suptitle(day.isoformat())
    else:
        drawn = [p for p in panels if len(p.start)]
        if drawn:
            last.set_xlim(_to_days(min(p.start[0] for p in drawn)), _to_days(max(p.end.max() for p in drawn)))
    return axes


def figure(measurements: Measurement | list[Measurement] | tuple[Measurement, ...], quantity: str = "dndlogdp",
           width: int = 1200, height: int = 700, inversion: Mapping[str, Any] | None = None,
           day: datetime.date | None = None) -> Figure:
    """The quick look of a measurement, or of several (a panel for each, on
    one time axis).

    Parameters
    ----------
    measurements : Measurement, or list or tuple of Measurement
        The time axis is in the recording zone of the first.
    quantity : {"dndlogdp", "counts"}
        What the maps show (see QUANTITIES).
    width, height : int
        The figure's size in pixels (at 100 dots per inch).
    inversion : mapping, optional
        The keywords of m.size_distribution() for the SMPS dN/dlogDp.
    day : datetime.date, optional
        Shows only that calendar day (in the recording zone, midnight to
        midnight).

    Returns
    -------
    matplotlib.figure.Figure

    Raises
    ------
    ValueError
        As panel() raises it.
    """
    if not isinstance(measurements, (list, tuple)):
        measurements = [measurements]
    timeline = Timeline(measurements[0])
    panels = [panel(m, quantity, inversion, Timeline(m)) for m in measurements]
    fig = new_figure(width, height)
    draw(fig, panels, timeline, day)
    return fig


def save(fig: Figure, output: str | os.PathLike[str], format: str | None = None) -> None:
    """Writes `fig` into the file `output`.

    Parameters
    ----------
    fig : matplotlib.figure.Figure
    output : str or os.PathLike
        The file written (replaced if it exists).
    format : {"png", "pdf", "svg"}, optional
        By default the one the extension of `output` names.

    Raises
    ------
    ValueError
        For another format, or an extension that names none.
    OSError
        When the file cannot be written.
    """
    format = format_of(output) if format is None else format
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    # zlib at level 3 instead of 6: a third of the time spent compressing a
    # busy map, for a file about a third larger.
    extra = {"pil_kwargs": {"compress_level": 3}} if format == "png" else {}
    fig.savefig(output, format=format, dpi=DPI, **extra)


def plot(measurements: Measurement | list[Measurement] | tuple[Measurement, ...], output: str | os.PathLike[str],
         width: int = 1200, height: int = 700, quantity: str = "dndlogdp", format: str | None = None,
         inversion: Mapping[str, Any] | None = None, day: datetime.date | None = None) -> None:
    """Draws figure(measurements, ...) into the file `output`.

    Parameters
    ----------
    measurements : Measurement, or list or tuple of Measurement
    output : str or os.PathLike
        The file written (replaced if it exists).
    width, height, quantity, inversion, day
        As figure() takes them.
    format : {"png", "pdf", "svg"}, optional
        By default the one the extension of `output` names.

    Raises
    ------
    ValueError
        For another format, or an extension that names none; as figure()
        raises it.
    OSError
        When the file cannot be written.
    """
    if format is None:
        format = format_of(output)
    elif format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    save(figure(measurements, quantity, width, height, inversion, day), output, format)
