"""Quick-look plots, checked on the figure objects: the map's mesh (its
values, the bins' bounds, what is masked), its log axes and colour scale,
the colour bar's label, the time axis's zone, the totals panel of .O30 and
.N10 chains, gaps between samples, and the files `plot --daily` writes."""

import datetime
import shutil
import struct

import numpy as np
import pytest
from matplotlib.collections import QuadMesh
from matplotlib.colors import LogNorm, to_rgba

import aerosolconv as ac
from aerosolconv import plot
from conftest import EXAMPLES, datagen
from test_command import listing, optical_chain_whose_second_file_is_named, run

MINUTE = 60 * 10**9


def meshes(ax):
    return [c for c in ax.collections if isinstance(c, QuadMesh)]


def data_axes(fig):
    """The figure's panels without its colour bars."""
    return [ax for ax in fig.axes if ax.get_label() != "<colorbar>"]


def colour_bars(fig):
    return [ax for ax in fig.axes if ax.get_label() == "<colorbar>"]


def cells(mesh):
    """The mesh's values as bins x columns (masked)."""
    rows, columns = np.asarray(mesh.get_coordinates().shape[:2]) - 1
    return mesh.get_array().reshape(rows, columns)


def sample_columns(mesh, samples):
    """The mesh's values (bins x columns), checked to be `samples` columns,
    no masked column between them."""
    values = cells(mesh)
    assert values.shape[1] == samples
    return values


# ---- SMPS maps ----


def test_smps_map_is_the_size_distribution_on_its_bins_bounds_with_non_positive_values_masked():
    m = ac.open(EXAMPLES / "scan_1.S80", tz="UTC")
    sd, bounds = m.size_distribution(), m.size_distribution_bounds()
    # Tall enough for one row per bin: nothing is merged.
    fig = plot.figure(m, width=800, height=1200)
    (ax,) = data_axes(fig)
    (mesh,) = meshes(ax)
    values = sample_columns(mesh, len(sd))
    expected = sd.to_numpy().T
    positive = np.isfinite(expected) & (expected > 0)
    assert not positive.all()  # the inversion leaves some bins at or below 0
    np.testing.assert_array_equal(values.mask, ~positive)
    np.testing.assert_array_equal(values.data[positive], expected[positive])
    y = mesh.get_coordinates()[:, 0, 1]
    np.testing.assert_allclose(y, np.append(bounds["Lower (nm)"], bounds["Upper (nm)"].iloc[-1]))
    assert ax.get_yscale() == "log"
    # Robust limits: percentiles of the positive values, the rest drawn in
    # the colour bar's extensions.
    assert isinstance(mesh.norm, LogNorm)
    low, high = np.percentile(expected[positive], plot.PERCENTILES)
    assert (mesh.norm.vmin, mesh.norm.vmax) == pytest.approx((low, high))
    # Masked cells are transparent over the axes' neutral colour.
    assert mesh.cmap.get_bad()[3] == 0
    assert ax.get_facecolor() == to_rgba(plot.NEUTRAL)
    (bar,) = colour_bars(fig)
    assert bar.get_ylabel() == "dN/dlogDp (cm$^{-3}$)"
    assert data_axes(fig)[-1].get_xlabel() == "time (UTC)"


def test_smps_raw_counts_map_shows_one_sweep_of_each_scan():
    m = ac.open(EXAMPLES / "scan.S82")
    fig = plot.figure(m, quantity="counts", width=600, height=1400)
    (ax,) = data_axes(fig)
    (mesh,) = meshes(ax)
    counts = m.distribution()  # every bin of every scan, the retrace too
    up = counts.columns.to_numpy()
    turns = np.flatnonzero(np.diff(up) <= 0)
    sweep = turns[0] + 1 if len(turns) else len(up)  # the diameters rise until a retrace runs back
    values = sample_columns(mesh, len(counts))
    assert values.shape[0] == sweep
    raw = counts.to_numpy().T[:sweep].astype(float)
    np.testing.assert_array_equal(values.mask, raw == 0)
    np.testing.assert_array_equal(values.data[raw > 0], raw[raw > 0])
    y = mesh.get_coordinates()[:, 0, 1]
    assert np.all(np.diff(y) > 0) and y[0] < up[0] < y[1] and y[-2] < up[sweep - 1] < y[-1]
    assert colour_bars(fig)[0].get_ylabel() == "raw counts per time bin"


@pytest.mark.parametrize(
    "diameters,positions",
    [
        ([10, 20, 40, 30, 15], [0, 1, 2]),  # up-scan, then the retrace runs back
        ([40, 20, 10, 15], [2, 1, 0]),  # down-scan first: turned to rising diameters
        ([float("nan"), 10, 20, float("nan"), 40], [1, 2]),  # bins without a diameter end the sweep
        ([0, -1, 10, 20], [2, 3]),  # diameters at or below 0 are no diameters
        ([10, 10, 20], [0]),  # a scan that does not move
        ([float("nan")] * 3, []),
    ],
    ids=["retrace", "down first", "nan", "not positive", "standing", "none"],
)
def test_first_sweep_of_a_scan(diameters, positions):
    assert plot._first_sweep(np.array(diameters, dtype=float)).tolist() == positions


def test_many_samples_and_bins_are_merged_to_about_one_cell_per_pixel():
    """dN/dlogDp of merged bins is the mean weighted by the bins' widths in
    log diameter; samples without a gap between them share a column."""
    m = ac.open(EXAMPLES / "scan_1.S80")
    sd, bounds = m.size_distribution(), m.size_distribution_bounds()
    fig = plot.figure(m, width=4, height=400)  # 6 samples on 3 columns (80 %), 1125 bins on 400 rows
    (mesh,) = meshes(data_axes(fig)[0])
    values = cells(mesh)
    assert values.shape == (-(-len(sd.columns) // 3), 3)  # bins in threes, samples in twos
    widths = np.log10(bounds["Upper (nm)"] / bounds["Lower (nm)"]).to_numpy()
    block = sd.to_numpy()[2:4, 3:6]
    assert np.isfinite(block).all()
    expected = (block * widths[3:6]).sum() / (2 * widths[3:6].sum())
    if expected > 0:
        assert values[1, 1] == pytest.approx(expected, rel=1e-12)
    else:
        assert values.mask[1, 1]


def _reference_means(values, weights, starts, axis):
    """The weighted means of the finite values over runs, one run at a time."""
    values = np.moveaxis(np.asarray(values, dtype=float), axis, 0)
    weights = np.ones(values.shape) if weights is None else np.moveaxis(np.broadcast_to(weights, np.moveaxis(
        values, 0, axis).shape), axis, 0)
    stops = list(starts[1:]) + [len(values)]
    out = []
    for a, b in zip(starts, stops):
        v, w = values[a:b], weights[a:b]
        finite = np.isfinite(v)
        weight = np.where(finite, w, 0).sum(axis=0)
        with np.errstate(invalid="ignore", divide="ignore"):
            out.append(np.where(weight > 0, np.where(finite, v * w, 0).sum(axis=0) / weight, np.nan))
    return np.moveaxis(np.array(out), 0, axis)


@pytest.mark.parametrize(
    "axis,starts,weighted,missing",
    [
        (1, [0, 3, 6, 9], True, []),  # bins in threes, the last run shorter
        (1, [0, 3, 6, 9], True, [(0, 1), (2, 3), (2, 4), (2, 5)]),  # a run without values is NaN
        (1, [0, 2, 7], True, [(1, 7)]),  # runs of several lengths
        (0, [0, 2, 4], False, []),  # samples in twos
        (0, [0, 2, 4], False, [(1, 0), (0, 4), (1, 4)]),
        (0, [0, 1, 4], False, [(3, 2)]),  # a gap breaks the runs of samples
        (1, [0, 4, 8], "per sample", [(3, 9)]),  # every sample on its own bins
    ],
    ids=["bins", "bins, missing", "bins, uneven runs", "samples", "samples, missing", "samples, uneven runs",
         "own bins"],
)
def test_merged_runs_are_means_of_their_finite_values(axis, starts, weighted, missing):
    rng = np.random.default_rng(7)
    values = rng.uniform(0, 100, (5, 11))
    for at in missing:
        values[at] = np.nan
    if missing:
        values[missing[0]] = np.inf  # no value either
    weights = None
    if weighted == "per sample":
        weights = rng.uniform(0.01, 0.1, values.shape)
    elif weighted:
        weights = rng.uniform(0.01, 0.1, (1, values.shape[1]))
    starts = np.array(starts)
    merged = plot._mean(values, weights, starts, axis)
    np.testing.assert_allclose(merged, _reference_means(values, weights, starts, axis), rtol=1e-13)
    assert merged.shape[axis] == len(starts)


def test_sample_values_come_from_each_samples_own_place():
    # Six samples of three bins, but sample 2 ends early (two of its bins
    # in range) and sample 4 has a set of four bins.
    lengths = np.array([3, 3, 2, 3, 4, 3])
    offsets = np.concatenate([[0], np.cumsum(lengths)])
    flat = np.arange(offsets[-1], dtype=float)

    def rows(samples, width):
        return plot._sample_values(flat, offsets[:-1], lengths, np.array(samples), width)

    together = rows([0, 1], 3)  # side by side in the flat values: a view of them
    np.testing.assert_array_equal(together, [[0, 1, 2], [3, 4, 5]])
    assert np.shares_memory(together, flat) and not together.flags.writeable
    np.testing.assert_array_equal(rows([1, 0], 3), [[3, 4, 5], [0, 1, 2]])  # in the order asked
    np.testing.assert_array_equal(rows([1, 2], 3), [[3, 4, 5], [6, 7, np.nan]])
    np.testing.assert_array_equal(rows([1, 5], 3), [[3, 4, 5], [15, 16, 17]])  # whole rows apart
    np.testing.assert_array_equal(rows([0, 3, 5], 3), [[0, 1, 2], [8, 9, 10], [15, 16, 17]])  # not in step
    np.testing.assert_array_equal(rows([4], 4), [[11, 12, 13, 14]])


def _rendered(draw, width=300, height=200, **limits):
    """The pixels of a figure whose one axes (log y) `draw` fills."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    fig = plot.new_figure(width, height)
    ax = fig.subplots()
    ax.set_facecolor(plot.NEUTRAL)
    draw(ax)
    ax.set_yscale("log")
    ax.set(**limits)
    canvas = FigureCanvasAgg(fig)
    canvas.draw()
    return np.asarray(canvas.buffer_rgba()).copy()


@pytest.mark.parametrize(
    "columns,rows,limits",
    [
        (40, 30, {}),  # cells of several pixels
        (900, 700, {}),  # more cells than pixels
        (120, 50, {"xlim": (0.3, 0.8), "ylim": (20, 200)}),  # a part in view
        (60, 40, {"ylim": (400, 10)}),  # the diameters downwards: drawn as polygons
    ],
    ids=["coarse", "fine", "zoomed", "turned"],
)
def test_a_grid_mesh_shows_what_polygons_of_its_cells_show(columns, rows, limits):
    import matplotlib
    from matplotlib.colors import LogNorm

    rng = np.random.default_rng(3)
    x = np.sort(rng.uniform(0, 1, columns + 1))
    y = np.geomspace(10, 400, rows + 1) * rng.uniform(0.99, 1.01, rows + 1)
    c = np.ma.masked_less_equal(rng.lognormal(3, 2, (rows, columns)) - 5, 0)  # some cells masked
    cmap = matplotlib.colormaps["viridis"].copy()
    cmap.set_bad(plot.NEUTRAL, alpha=0.0)
    X, Y = np.broadcast_to(x, (rows + 1, columns + 1)), np.broadcast_to(y[:, None], (rows + 1, columns + 1))

    def grid(ax):
        assert type(plot._add_mesh(ax, X, Y, c, LogNorm(1, 1e3), cmap)).__name__ == "GridMesh"

    def polygons(ax):
        ax.pcolormesh(X, Y, c, norm=LogNorm(1, 1e3), cmap=cmap, shading="flat", rasterized=True)

    np.testing.assert_array_equal(_rendered(grid, **limits), _rendered(polygons, **limits))


def test_a_figure_with_a_grid_mesh_pickles_and_draws_the_same():
    import pickle

    from matplotlib.backends.backend_agg import FigureCanvasAgg

    def pixels(fig):
        canvas = FigureCanvasAgg(fig)
        canvas.draw()
        return np.asarray(canvas.buffer_rgba()).copy()

    fig = plot.figure(ac.open(EXAMPLES / "scan_1.S80", tz="UTC"), width=400, height=300)
    (mesh,) = meshes(data_axes(fig)[0])
    assert type(mesh).__name__ == "GridMesh"
    np.testing.assert_array_equal(pixels(pickle.loads(pickle.dumps(fig))), pixels(fig))


# ---- Gaps and differing bins ----


@pytest.mark.parametrize(
    "starts,durations,ends",
    [
        # scans of 135 s every 150 s: the dead time between them is filled
        ([0, 150, 300], [135, 135, 135], [150, 300, 435]),
        # a missing scan leaves a gap; the last one ends with its own duration
        ([0, 150, 450, 600], [135, 135, 135, 135], [150, 285, 600, 735]),
        # unknown durations: the median step; samples that overlap end where the next begins
        ([0, 60, 120, 400], None, [60, 120, 180, 460]),
        ([0, 100, 130], [120, 120, 120], [100, 130, 250]),
    ],
    ids=["dead time filled", "missing scan", "median step", "overlap"],
)
def test_sample_spans(starts, durations, ends):
    second = 10**9
    start = np.array(starts, dtype=np.int64) * second
    duration = None if durations is None else np.array(durations, dtype=np.int64) * second
    np.testing.assert_array_equal(plot._spans(start, duration), np.array(ends, dtype=np.int64) * second)


def test_samples_with_their_own_bins_each_keep_them_and_gaps_are_masked_columns():
    a, b = np.array([10.0, 20.0, 40.0]), np.array([12.0, 25.0, 50.0])
    edges = np.array([a, a, b, b])
    values = np.array([[1.0, 2.0], [3.0, 0.0], [5.0, 6.0], [7.0, np.nan]])
    start = np.array([0, 10, 20, 40]) * MINUTE
    end = np.array([10, 20, 30, 50]) * MINUTE
    x, y, c = plot._mesh(start, end, edges, values, columns=100)
    # Columns: samples 1 and 2 side by side; a masked column where the bins
    # change; sample 3; a masked column over the gap; sample 4.
    assert c.shape == (2, 6)
    np.testing.assert_array_equal(c.mask, [[False, False, True, False, True, False],
                                           [False, True, True, False, True, True]])
    np.testing.assert_array_equal(c[:, [0, 1, 3]].compressed(), [1, 3, 5, 2, 6])
    np.testing.assert_allclose(x[0] * 1440, [0, 10, 20, 20, 30, 40, 50])
    # Each sample's cells lie on its own bounds.
    for column, bounds in ((0, a), (1, a), (3, b), (5, b)):
        np.testing.assert_array_equal(y[:, column], bounds)


def test_a_chain_whose_samples_differ_in_bins_draws_each_on_its_own_bounds():
    m = ac.open(EXAMPLES / "scan_1.S80")
    p = plot.panel(m)
    (rows, edges, values), = p.groups
    other = edges * 1.5  # a later sample scanned another size range
    p.groups = [(rows, np.concatenate([edges[:3], other[3:]]), values)]
    fig = plot.new_figure(600, 1300)
    plot.draw(fig, [p], plot.Timeline(m))
    (mesh,) = meshes(data_axes(fig)[0])
    y = mesh.get_coordinates()[:, :, 1]
    assert cells(mesh).shape[1] == 7  # six samples and a masked column where the bins change
    assert cells(mesh).mask[:, 3].all()
    np.testing.assert_array_equal(y[:, 0], edges[0])
    np.testing.assert_array_equal(y[:, -1], other[-1])


# ---- .O30 and .N10: map and totals ----


@pytest.mark.parametrize("name", ["optical_1.O30", "scan.N10"])
def test_channel_files_have_a_map_over_the_channels_and_a_totals_panel(name):
    m = ac.open(EXAMPLES / name)
    channels = m.distribution()
    fig = plot.figure(m, width=600, height=500)
    map_ax, total_ax = data_axes(fig)
    assert len(colour_bars(fig)) == 1
    (mesh,) = meshes(map_ax)
    bounds = mesh.get_coordinates()[:, 0, 1]
    if name.endswith("O30"):
        np.testing.assert_allclose(bounds, m.cut_points[:len(channels.columns) + 1])
    else:
        # eight channels per decade around the nominal diameters
        np.testing.assert_allclose(np.diff(np.log10(bounds)), 1 / 8, rtol=1e-9)
        np.testing.assert_allclose(np.sqrt(bounds[:-1] * bounds[1:]), channels.columns, rtol=1e-9)
    values = channels.to_numpy().T / np.diff(np.log10(bounds))[:, None]
    drawn = sample_columns(mesh, len(channels))
    np.testing.assert_allclose(drawn.data[~drawn.mask], values[~drawn.mask])
    np.testing.assert_array_equal(drawn.mask, ~(values > 0))
    assert map_ax.get_yscale() == "log"
    (line,) = total_ax.get_lines()
    np.testing.assert_allclose(line.get_ydata(), channels.sum(axis=1))
    assert total_ax.get_ylabel() == ("total counts\nper sample" if name.endswith("O30") else "N (cm$^{-3}$)")


def test_damaged_cut_points_leave_the_map_empty_and_the_totals_drawn(tmp_path):
    data = bytearray((EXAMPLES / "optical_1.O30").read_bytes())
    struct.pack_into("<17d", data, 60 + 8632, *([0.5] * 17))  # no channel has a width
    (tmp_path / "optical_1.O30").write_bytes(data)
    shutil.copy(EXAMPLES / "optical_2.O30", tmp_path)
    m = ac.open(tmp_path / "optical_1.O30")
    map_ax, total_ax = data_axes(plot.figure(m, width=400, height=300))
    assert meshes(map_ax) == [] and "no value above 0" in map_ax.texts[0].get_text()
    assert len(total_ax.get_lines()[0].get_ydata()) == len(m.samples)
    status, _, err = run("plot", tmp_path / "optical_1.O30", "-o", tmp_path / "flat.png")
    assert status == 0, err


# ---- Days, zones, several chains ----


@pytest.fixture
def two_days(tmp_path):
    """Twelve scans from 23:35 local time in Darwin (UTC+09:30; the records
    of this version hold their start as an instant), and an optical sizer
    chain of the first day."""
    folder = tmp_path / "data"
    folder.mkdir()
    datagen("s80-chain", folder, "night", 263, 12)
    datagen("o30-chain", folder, "ops", 3)
    return folder


def test_days_and_day_figures_follow_the_recording_zone(two_days):
    m = ac.open(two_days / "night.S80", tz="Australia/Darwin")
    first, second = datetime.date(2012, 3, 15), datetime.date(2012, 3, 16)
    assert plot.days(m) == [first, second]
    assert plot.days(ac.open(two_days / "night.S80", tz="UTC")) == [first]
    ops = ac.open(two_days / "ops_1.O30", tz="Australia/Darwin")
    fig = plot.figure([m, ops], width=800, height=1600, day=first)
    smps_ax, ops_ax, total_ax = data_axes(fig)
    # Ten scans before local midnight, none after it.
    assert sample_columns(meshes(smps_ax)[0], 10) is not None
    midnight = datetime.datetime(2012, 3, 15, tzinfo=datetime.timezone(datetime.timedelta(hours=9.5)))
    start = midnight.timestamp() / 86400
    assert total_ax.get_xlim() == pytest.approx((start, start + 1))
    assert total_ax.get_xlabel() == "time (Australia/Darwin)"
    assert total_ax.xaxis.get_major_formatter()._tz.key == "Australia/Darwin"
    assert fig._suptitle.get_text() == "2012-03-15"


def test_daily_writes_one_plot_per_day_and_keeps_those_that_exist(two_days, tmp_path):
    out = tmp_path / "plots"
    out.mkdir()
    status, printed, err = run("plot", two_days, "--daily", "--tz", "Australia/Darwin", "-o", out / "station.svg",
                               "--size", "400x300")
    assert status == 0, err
    assert listing(out) == ["station_2012-03-15.svg", "station_2012-03-16.svg"]
    assert all((out / n).read_bytes().startswith(b"<?xml") for n in listing(out))
    assert printed.strip() == "2 daily plot(s) written, 0 kept (exists; --force replaces)"
    (out / "station_2012-03-16.svg").write_bytes(b"mine")
    status, printed, err = run("plot", two_days, "--daily", "--tz", "Australia/Darwin", "-o", out / "station.svg")
    assert (status, printed.strip()) == (0, "0 daily plot(s) written, 2 kept (exists; --force replaces)")
    assert (out / "station_2012-03-16.svg").read_bytes() == b"mine"
    assert run("plot", two_days, "--daily", "--tz", "Australia/Darwin", "-o", out / "station.svg", "--force",
               "--size", "400x300")[0] == 0
    assert (out / "station_2012-03-16.svg").read_bytes().startswith(b"<?xml")
    assert listing(out) == ["station_2012-03-15.svg", "station_2012-03-16.svg"]


def test_a_daily_plot_named_like_a_file_of_a_chain_is_not_written(tmp_path):
    """A chain whose second file has the name of the day's plot: forced, the
    data file stays as it was."""
    first, member = optical_chain_whose_second_file_is_named(tmp_path, "optical_2012-03-15.png")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    status, _, err = run("plot", first, "--daily", "-o", tmp_path / "optical.png", "--force")
    assert status == 1
    assert f"is the data file {member} of a chain; nothing was written" in err
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before
