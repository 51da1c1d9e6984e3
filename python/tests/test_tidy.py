"""The tidy form's files: the SMPS chains' CSV written straight from the
reader's arrays holds the rows of the long form, byte for byte as pandas
writes them, however uneven the chain; the sidecar is the JSON of its values
as json.dump(indent=1) lays it out."""

import json
import os
import types
import warnings

import numpy as np
import pandas as pd
import pytest

import aerosolconv as ac
from aerosolconv import _core, tidy
from conftest import EXAMPLES, datagen


@pytest.fixture(scope="module")
def chains(tmp_path_factory):
    """Damaged files, and a 30-sample chain whose rows fill more than one
    piece of the writer."""
    root = tmp_path_factory.mktemp("chains")
    datagen("smps-damaged", root)
    long = datagen("s82-chain", root, "long", 268, 15, 15)
    return root, long[0]


def _uneven(r, dead):
    """Makes the samples of the 30-sample chain `r` as uneven as the arrays
    allow: bins beyond the diameters, a sample without counts, diameter sets
    missing or with NaN and awkward values, dead times short of the
    counts (`dead`: their store, "narrow" or "wide", or "none" as .S80
    files have none)."""
    rows, samples = len(r["counts"]), len(r["count_offsets"]) - 1
    sizes = np.full(samples, 0)
    sizes[:4] = [1360, 640, 0, 3400]
    sizes[4:] = (rows - sizes[:4].sum()) // (samples - 4)
    sizes[-1] += rows - sizes.sum()
    r["count_offsets"] = np.concatenate([[0], np.cumsum(sizes)]).astype(np.int64)
    lengths = sizes.copy()
    lengths[1] = 600  # bins 600 to 639 without a dead time
    lengths[5] = -3
    r["dead_time_lengths"] = lengths.astype(np.int64)
    first = r["diameter_sets"][r["diameter_offsets"][0]:r["diameter_offsets"][1]].copy()
    first[[5, 6, 7, 8, 9, 10]] = [np.nan, -0.0, 1e-5, 1e16, 0.1 + 0.2, 123.456]
    # A second set as long as the first, as the sets of samples with a gas of
    # their own are.
    r["diameter_sets"] = np.concatenate([first, first * 1.5])
    r["diameter_offsets"] = np.array([0, len(first), 2 * len(first)], dtype=np.int64)
    r["diameter_set_of_sample"] = np.array([0, 1, -1, 7] + [k % 2 for k in range(samples - 4)], dtype=np.int64)
    rng = np.random.default_rng(5)
    if dead == "none":
        r["dead_times"] = None
    elif dead == "narrow":  # ends before the counts do: the last rows have no dead time
        r["dead_times"] = rng.integers(0, 2**16, rows - 777).astype(np.uint16)
    else:
        r["dead_times"] = rng.integers(0, 2**32, rows).astype(np.uint32)
    r["counts"] = rng.integers(0, 2**32, rows).astype(np.uint32)


def _as_pandas_writes_it(m, path):
    tidy.long_form(m).to_csv(path, index=False, lineterminator="\r\n", date_format=tidy._TIME_FORMAT, na_rep="",
                             encoding="utf-8")
    return path.read_bytes()


# (file, tz and display_tz of the open, how the arrays are changed)
CASES = {
    "shared gas, three files": (EXAMPLES / "scan_2.S80", {}, None),
    "dead times": (EXAMPLES / "scan.S82", {}, None),
    "counter errors": (EXAMPLES / "counter_errors.S80", {}, None),
    "times of another zone": (EXAMPLES / "scan_1.S80", {"tz": "Europe/Berlin", "display_tz": "America/New_York"},
                              None),
    "unreadable sample, no time": ("cut_record.S80", {}, None),
    "counts beyond the file": ("count_beyond.S80", {}, None),
    "no samples": ("version267.S82", {}, None),
    "uneven, dead times cut short": ("long", {}, "narrow"),
    "uneven, dead times of 32 bits": ("long", {}, "wide"),
    "uneven, no dead times recorded": ("long", {}, "none"),
}


@pytest.mark.parametrize("case", list(CASES))
def test_smps_tidy_csv_is_the_long_form_as_pandas_writes_it(case, chains, tmp_path):
    root, long = chains
    name, options, dead = CASES[case]
    path = long if name == "long" else root / name if isinstance(name, str) else name
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ac.DataFileWarning)
        m = ac.open(path, **options)
    if dead is not None:
        _core.smps_diameters(m._result)
        _uneven(m._result, dead)
    tidy.write(m, tmp_path / "m.csv", tmp_path / "m.json")
    written = (tmp_path / "m.csv").read_bytes()
    assert written == _as_pandas_writes_it(m, tmp_path / "pandas.csv")
    if dead is not None:
        # The uneven chain has what it is made for: rows beyond the pieces' size,
        # empty diameters and dead times, and values of 32 bits.
        frame = m.counts()
        assert len(frame) > 2**15 and frame["Diameter (nm)"].isna().any() and frame["Dead Time"].isna().any()
        assert (dead != "wide") or frame["Dead Time"].max() > 2**16


def test_smps_tidy_csv_refuses_arrays_that_do_not_fit(tmp_path):
    """Arrays that do not fit one another (a chain dict changed by hand) are
    refused by both long forms, never read beyond their ends; a file that
    cannot be written is an OSError."""
    m = ac.open(EXAMPLES / "scan.S82")
    times = tidy._wall_clock(m.samples.index).asi8
    heading = tidy._heading(tidy.long_form_columns(m))
    _core.smps_diameters(m._result)
    good = dict(m._result)
    n = len(good["counts"])
    broken = {
        "counts beyond the offsets": {"counts": np.zeros(n + 1, dtype=np.uint32)},
        "offsets beyond the counts": {"counts": good["counts"][:-1]},
        "offsets going back": {"count_offsets": good["count_offsets"][[0, 2, 1, 3]]},
        "offsets not from 0": {"count_offsets": good["count_offsets"] + 1},
        "no offsets": {"count_offsets": np.zeros(0, dtype=np.int64)},
        "a set for each of fewer samples": {"diameter_set_of_sample": good["diameter_set_of_sample"][:-1]},
        "dead time lengths for fewer samples": {"dead_time_lengths": good["dead_time_lengths"][:-1]},
    }
    assert len(good["count_offsets"]) == 4  # three samples
    for what, change in broken.items():
        chain = {**good, **change}
        with pytest.raises(ValueError):
            _core.write_smps_tidy_csv(os.fsencode(tmp_path / "x.csv"), heading, chain, times)
        with pytest.raises(ValueError):
            _core.long_counts(chain, times, True)
    with pytest.raises(ValueError):
        _core.write_smps_tidy_csv(os.fsencode(tmp_path / "x.csv"), heading, good, times[:-1])
    with pytest.raises(OSError):
        _core.write_smps_tidy_csv(os.fsencode(tmp_path / "missing" / "x.csv"), heading, good, times)


def _measurement(samples, utc):
    return types.SimpleNamespace(
        kind="S82", version=268, files=["/data/ümlaut \"scan\".S82"], time_zone="Europe/Berlin", time_zone_given=True,
        header={"Model": np.int64(9001), "Radius (m)": np.float64(0.00937), "Bad": np.nan, "Pair": [1.5, np.inf]},
        samples=samples, _utc=np.asarray(utc, dtype=np.int64),
    )


def _awkward_samples(n, zone):
    rng = np.random.default_rng(11)
    times = pd.date_range("2012-03-15 14:05:09", periods=n, freq="150s")
    index = (times.tz_localize(zone) if zone else times).rename("time")
    reals = rng.standard_normal(n) * 10.0 ** rng.integers(-300, 300, n)
    reals[::7] = np.nan
    reals[1::11] = np.inf
    texts = np.array([f"scan {k}, \"ä\"\n\t\\" if k % 3 else None for k in range(n)], dtype=object)
    frame = pd.DataFrame({
        "Sample #": np.arange(1, n + 1),
        "Value": reals,
        "Small": np.clip(reals, -1e30, 1e30).astype(np.float32),
        "Flag": np.arange(n) % 2 == 0,
        "Word": np.arange(n, dtype=np.uint16),
        "Maybe": pd.array([k if k % 4 else None for k in range(n)], dtype="Int64"),
        "Maybe flag": pd.array([bool(k % 2) if k % 5 else None for k in range(n)], dtype="boolean"),
        "Title": texts,
        "Started": pd.to_datetime(np.where(np.arange(n) % 6 == 0, np.iinfo(np.int64).min,
                                           times.asi8 + 500_000_000 * (np.arange(n) % 2))),
    }, index=index)
    frame[float("nan")] = 1.0  # a label from a damaged file: not written
    utc = index.tz_convert("UTC").asi8 if zone else index.asi8
    utc = np.where(np.arange(n) % 9 == 4, np.iinfo(np.int64).min, utc)
    return frame, utc


@pytest.mark.parametrize("zone, rows, nested", [
    (None, 40, False),
    ("Europe/Berlin", 40, False),
    ("UTC", 40, False),
    (None, 0, False),
    (None, 5, True),
])
def test_sidecar_is_the_json_of_the_values_laid_out_by_indent(zone, rows, nested, tmp_path):
    """The sidecar built a column at a time and encoded row by row is the
    text json.dump(indent=1) makes of the values _cell makes cell by cell:
    missing numbers, NaT, infinities, nullable columns, times in and out of
    UTC with and without fractions of a second, texts with quotes and line
    breaks, values that are lists."""
    samples, utc = _awkward_samples(rows, zone)
    if nested:
        samples["Pairs"] = [np.array([k, 0.5]) if k % 2 else {"a": [k, "b"]} for k in range(rows)]
    m = _measurement(samples, utc)
    expected = tidy.sidecar(m)
    table = m.samples.loc[:, [isinstance(c, str) for c in m.samples.columns]].reset_index()
    table.insert(1, "Time (UTC)", pd.DatetimeIndex(m._utc.view("datetime64[ns]")).tz_localize("UTC"))
    expected["samples"]["rows"] = [[tidy._cell(v) for v in row] for row in table.itertuples(index=False, name=None)]
    tidy._write_sidecar(m, tmp_path / "m.json")
    with open(tmp_path / "reference.json", "w", encoding="utf-8") as f:
        json.dump(expected, f, indent=1, ensure_ascii=False, allow_nan=False)
        f.write("\n")
    assert (tmp_path / "m.json").read_bytes() == (tmp_path / "reference.json").read_bytes()
    assert len(json.loads((tmp_path / "m.json").read_text(encoding="utf-8"))["samples"]["rows"]) == rows
