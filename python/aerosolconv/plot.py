"""Quick-look plots of a measurement, drawn with matplotlib's Agg backend
(no display needed): SMPS counts as a heat map over sample time and bin
diameter; .O30 and .N10 channels as lines over time."""

import os

import numpy as np

from . import _core

DPI = 100

#: The file formats of plots, named by the file's extension (any letter case).
FORMATS = ("png", "pdf", "svg")


def format_of(path):
    """The plot format the extension of `path` names; ValueError for others."""
    ext = os.path.splitext(os.fspath(path))[1]
    if ext[1:].lower() not in FORMATS:
        what = f"the extension {ext} names no plot format" if ext else "no extension names the plot format"
        raise ValueError(f"{what}; use .png, .pdf or .svg")
    return ext[1:].lower()


def _figure(width, height):
    import matplotlib

    matplotlib.use("Agg", force=True)
    from matplotlib.figure import Figure

    return Figure(figsize=(width / DPI, height / DPI), dpi=DPI)


def _sample_spans(times):
    """Where each sample's column starts and ends on the time axis: from its
    start time to the next sample's (the last one as long as the median
    step, one minute when there is one sample). Samples without a time
    (records that could not be read) have none."""
    t = np.asarray(times, dtype="datetime64[ns]")
    known = np.flatnonzero(~np.isnat(t))
    end = np.full(len(t), np.datetime64("NaT"), dtype="datetime64[ns]")
    if len(known) == 0:
        return t, end
    steps = np.diff(t[known])
    step = np.median(steps.astype(np.int64)).astype("timedelta64[ns]") if len(steps) else np.timedelta64(60, "s")
    end[known[:-1]] = t[known[1:]]
    end[known[-1]] = t[known[-1]] + step
    return t, end


def _log_edges(diameters):
    bounds = _core.log_bin_bounds(np.asarray(diameters, dtype=float), lone=(0.95, 1.05))
    return np.append(bounds[:, 0], bounds[-1:, 1])


def _first_sweep(d, v):
    if len(d) < 2:
        return d, v
    step = np.sign(np.diff(d))
    direction = step[0]
    if direction == 0:
        return d[:1], v[:1]
    end = np.flatnonzero(step != direction)
    end = int(end[0]) + 1 if len(end) else len(d)
    d, v = d[:end], v[:end]
    return (d, v) if direction > 0 else (d[::-1], v[::-1])


def _size_distribution_long(m, inversion):
    """dN/dlogDp of every sample and bin in long form ("Sample #", "Diameter
    (nm)", "dN/dlogDp (cm-3)", ...), from the package's size distributions."""
    if not hasattr(m, "size_distribution_long"):
        raise NotImplementedError("this aerosolconv has no size distributions (dN/dlogDp)")
    return m.size_distribution_long(**inversion)


def _smps_heat_map(m, ax, distribution, inversion):
    """One mesh per run of consecutive samples that share their bins (usually
    one for the whole chain)."""
    from matplotlib.colors import LogNorm

    if distribution:
        table = _size_distribution_long(m, inversion)
        value_column, label = "dN/dlogDp (cm-3)", "dN/dlogDp (cm$^{-3}$)"
    else:
        table = m.counts()
        value_column, label = "Counts", "raw counts"
    table = table[np.isfinite(table["Diameter (nm)"]) & (table["Diameter (nm)"] > 0)]
    # One sweep of the scan: the first run of bins whose diameters move one
    # way (the retrace runs back over them), turned to rising diameters.
    groups = []
    for number, rows in table.groupby("Sample #", sort=True):
        d = rows["Diameter (nm)"].to_numpy()
        v = rows[value_column].to_numpy(dtype=float)
        d, v = _first_sweep(d, v)
        if len(d) == 0:
            continue
        if groups and np.array_equal(groups[-1][1], d):
            groups[-1][0].append(number)
            groups[-1][2].append(v)
        else:
            groups.append(([number], d, [v]))
    numbers = m.samples["Sample #"].to_numpy()
    start, end = _sample_spans(m.samples.index.values)
    positive = [v[v > 0] for g in groups for v in g[2]]
    positive = np.concatenate(positive) if positive else np.array([])
    if len(positive) == 0:
        ax.text(0.5, 0.5, "no counts above 0", transform=ax.transAxes, ha="center")
        return None
    norm = LogNorm(vmin=positive.min(), vmax=positive.max())
    mesh = None
    for sample_numbers, d, values in groups:
        where = np.searchsorted(numbers, sample_numbers)
        # Consecutive runs within the group, each a mesh of its own.
        breaks = np.flatnonzero(np.diff(where) != 1) + 1
        for run_positions, run_values in zip(np.split(where, breaks), np.split(np.array(values), breaks)):
            if np.isnat(start[run_positions]).any():
                continue
            x = np.concatenate([start[run_positions], end[run_positions[-1:]]])
            c = np.ma.masked_invalid(np.ma.masked_less_equal(np.asarray(run_values).T, 0))
            mesh = ax.pcolormesh(x, _log_edges(d), c, norm=norm, cmap="viridis", shading="flat")
    ax.set_yscale("log")
    ax.set_ylabel("diameter (nm)")
    ax.figure.colorbar(mesh, ax=ax, label=label)
    return mesh


def _channel_lines(m, ax):
    values = m.distribution()
    if m.kind == "O30":
        labels = [f"{c:g} um" for c in values.columns]
        ax.set_ylabel("counts")
    else:
        labels = [f"{c:.1f} nm" for c in values.columns]
        ax.set_ylabel("concentration (cm$^{-3}$)")
    times = values.index
    for k, label in enumerate(labels):
        ax.plot(times, values.iloc[:, k].to_numpy(), label=label, linewidth=1)
    finite = values.to_numpy()
    finite = finite[np.isfinite(finite)]
    if len(finite) and (finite > 0).any():
        ax.set_yscale("log")
    ax.legend(fontsize="x-small", ncol=2, loc="upper right", title="channel from" if m.kind == "O30" else None)


def plot(m, output, width=1200, height=700, distribution=False, format=None, inversion=None):
    """Draws the quick look of `m` into the file `output`, `width` x `height`
    pixels (at 100 dots per inch for PDF and SVG), in `format` ("png", "pdf"
    or "svg"; by default the one the extension of `output` names).
    `distribution`: SMPS dN/dlogDp in place of the raw counts; `inversion`:
    the keywords of size_distribution() for it."""
    format = format_of(output) if format is None else format
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    fig = _figure(width, height)
    ax = fig.add_subplot()
    if m.kind in ("S80", "S82"):
        _smps_heat_map(m, ax, distribution, dict(inversion or {}))
    else:
        if distribution:
            raise ValueError("the size distribution (dN/dlogDp) is for SMPS files (.S80, .S82)")
        _channel_lines(m, ax)
    ax.set_xlabel("time")
    first = m.files[0] if m.files else m.path
    ax.set_title(f"{os.path.basename(first)} ({m.kind}, {len(m.samples)} {'samples' if m.kind in ('S80', 'S82') else 'records'})")
    fig.autofmt_xdate()
    fig.savefig(output, format=format, dpi=DPI)
