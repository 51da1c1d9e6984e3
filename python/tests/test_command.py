"""The aerosolconv command: batch conversion of a folder of mixed, chained,
damaged and lower-case-named files; the converters' CSV byte for byte; tidy
CSV and netCDF read back; plots; interruption; a dask cluster as executor."""

import csv
import io
import json
import os
import pathlib
import shutil
import signal
import struct
import subprocess
import sys
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import aerosolconv as ac
from aerosolconv import batch, cli
from conftest import EXAMPLES, datagen, program

SMPS_HEADER = 62  # bytes before an SMPS file's header block


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """A folder as people keep them: chains in subfolders, files whose
    extension is written in lower case, damaged files and other files."""
    root = tmp_path_factory.mktemp("archive")
    (root / "ops").mkdir()
    (root / "smps" / "day2").mkdir(parents=True)
    chains = {
        "O30": datagen("o30-chain", root / "ops", "ops", 4, 3, 2),
        "S80": datagen("s80-chain", root / "smps", "scan", 266, 2, 1, 2),
        "S82": datagen("s82-chain", root / "smps" / "day2", "fast", 268, 2, 2),
        "N10": datagen("n10-chain", root, "dvm", 3, 2),
    }
    lower = {
        "n10": datagen("n10-file", root / "lower.n10", 4),
        "s82": [root / "smps" / "single.s82"],
    }
    shutil.copy(EXAMPLES / "scan.S82", lower["s82"][0])
    last = chains["N10"][-1]  # its last record cut short: the chain converts, with a warning
    last.write_bytes(last.read_bytes()[:-20])
    (root / "smps" / "broken.S80").write_bytes(b"\x07not a data file")
    cut = root / "ops" / "cut.O30"
    cut.write_bytes((EXAMPLES / "optical_1.O30").read_bytes()[:40])
    (root / "notes.txt").write_text("not a data file")
    return root, chains, lower, {"broken.S80", "cut.O30"}


def run(*args):
    """Runs the command in this process: (exit status, stdout, stderr)."""
    out, err = io.StringIO(), io.StringIO()
    saved = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = out, err
    try:
        status = cli.main([str(a) for a in args])
    except SystemExit as stop:  # argparse's usage errors
        status = stop.code
    finally:
        sys.stdout, sys.stderr = saved
    return status, out.getvalue(), err.getvalue()


def listing(folder):
    return sorted(p.name for p in pathlib.Path(folder).iterdir())


EXPECTED_CSV = ["dvm_1.N10.csv", "fast_1.S82.csv", "lower.n10.csv", "ops_1.O30.bin", "ops_1.O30.csv",
                "scan_1.S80.csv", "single.s82.csv"]


@pytest.mark.parametrize("jobs", [1, 2], ids=["in-process", "two-workers"])
def test_mixed_folder_converts_every_chain_once_and_reports_the_damaged(archive, tmp_path, jobs):
    root, chains, lower, damaged = archive
    # The folder, and files of chains it holds named again (a middle file):
    # each chain still converts once, named after its first file.
    status, out, err = run("convert", root, chains["S80"][1], chains["O30"][2], "-o", tmp_path / "out",
                           "--jobs", jobs)
    assert status == 1
    assert out.strip() == "6 converted, 0 skipped (output exists), 2 failed"
    failures = [line for line in err.splitlines() if line.startswith("failed: ")]
    assert sorted(pathlib.Path(line.split(": ")[1]).name for line in failures) == sorted(damaged)
    assert all(line.count(": ") >= 2 and line.split(": ", 2)[2] for line in failures)  # each with its reason
    warned = [line for line in err.splitlines() if line.startswith("warning: ")]
    assert warned and all("dvm_1.N10: " in line for line in warned)
    assert listing(tmp_path / "out") == EXPECTED_CSV  # no temporary file is left


def test_csv_is_the_converters_output_byte_for_byte(archive, tmp_path):
    root, chains, lower, damaged = archive
    status, _, _ = run("convert", *(c[0] for c in chains.values()), "-o", tmp_path / "out")
    assert status == 0
    legacy = tmp_path / "legacy"
    legacy.mkdir()
    for kind, files in chains.items():
        first = files[0]
        ours = tmp_path / "out" / f"{first.name}.csv"
        name = "Mobiconv" if kind == "N10" else "Sizerconv"
        done = subprocess.run([program(name), f"{first}??{legacy / first.stem}.csv"], capture_output=True, text=True)
        assert done.stdout.strip() == "0", done.stderr
        theirs = legacy / (f"{first.stem}.tmp" if kind == "N10" else f"{first.stem}.csv")
        assert ours.read_bytes() == theirs.read_bytes(), kind
        if kind == "O30":
            assert (tmp_path / "out" / f"{first.name}.bin").read_bytes() == (legacy / f"{first.stem}.bin").read_bytes()


def test_existing_outputs_are_kept_unless_forced(tmp_path):
    inputs = [EXAMPLES / "scan.N10", EXAMPLES / "optical_2.O30"]
    assert run("convert", *inputs, "-o", tmp_path)[0] == 0
    kept = tmp_path / "optical_1.O30.csv"
    kept.write_bytes(b"mine")
    status, out, _ = run("convert", *inputs, "-o", tmp_path)
    assert (status, out.strip()) == (0, "0 converted, 2 skipped (output exists), 0 failed")
    assert kept.read_bytes() == b"mine"
    status, out, _ = run("convert", *inputs, "-o", tmp_path, "--force")
    assert (status, out.strip()) == (0, "2 converted, 0 skipped (output exists), 0 failed")
    assert kept.read_bytes().startswith(b"Instrument Name,")


@pytest.mark.parametrize(
    "case",
    ["name clash", "folder without data files", "output folder cannot be made", "missing input", "not a data file"],
)
def test_bad_batches_say_why_and_overwrite_nothing(tmp_path, case):
    out = tmp_path / "out"
    if case == "name clash":
        for day in ("a", "b"):
            (tmp_path / day).mkdir()
            shutil.copy(EXAMPLES / "scan.N10", tmp_path / day)
        args, expect = [tmp_path / "a", tmp_path / "b"], "the output name scan.N10.csv is also that of the chain of"
    elif case == "folder without data files":
        (tmp_path / "empty").mkdir()
        (tmp_path / "empty" / "readme.txt").write_text("x")
        args, expect = [tmp_path / "empty"], "the folder holds no data file"
    elif case == "output folder cannot be made":
        out = tmp_path / "file" / "out"
        (tmp_path / "file").write_text("a file, not a folder")
        args, expect = [EXAMPLES / "scan.N10"], "cannot be created"
    elif case == "missing input":
        args, expect = [tmp_path / "run_7.S80"], "no such file or folder"
    else:
        (tmp_path / "run.csv").write_text("x")
        args, expect = [tmp_path / "run.csv"], "not a data file"
    status, _, err = run("convert", *args, "-o", out)
    assert status == (2 if case == "output folder cannot be made" else 1)
    assert expect in err
    assert not out.exists() or listing(out) == []


def test_chain_files_come_from_the_headers_alone(tmp_path):
    files = datagen("s82-chain", tmp_path, "run", 266, 1, 1, 1)
    kind, found, messages = batch.chain_files(files[1])
    assert (kind, found, messages) == ("S82", [str(f) for f in files], [])
    files[2].unlink()
    kind, found, messages = batch.chain_files(files[0])
    assert found == [str(f) for f in files[:2]] and messages and "run_3.S82" in messages[0]
    with pytest.raises(ac.DataFileError):
        batch.chain_files(EXAMPLES / "pentasolve" / "three_points" / "w.mtx", kind="O30")


# ---- tidy CSV and netCDF ----


EXAMPLE_FILES = {"O30": "optical_2.O30", "S80": "scan_1.S80", "S82": "scan.S82", "N10": "scan.N10"}


@pytest.mark.parametrize("kind", list(EXAMPLE_FILES))
def test_tidy_csv_holds_every_value_in_round_trip_form(tmp_path, kind):
    assert run("convert", EXAMPLES / EXAMPLE_FILES[kind], "--to", "tidy", "-o", tmp_path)[0] == 0
    m = ac.open(EXAMPLES / EXAMPLE_FILES[kind])
    first = pathlib.Path(m.files[0]).name
    raw = (tmp_path / f"{first}.tidy.csv").read_bytes()
    assert raw.count(b"\r\n") == raw.count(b"\n")  # RFC 4180 line ends
    rows = list(csv.reader(io.StringIO(raw.decode("utf-8"), newline="")))
    heading, rows = rows[0], rows[1:]
    if kind in ("S80", "S82"):
        expected = m.counts()
        values = expected["Counts"].to_numpy(dtype=float)
        assert heading[4] == "Diameter (nm)"
        np.testing.assert_array_equal([float(r[4]) for r in rows], expected["Diameter (nm)"])
    else:
        values = m.distribution().to_numpy().reshape(-1)
    assert len(rows) == len(values)
    column = heading.index("Counts" if kind != "N10" else "Concentration (cm-3)")
    np.testing.assert_array_equal([float(r[column]) for r in rows], values)  # exact: shortest round-trip digits
    assert rows[0][1] == m.samples.index[0].strftime("%Y-%m-%dT%H:%M:%S")
    side = json.loads((tmp_path / f"{first}.tidy.json").read_text())
    assert side["kind"] == kind and side["files"] == m.files and side["columns"] == heading
    assert side["header"] == json.loads(json.dumps(m.header, default=float))
    assert len(side["samples"]["rows"]) == len(m.samples)


def test_tidy_rows_are_written_as_pandas_writes_them(tmp_path):
    """The tidy CSV's rows come from the core's formatter: the same bytes as
    pandas' to_csv with the tidy options, for awkward numbers and times."""
    from aerosolconv import _core, tidy

    rng = np.random.default_rng(3)
    awkward = [0.0, -0.0, np.nan, np.inf, -np.inf, 0.1, 1 / 3, 0.1 + 0.2, 5.0, 1e-4, 1e-5, 0.00012345, 1e15,
               9999999999999998.0, 1e16, 1.5e16, 1e100, 2.5e-308, 5e-324, 1.7976931348623157e308, -12.5]
    n = 20000
    reals = np.concatenate([awkward, rng.standard_normal(n) * 10.0 ** rng.integers(-300, 300, n),
                            np.round(rng.uniform(-1e6, 1e6, n), 2)])
    times = rng.integers(-9 * 10**18, 9 * 10**18, len(reals))
    times[::5] = np.iinfo(np.int64).min  # NaT
    times[1::7] -= times[1::7] % 10**9  # whole seconds, before 1970 too
    frame = pd.DataFrame({
        "Sample #": rng.integers(-2**31, 2**31, len(reals)).astype(np.int32),
        "Time": times.view("datetime64[ns]"),
        "Counts": rng.integers(0, 2**32, len(reals)).astype(np.uint32),
        "Value, \"quoted\"": reals,
        "Big": rng.integers(-2**62, 2**62, len(reals)),
    })
    frame.to_csv(tmp_path / "pandas.csv", index=False, lineterminator="\r\n", date_format=tidy._TIME_FORMAT,
                 na_rep="", encoding="utf-8")
    _core.write_tidy_csv(os.fsencode(tmp_path / "core.csv"), tidy._heading(frame.columns), tidy._written_columns(frame))
    assert (tmp_path / "core.csv").read_bytes() == (tmp_path / "pandas.csv").read_bytes()
    # Columns the core does not write leave the CSV to pandas.
    assert tidy._written_columns(frame.assign(Flag=True)) is None
    assert tidy._written_columns(frame.astype({"Big": pd.Int64Dtype()})) is None
    with pytest.raises(OSError):
        _core.write_tidy_csv(os.fsencode(tmp_path / "missing" / "x.csv"), b"", tidy._written_columns(frame))


@pytest.mark.parametrize("use", ["counts", "diameters", "size_distribution_bounds", "size_distribution_stats",
                                 "distribution"])
@pytest.mark.parametrize("kind", ["S80", "S82"])
def test_bin_diameters_are_the_same_whichever_use_first_needs_them(kind, use):
    """A chain's bin diameters are computed when first needed: each use that
    needs them gives, on a freshly opened chain, what it gives after another
    use computed them."""
    path = EXAMPLES / EXAMPLE_FILES[kind]
    computed = ac.open(path)
    computed.counts()
    fresh = ac.open(path)
    assert "diameter_sets" not in fresh._result  # opening alone computes none

    def value(m):
        found = getattr(m, use)
        return found() if callable(found) else found

    expected, got = value(computed), value(fresh)
    if isinstance(expected, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected)
    else:
        np.testing.assert_array_equal(got, expected)


def smps_with_two_bin_sets(tmp_path):
    data = bytearray((EXAMPLES / "scan.S82").read_bytes())
    struct.pack_into("<H", data, SMPS_HEADER + 792 + 20, 60)  # the first sample scans up for 60 s
    path = tmp_path / "two.S82"
    path.write_bytes(bytes(data))
    return path


def hdf5_end_of_file(data):
    """The end-of-file address an HDF5 file's superblock records (plus its
    base address)."""
    assert data[:8] == b"\x89HDF\r\n\x1a\n"
    version = data[8]
    size, at = (data[13], {0: 24, 1: 28}[version]) if version < 2 else (data[9], 12)
    base = int.from_bytes(data[at:at + size], "little")
    return base + int.from_bytes(data[at + 2 * size:at + 3 * size], "little")


def cut_chain(tmp_path, kind):
    """A chain whose last record is cut short (it cannot be read)."""
    files = datagen({"O30": "o30-chain", "S80": "s80-chain"}[kind], tmp_path, "cut", *(
        [3, 2] if kind == "O30" else [266, 2, 2]))
    files[-1].write_bytes(files[-1].read_bytes()[:-20])
    return files[0]


@pytest.mark.parametrize("case", ["S80", "S82", "S80 record cut", "S80 chain"])
@pytest.mark.parametrize("tz", [None, "America/New_York"])
def test_info_of_smps_chains_tells_what_the_data_frames_tell(tmp_path, case, tz):
    """info reads an SMPS chain's times alone: its facts and warnings are
    those of the chain opened whole."""
    from aerosolconv import info

    if case == "S80 record cut":
        path = cut_chain(tmp_path, "S80")
    elif case == "S80 chain":
        path = EXAMPLES / "scan_2.S80"
    else:
        path = EXAMPLES / EXAMPLE_FILES[case]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", ac.DataFileWarning)
        m = ac.open(path, tz=tz)
    told = [str(w.message) for w in caught if issubclass(w.category, ac.DataFileWarning)]
    facts = info.describe(path, tz=tz)
    times = m.samples.index.dropna()
    assert facts["warnings"] == told
    assert (facts["samples"], facts["unreadable"]) == (len(m.samples), int((~m.samples["Readable"]).sum()))
    assert (facts["first"], facts["last"]) == (times.min().isoformat(), times.max().isoformat())
    assert (facts["files"], facts["version"], facts["time_zone"]) == (m.files, m.version, m.time_zone)
    assert facts["settings"] == {k: info._plain(v) for k, v in m.header.items()}
    assert facts["recorded_utc_offsets"] == info._offsets(m)
    if case == "S80 record cut":
        assert facts["unreadable"] == 1 and told


@pytest.mark.parametrize("case", ["O30", "S80", "S82", "N10", "S82 two bin sets", "O30 record cut", "S80 record cut"])
def test_netcdf_reads_back_the_same_numbers(tmp_path, case):
    import xarray as xr

    if case == "S82 two bin sets":
        path = smps_with_two_bin_sets(tmp_path)
    elif case.endswith("record cut"):
        path = cut_chain(tmp_path, case[:3])
    else:
        path = EXAMPLES / EXAMPLE_FILES[case]
    assert run("convert", path, "--to", "netcdf", "-o", tmp_path / "out")[0] == 0
    m = ac.open(path, display_tz="UTC")
    # The file ends where its HDF5 superblock says (no padding of the memory
    # it was made in); one byte less would not read back.
    data = (tmp_path / "out" / f"{pathlib.Path(m.files[0]).name}.nc").read_bytes()
    assert len(data) == hdf5_end_of_file(data)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # xarray reading the missing time of an unreadable record
        with xr.open_dataset(tmp_path / "out" / f"{pathlib.Path(m.files[0]).name}.nc") as ds:
            ds.load()
    # A sample whose time is not known (its record cut) is named, not stored:
    # a coordinate has no missing values.
    timed = m.samples.index.notna()
    assert (~timed).any() == case.endswith("record cut")
    assert np.atleast_1d(ds.attrs.get("samples_without_time", [])).tolist() == (np.flatnonzero(~timed) + 1).tolist()
    assert ds["readable"].values.tolist() == m.samples["Readable"][timed].tolist()
    assert ds.attrs["Conventions"] == "CF-1.8, ACDD-1.3"
    np.testing.assert_array_equal(ds["time"].values, m.samples.index[timed].tz_localize(None).values)
    if m.kind in ("S80", "S82"):
        long = m.counts()
        row_of = np.cumsum(timed) - 1  # the stored row of each sample
        long = long[timed[long["Sample #"].to_numpy() - 1]]
        at = (row_of[long["Sample #"].to_numpy() - 1], long["Bin"].to_numpy())
        np.testing.assert_array_equal(ds["counts"].values[at], long["Counts"])
        diameter = ds["diameter"]
        assert diameter.attrs["standard_name"] == "electrical_mobility_particle_diameter"
        two_sets = case == "S82 two bin sets"
        assert diameter.dims == (("time", "bin") if two_sets else ("bin",))
        d = diameter.values if two_sets else np.broadcast_to(diameter.values, ds["counts"].shape)
        # Diameters that differ between samples are computed values, stored in 32 bits.
        assert d.dtype == (np.float32 if two_sets else np.float64)
        np.testing.assert_array_equal(d[at], long["Diameter (nm)"].to_numpy().astype(d.dtype))
        assert np.isnan(ds["counts"].values).sum() == ds["counts"].size - len(long)
        np.testing.assert_array_equal(ds["td"].values, m.samples["td(s)"][timed])
        assert ds["sheath_flow"].attrs["units"] == "L/min"
        # dN/dlogDp in m-3 on the distribution's own bins, with their bounds.
        dist = m.size_distribution_long()
        dist = dist[timed[dist["Sample #"].to_numpy() - 1]]
        nsd = ds["number_size_distribution"]
        assert nsd.attrs["standard_name"] == \
            "log10_size_interval_based_number_size_distribution_of_aerosol_particles_in_air"
        assert nsd.attrs["units"] == "m-3"
        sizes = ds["size_bin_diameter"]
        assert sizes.dims == (("time", "size_bin") if two_sets else ("size_bin",))
        rows = row_of[dist["Sample #"].to_numpy() - 1]
        at = (rows, dist.groupby("Sample #").cumcount().to_numpy())
        assert nsd.dtype == np.float32
        np.testing.assert_array_equal(nsd.values[at], (dist["dN/dlogDp (cm-3)"].to_numpy() * 1e6).astype(np.float32))
        assert np.isnan(nsd.values).sum() == nsd.size - len(dist)
        s = sizes.values if two_sets else np.broadcast_to(sizes.values, nsd.shape)
        np.testing.assert_array_equal(s[at], dist["Diameter (nm)"].to_numpy().astype(s.dtype))
        b = ds[sizes.attrs["bounds"]].values
        b = b if two_sets else np.broadcast_to(b, nsd.shape + (2,))
        np.testing.assert_array_equal(b[at], dist[["Lower (nm)", "Upper (nm)"]].to_numpy().astype(b.dtype))
    else:
        values = ds["counts" if m.kind == "O30" else "concentration"]
        np.testing.assert_array_equal(values.values, m.distribution().to_numpy()[timed])
        diameter = ds["diameter"]
        if m.kind == "O30":
            assert diameter.attrs["standard_name"] == "optical_particle_diameter"
            bounds = ds[diameter.attrs["bounds"]].values
            cuts = m.cut_points
            np.testing.assert_array_equal(bounds[:, 0], cuts[: len(bounds)])
            np.testing.assert_array_equal(bounds[:, 1], cuts[1: len(bounds) + 1])
            assert np.all((bounds[:, 0] < diameter.values) & (diameter.values < bounds[:, 1]))
        else:
            np.testing.assert_array_equal(diameter.values, m.channel_diameters)
    bounds_name = ds["diameter"].attrs.get("bounds")
    if bounds_name:
        b = ds[bounds_name].values
        d = ds["diameter"].values
        ok = np.isfinite(d)
        assert np.all((b[..., 0][ok] <= d[ok]) & (d[ok] <= b[..., 1][ok]))
    for label, value in m.header.items():
        value = os.path.basename(value) if label == "Sample File" else value  # no folders in the attributes
        assert any(ds.attrs.get(k) == value for k in ds.attrs), label


# ---- Plots ----


@pytest.mark.parametrize(
    "name,size,more",
    [("scan_1.S80", (640, 480), []), ("scan.S82", (500, 400), ["--distribution"]), ("optical_1.O30", (800, 300), []),
     ("scan.N10", (300, 200), []), ("S80 record cut", (400, 300), ["--distribution"]),
     ("O30 record cut", (400, 300), [])],
    ids=["S80 counts", "S82 dN/dlogDp", "O30", "N10", "S80 record cut", "O30 record cut"],
)
def test_plot_writes_a_png_of_the_asked_size_that_shows_something(tmp_path, name, size, more):
    import matplotlib.image

    if name.endswith("record cut"):
        (tmp_path / "data").mkdir()
        path = cut_chain(tmp_path / "data", name[:3])
    else:
        path = EXAMPLES / name
    out = tmp_path / "look.png"
    status, _, err = run("plot", path, "-o", out, "--size", f"{size[0]}x{size[1]}", *more)
    assert status == 0, err
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    pixels = matplotlib.image.imread(out)
    assert pixels.shape[:2] == (size[1], size[0])
    rgb = pixels[..., :3].reshape(-1, 3)
    coloured = (rgb.max(axis=1) - rgb.min(axis=1)) > 0.2  # data drawn in colour, not only the black axes
    assert coloured.mean() > 0.02
    assert [n for n in listing(tmp_path) if n != "data"] == ["look.png"]
    assert run("plot", path, "-o", out)[0] == 1  # kept without --force


# ---- Interruption and failures mid-write ----


@pytest.mark.parametrize("to", ["csv", "tidy", "netcdf"])
def test_a_write_that_stops_leaves_no_partial_file(tmp_path, monkeypatch, to):
    # The writer has written (for .O30 csv: the CSV and its .bin), then fails.
    module, name = ("datafiles", "export_csv") if to == "csv" else (to, "write")
    module = __import__(f"aerosolconv.{module}", fromlist=[name])
    real = getattr(module, name)

    def write_then(error):
        def write(*args, **kwargs):
            real(*args, **kwargs)
            raise error
        return write

    monkeypatch.setattr(module, name, write_then(OSError(28, "No space left on device")))
    summary = batch.convert([EXAMPLES / "optical_1.O30"], tmp_path, to)
    # A write error names no file: the reason names the output (by its own name).
    main = {"csv": "optical_1.O30.csv", "tidy": "optical_1.O30.tidy.csv", "netcdf": "optical_1.O30.nc"}[to]
    assert [o.reason for o in summary.failed] == [f"{tmp_path / main}: No space left on device"]
    assert listing(tmp_path) == []

    monkeypatch.setattr(module, name, write_then(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        batch.convert([EXAMPLES / "optical_1.O30"], tmp_path, to)
    assert listing(tmp_path) == []


# Which os.replace call fails (from 0) while a pair replaces an older one,
# with hard links to keep the older outputs by (two renames: the table, then
# the CSV) or without (the older outputs are first renamed aside: four).
@pytest.mark.parametrize("links, failing", [(True, 0), (True, 1), (True, None), (False, 0), (False, 1), (False, 2),
                                            (False, 3), (False, None)])
def test_a_pair_replaces_an_older_one_whole_or_not_at_all(tmp_path, monkeypatch, links, failing):
    older = {"optical_1.O30.bin": b"older table\n", "optical_1.O30.csv": b"older csv\n"}
    for name, data in older.items():
        (tmp_path / name).write_bytes(data)
    real_replace, calls = os.replace, []

    def replace(source, target):
        calls.append((os.path.basename(source), os.path.basename(target)))
        if len(calls) - 1 == failing:
            raise OSError(18, "Invalid cross-device link", source, None, target)
        real_replace(source, target)

    def no_link(*args, **kwargs):
        raise OSError(1, "Operation not permitted")

    monkeypatch.setattr(os, "replace", replace)
    if not links:
        monkeypatch.setattr(os, "link", no_link)
    summary = batch.convert([EXAMPLES / "optical_1.O30"], tmp_path, "csv", force=True)
    monkeypatch.undo()
    if failing is None:
        assert not summary.failed and len(calls) == (2 if links else 4)
        assert listing(tmp_path) == sorted(older)
        assert all((tmp_path / name).read_bytes() != data for name, data in older.items())
        return
    assert len(summary.failed) == 1
    assert "Invalid cross-device link; the outputs are as they were before" in summary.failed[0].reason
    assert listing(tmp_path) == sorted(older)
    assert {name: (tmp_path / name).read_bytes() for name in older} == older


def test_ctrl_c_stops_the_batch_and_removes_what_is_not_complete(tmp_path):
    folder = tmp_path / "in"
    folder.mkdir()
    for k in range(12):
        datagen("s80-chain", folder, f"long{k:02d}", 266, 200)
    out = tmp_path / "out"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    command = [sys.executable, "-m", "aerosolconv", "convert", folder, "-o", out, "--jobs", "2", "--to", "netcdf"]
    process = subprocess.Popen([str(c) for c in command], env=env, start_new_session=True,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not (out.exists() and any(out.iterdir())):
        time.sleep(0.01)
    os.killpg(process.pid, signal.SIGINT)  # as the terminal does for Ctrl-C: every process of the group
    _, err = process.communicate(timeout=60)
    assert process.returncode == 130, err
    assert "interrupted" in err and "Traceback" not in err
    left = listing(out)
    assert not [n for n in left if n.startswith(".")]
    assert len(left) < 12
    import xarray as xr

    for name in left:  # what is there is complete
        with xr.open_dataset(out / name) as ds:
            assert ds.sizes["time"] == 200



def _stuck_worker():
    # A worker that an interruption does not end (as one caught inside a
    # library that never returns).
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    time.sleep(600)


def test_an_interrupted_batch_does_not_wait_for_a_worker_that_never_ends():
    import concurrent.futures
    import multiprocessing

    executor = concurrent.futures.ProcessPoolExecutor(max_workers=1, mp_context=multiprocessing.get_context("fork"))
    executor.submit(_stuck_worker)
    time.sleep(0.2)
    (worker,) = multiprocessing.active_children()
    start = time.monotonic()
    cli._stop_workers(executor, grace=0.5)
    assert time.monotonic() - start < 10
    assert not worker.is_alive()

# ---- Other executors ----


def test_a_local_dask_cluster_converts_as_this_process_does(tmp_path):
    distributed = pytest.importorskip("distributed")
    inputs = [EXAMPLES / "scan_2.S80", EXAMPLES / "optical_1.O30", EXAMPLES / "scan.N10"]
    with distributed.LocalCluster(n_workers=1, threads_per_worker=2, processes=False, dashboard_address=None) as c, \
            distributed.Client(c) as client:
        summary = batch.convert(inputs, tmp_path / "dask", "csv", executor=client.get_executor())
    assert summary.ok and len(summary.converted) == 3
    batch.convert(inputs, tmp_path / "here", "csv")
    assert listing(tmp_path / "dask") == listing(tmp_path / "here")
    for name in listing(tmp_path / "here"):
        assert (tmp_path / "dask" / name).read_bytes() == (tmp_path / "here" / name).read_bytes()


def test_an_executor_gets_the_chains_in_groups_that_shrink_towards_the_end(tmp_path):
    # Many small chains go over in groups (handing each over alone would cost
    # more than converting it), the last ones alone, so that no worker is left
    # converting a large group while the others have nothing to do.
    import concurrent.futures

    class Recording(concurrent.futures.ThreadPoolExecutor):
        def __init__(self):
            super().__init__(max_workers=2)
            self.groups = []

        def submit(self, fn, *args, **kwargs):
            self.groups.append(len(args[0]))
            return super().submit(fn, *args, **kwargs)

    (one,) = datagen("n10-file", tmp_path / "one.N10", 2)
    folder = tmp_path / "in"
    folder.mkdir()
    for k in range(300):
        shutil.copy(one, folder / f"run{k:03d}.N10")
    with Recording() as executor:
        summary = batch.convert([folder], tmp_path / "out", "csv", executor=executor)
    assert summary.ok and len(summary.converted) == 300
    assert sum(executor.groups) == 300 and len(executor.groups) < 150
    assert executor.groups[0] > 1 and executor.groups[-1] == 1
    assert executor.groups == sorted(executor.groups, reverse=True)
    expected = (tmp_path / "out" / "run000.N10.csv").read_bytes()
    assert all(p.read_bytes() == expected for p in (tmp_path / "out").iterdir())


# ---- info ----


def test_info_describes_chains_and_reports_what_does_not_open(tmp_path):
    bad = tmp_path / "bad.O30"
    bad.write_bytes(b"\x00" * 10)
    status, out, err = run("info", "--json", EXAMPLES / "scan_2.S80", bad)
    assert status == 1
    facts, failed = json.loads(out)
    assert facts["kind"] == "S80" and facts["version"] == 266
    assert [pathlib.Path(f).name for f in facts["files"]] == ["scan_1.S80", "scan_2.S80", "scan_3.S80"]
    assert facts["samples"] == 6 and facts["first"] < facts["last"]
    assert facts["settings"]["CPC Model"] == 5230
    assert failed["path"] == str(bad) and failed["error"]
    status, out, err = run("info", EXAMPLES / "optical_1.O30")
    assert status == 0
    assert "optical particle sizer (.O30), version 256" in out and "records:   9" in out


def optical_chain_whose_second_file_is_named(folder, name):
    """The example .O30 chain with its second file renamed to `name` (the
    link in the first file says so); returns both paths."""
    first, member = folder / "optical_1.O30", folder / name
    data = bytearray((EXAMPLES / "optical_1.O30").read_bytes())
    at = data.index(b"optical_2.O30\0")
    data[at:at + len(name) + 1] = name.encode() + b"\0"  # within the fixed-width field
    first.write_bytes(bytes(data))
    shutil.copy(EXAMPLES / "optical_2.O30", member)
    return first, member


def test_an_output_that_is_a_file_of_the_chain_is_never_replaced(tmp_path):
    """A chain whose second file is named as the command names the chain's
    CSV, converted into its own folder: forced or not, that file stays."""
    first, member = optical_chain_whose_second_file_is_named(tmp_path, "optical_1.O30.csv")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    for force in ([], ["--force"]):
        status, out, err = run("convert", first, "-o", tmp_path, *force)
        assert (status, out.strip()) == (1, "0 converted, 0 skipped (output exists), 1 failed")
        assert f"the output {member} is the data file {member} of the chain; nothing was written" in err
        assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


def test_a_plot_named_like_a_file_of_the_chain_is_never_written(tmp_path):
    """A chain whose second file has a plot's name: plotting onto that name,
    forced, leaves the data file as it was."""
    first, member = optical_chain_whose_second_file_is_named(tmp_path, "optical_2.png")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    status, out, err = run("plot", first, "-o", member, "--force")
    assert status == 1
    assert f"is the data file {member} of the chain; nothing was written" in err
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before
